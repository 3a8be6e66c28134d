#include "service/storage/RecordingStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/audio/WaveHeader.h"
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

}  // namespace
}  // namespace kovan
