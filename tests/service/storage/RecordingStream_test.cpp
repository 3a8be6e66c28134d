#include "service/storage/RecordingStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/audio/WaveHeader.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"
#include "tests/service/storage/StorageTestSupport.h"

namespace kovan {
namespace {

// The channel keeps writing while the file handler closes the recording: the file ends with a header
// that matches exactly the blocks it holds, and every write after the close is refused.
TEST(RecordingStream, CloseWhileTheChannelWritesLeavesAConsistentFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("rec.tmp");
    auto writer = audio::GsmWaveWriter::createFile(path);
    ASSERT_TRUE(writer && writer->open());
    RecordingStream stream(std::move(writer));
    const auto audio = storagetest::encodedTone(1);

    std::atomic<int> accepted{0};
    std::atomic<bool> refused{false};
    std::thread channel([&] {
        for (int i = 0; !refused; ++i) {
            const size_t at = (static_cast<size_t>(i) * 1024) % (audio.size() - 1024);
            if (stream.write(std::span(audio).subspan(at, 1024)))
                ++accepted;
            else
                refused = true;
        }
    });
    while (accepted < 20) std::this_thread::yield();
    EXPECT_TRUE(stream.close());
    channel.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.write(std::span(audio).first(65)));

    const auto bytes = test::fileBytes(path);
    const auto header = audio::WaveHeader::parse(bytes, bytes.size());
    ASSERT_TRUE(header);
    const uint32_t blocks = stream.length().blocks;
    EXPECT_EQ(blocks % 2, 0u);
    EXPECT_GE(blocks * 65u, static_cast<uint32_t>(accepted.load()) * 1024u - 65u);
    EXPECT_EQ(header->declaredDataSize(), blocks * 65u);
    EXPECT_EQ(bytes.size(), 60u + blocks * 65u);
}

// Counts the appends a recording makes; keeps the bytes.
class CountingSink final : public audio::ByteSink {
public:
    CountingSink(std::vector<uint8_t>& bytes, int& appends) : m_bytes(bytes), m_appends(appends) {}
    bool append(std::span<const uint8_t> b) override {
        ++m_appends;
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return true;
    }
    bool overwrite(std::uint64_t offset, std::span<const uint8_t> b) override {
        std::copy(b.begin(), b.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }

private:
    std::vector<uint8_t>& m_bytes;
    int& m_appends;
};

// A chunk's whole blocks reach the file in one write (the partial block at its end waits for the next
// chunk and goes with it), not in one system call per 65-byte block; the file is the same.
TEST(RecordingStream, EachChunkReachesTheFileInOneOrTwoWrites) {
    std::vector<uint8_t> bytes;
    int appends = 0;
    auto writer = std::make_unique<audio::GsmWaveWriter>(std::make_unique<CountingSink>(bytes, appends));
    ASSERT_TRUE(writer->open());
    RecordingStream stream(std::move(writer));
    const auto audio = storagetest::encodedTone(3);
    const int chunks = static_cast<int>((audio.size() + 1023) / 1024);
    appends = 0;
    storagetest::writeInChunks(stream, audio);
    EXPECT_GE(appends, chunks - 1);
    EXPECT_LE(appends, chunks);
    ASSERT_TRUE(stream.close());
    ASSERT_GE(bytes.size(), 60 + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + 60));
}

// The disk refuses the audio for a while (file-size limit): the stream keeps what it is given and writes
// it once there is room again, so an episode shorter than the backlog loses nothing; the failure is told
// once, with its errno. Past the backlog's size, audio is dropped and counted.
TEST(RecordingStream, RefusedAudioWaitsForRoomAndOnlyTheOverflowIsLost) {
    struct Case {
        const char* name;
        double secondsRefused;  // written while the disk refuses
        bool lost;              // more than the backlog holds
    };
    const Case cases[] = {{"short episode", 5, false}, {"longer than the backlog", 80, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const std::string path = dir.file("rec.tmp");
        auto writer = audio::GsmWaveWriter::createFile(path);
        ASSERT_TRUE(writer && writer->open());
        std::vector<int> failures;
        RecordingStream stream(std::move(writer), [&](int error) { failures.push_back(error); });
        const auto before = storagetest::encodedTone(2);
        const auto during = storagetest::encodedTone(c.secondsRefused);
        const auto after = storagetest::encodedTone(2);

        storagetest::writeInChunks(stream, before);
        {
            test::FileSizeLimit full(audio::GsmWaveWriter::kHeaderSize + before.size());
            ASSERT_TRUE(full.active());
            storagetest::writeInChunks(stream, during);  // taken, though the file refuses it
        }
        EXPECT_EQ(failures, std::vector<int>{EFBIG});
        storagetest::writeInChunks(stream, after);
        EXPECT_FALSE(stream.close());  // the file did refuse audio

        const RecordingStream::Trouble trouble = stream.trouble();
        EXPECT_TRUE(trouble.refused);
        EXPECT_EQ(trouble.lastError, EFBIG);
        const uint64_t total = before.size() + during.size() + after.size();
        const uint64_t inFile = std::filesystem::file_size(path) - audio::GsmWaveWriter::kHeaderSize;
        if (c.lost) {
            EXPECT_EQ(trouble.lostBytes, during.size() - RecordingStream::kMaxBacklogBytes);
        } else {
            EXPECT_EQ(trouble.lostBytes, 0u);
        }
        // Everything not lost is in the file, in order (the close may add one silent block).
        EXPECT_GE(inFile, total - trouble.lostBytes);
        EXPECT_LE(inFile, total - trouble.lostBytes + 65);
        const auto bytes = test::fileBytes(path);
        std::vector<uint8_t> expected(before.begin(), before.end());
        expected.insert(expected.end(), during.begin(),
                        during.begin() + static_cast<std::ptrdiff_t>(during.size() - trouble.lostBytes));
        expected.insert(expected.end(), after.begin(), after.end());
        ASSERT_GE(bytes.size(), 60 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 60));
        const test::SoundFile sound = test::readSoundFile(path);
        EXPECT_TRUE(sound.ok);
    }
}

}  // namespace
}  // namespace kovan
