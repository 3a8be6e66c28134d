/*
 * Tests GsmWaveWriter, which stores 65-byte GSM 6.10 blocks behind a 60-byte WAV header through a
 * ByteSink. While a recording is open, the RIFF, fact and data size fields hold 0xFFFFFFFF and
 * only whole blocks reach the file. close() writes the real sizes and evens an odd block count
 * with a silent block, so the result matches what libsndfile writes. A refused write leaves a
 * valid file of the blocks accepted so far, and writing can go on once room returns.
 * repairHeader() turns a file left by a crash into a closed one, or refuses it and leaves it
 * untouched.
 */
#include "common/audio/GsmWaveWriter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/audio/FileByteSink.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/WaveReader.h"
#include "support/AudioSignals.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"

namespace kovan::audio {
namespace {

// libsndfile's format code for GSM 6.10 in a WAV container, used both to write the reference file
// and to check the format read back.
constexpr int kGsmWave = SF_FORMAT_WAV | SF_FORMAT_GSM610;

std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) {
    std::vector<std::uint8_t> out;
    Gsm610Encoder encoder(
        [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
    encoder.write(pcm);
    encoder.flush();
    return out;
}

// Reads a little-endian 32-bit field. The top byte is widened to uint32_t before its shift,
// because shifting a promoted int left by 24 overflows for bytes of 128 and above.
std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Writes `bytes` through a writer in pieces of `piece` bytes, as the channel's 1024-byte chunks do.
// With `crashCopy`, the file as it is just before close() is also copied there: what a crash leaves.
bool writeRecording(const std::string& path, std::span<const std::uint8_t> bytes, std::size_t piece,
                    const std::string& crashCopy = {}) {
    // createFile() returns null when the file cannot be made, and nothing may be written before
    // open() succeeds.
    auto writer = GsmWaveWriter::createFile(path);
    if (!writer || !writer->open()) return false;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        if (!writer->write(bytes.subspan(at, std::min(piece, bytes.size() - at)))) return false;
    if (!crashCopy.empty() && !test::writeFileBytes(crashCopy, test::fileBytes(path))) return false;
    return writer->close();
}

class GsmWaveWriterTest : public ::testing::Test {
protected:
    // Gives each test its own folder for files.
    test::ScratchDir m_dir;
};

TEST_F(GsmWaveWriterTest, FileIsByteIdenticalToLibsndfilesGsmWave) {
    // An even number of blocks: libsndfile then writes neither a pad byte nor a partial block.
    const auto pcm = test::sineWave(1000, 22050, 20 * kGsmBlockSamples, 12000);
    const auto theirs = m_dir.file("libsndfile.wav");
    ASSERT_TRUE(test::writeSoundFile(theirs, kGsmWave, 22050, 1, pcm));
    const auto ours = m_dir.file("ours.wav");
    // 1024-byte pieces split blocks, since 1024 bytes are 15 blocks and 49 bytes.
    ASSERT_TRUE(writeRecording(ours, encode(pcm), 1024));

    const auto a = test::fileBytes(theirs);
    const auto b = test::fileBytes(ours);
    // Twenty blocks and no silent block, as 20 is already even.
    ASSERT_EQ(b.size(), GsmWaveWriter::kHeaderSize + 20 * kGsmBlockBytes);
    EXPECT_EQ(a, b);
}

TEST_F(GsmWaveWriterTest, FinishedFileDecodesToTheInput) {
    const auto pcm = test::sineWave(1000, 22050, 2 * 22050, 10000);
    const auto path = m_dir.file("call.wav");
    ASSERT_TRUE(writeRecording(path, encode(pcm), 1024));

    const auto file = test::readSoundFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.format, kGsmWave);
    EXPECT_EQ(file.sampleRate, 22050);
    EXPECT_EQ(file.channels, 1);
    // 44100 samples fill 138 blocks (the last partly), already an even count.
    EXPECT_EQ(file.frames, 138 * static_cast<std::int64_t>(kGsmBlockSamples));
    EXPECT_GT(test::alignedSnr(pcm, file.samples, 400, 1000).snrDb, 25.0);
}

class GsmWaveWriterBlocks : public GsmWaveWriterTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(GsmWaveWriterBlocks, SizesAgreeAndLibsndfileCountsEveryFrame) {
    const std::uint32_t written = GetParam();
    // An odd count is rounded up: 17 becomes 18, while 0 and 16 stay as they are.
    const std::uint32_t expected = written + written % 2;  // evened out with a silent block
    const auto path = m_dir.file("n.wav");
    ASSERT_TRUE(
        writeRecording(path, encode(test::sineWave(800, 22050, written * kGsmBlockSamples, 9000)), 256));

    const auto bytes = test::fileBytes(path);
    ASSERT_EQ(bytes.size(), GsmWaveWriter::kHeaderSize + expected * kGsmBlockBytes);
    // The RIFF size leaves out the 8 bytes of the tag and of the size field itself.
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);              // RIFF size
    EXPECT_EQ(u32At(bytes, 48), expected * kGsmBlockSamples);  // fact sample count
    EXPECT_EQ(u32At(bytes, 56), expected * kGsmBlockBytes);    // data size
    const auto file = test::readSoundFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.frames, static_cast<std::int64_t>(expected * kGsmBlockSamples));
    // Only the last 280 samples are checked, since the first 40 of a silent block can still carry
    // the fading tone.
    if (expected > written) {
        // The added block is silence, not the noise a reader makes of a missing block.
        EXPECT_LT(test::maxAbs(std::span(file.samples).last(kGsmBlockSamples - 40)), 64);
    }
}

// Covers empty, odd and even counts; 1, 3 and 17 each gain a silent block.
INSTANTIATE_TEST_SUITE_P(Counts, GsmWaveWriterBlocks, ::testing::Values(0u, 1u, 2u, 3u, 16u, 17u));

TEST_F(GsmWaveWriterTest, FileBeingWrittenIsReadableAndHasUnknownSizes) {
    const auto path = m_dir.file("growing.wav");
    auto writer = GsmWaveWriter::createFile(path);
    ASSERT_TRUE(writer && writer->open());
    const auto pcm = test::sineWave(1000, 22050, 8 * kGsmBlockSamples, 10000);
    // Written but not closed, so the file shows the header of an open recording.
    ASSERT_TRUE(writer->write(encode(pcm)));

    const auto bytes = test::fileBytes(path);
    ASSERT_EQ(bytes.size(), GsmWaveWriter::kHeaderSize + 8 * kGsmBlockBytes);
    // Each of the three size fields reads 0xFFFFFFFF while the recording is open.
    for (std::size_t at : {4u, 48u, 56u}) EXPECT_EQ(u32At(bytes, at), 0xFFFFFFFFu) << "offset " << at;
    const auto finalHeader = GsmWaveWriter::header(8);
    // Bytes 8 to 47, the fields between the RIFF size and the fact count, already match the final
    // header for eight blocks.
    EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.begin() + 48, finalHeader.begin() + 8));

    // libsndfile reads it, though with unknown sizes it counts one block more than there is and
    // decodes noise for it; WaveReader keeps to the whole blocks.
    const auto file = test::readSoundFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_GE(file.frames, static_cast<std::int64_t>(8 * kGsmBlockSamples));
    EXPECT_LE(file.frames, static_cast<std::int64_t>(9 * kGsmBlockSamples));
    EXPECT_GT(test::alignedSnr(pcm, file.samples, 400, 400).snrDb, 25.0);
    // WaveReader counts only the whole blocks on disk.
    WaveReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.info().frames, 8 * kGsmBlockSamples);

    EXPECT_TRUE(writer->close());
    // close() writes the data size 8 × 65 = 520; eight is even, so no silent block is added.
    EXPECT_EQ(u32At(test::fileBytes(path), 56), 8 * kGsmBlockBytes);
}

TEST_F(GsmWaveWriterTest, PartialBlockIsHeldBackAndDroppedAtClose) {
    const auto path = m_dir.file("partial.wav");
    auto writer = GsmWaveWriter::createFile(path);
    ASSERT_TRUE(writer && writer->open());
    const auto bytes = encode(test::sineWave(1000, 22050, 20 * kGsmBlockSamples, 10000));
    ASSERT_TRUE(writer->write(std::span(bytes).first(1024)));  // 15 blocks and 49 bytes
    EXPECT_EQ(writer->blocks(), 15u);
    // The 49-byte tail is held back and not written.
    EXPECT_EQ(std::filesystem::file_size(path), GsmWaveWriter::kHeaderSize + 15 * kGsmBlockBytes);
    // The 49 held bytes plus 16 make the 65 bytes of block 16.
    ASSERT_TRUE(writer->write(std::span(bytes).subspan(1024, 16)));  // completes block 16
    EXPECT_EQ(writer->blocks(), 16u);
    // 30 bytes of block 17 stay pending.
    ASSERT_TRUE(writer->write(std::span(bytes).subspan(1040, 30)));
    // close() drops the pending 30 bytes, and 16 blocks is even, so nothing is appended.
    EXPECT_TRUE(writer->close());
    EXPECT_EQ(writer->blocks(), 16u);
    EXPECT_EQ(std::filesystem::file_size(path), GsmWaveWriter::kHeaderSize + 16 * kGsmBlockBytes);
    // A second close(), and any write after close, report failure.
    EXPECT_FALSE(writer->close());  // already closed
    EXPECT_FALSE(writer->write(bytes));
}

// An in-memory sink that refuses to grow past a limit, as a full disk would.
class LimitedSink final : public ByteSink {
public:
    // Appends into the caller's vector, which must outlive the sink.
    explicit LimitedSink(std::size_t limit, std::vector<std::uint8_t>& bytes)
        : m_limit(limit), m_bytes(bytes) {}
    bool append(std::span<const std::uint8_t> b) override {
        // A chunk that would cross the limit is refused whole, so no part of it lands in the
        // vector.
        if (m_bytes.size() + b.size() > m_limit) return false;
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return true;
    }
    bool overwrite(std::uint64_t offset, std::span<const std::uint8_t> b) override {
        // Only bytes already appended can be overwritten; the vector never grows here.
        if (offset + b.size() > m_bytes.size()) return false;
        std::copy(b.begin(), b.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }

private:
    std::size_t m_limit;
    std::vector<std::uint8_t>& m_bytes;
};

TEST_F(GsmWaveWriterTest, AnySinkGetsTheSameFileAndAFullSinkStopsTheWriter) {
    const auto encoded = encode(test::sineWave(1000, 22050, 6 * kGsmBlockSamples, 10000));
    std::vector<std::uint8_t> memory;
    {
        // 1 << 20 bytes is far more than six blocks need.
        GsmWaveWriter writer(std::make_unique<LimitedSink>(1 << 20, memory));
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write(encoded));
    }  // the destructor closes
    const auto path = m_dir.file("six.wav");
    ASSERT_TRUE(writeRecording(path, encoded, 1024));
    // The in-memory sink and the file sink must receive identical bytes.
    EXPECT_EQ(memory, test::fileBytes(path));

    std::vector<std::uint8_t> full;
    GsmWaveWriter writer(
        std::make_unique<LimitedSink>(GsmWaveWriter::kHeaderSize + 3 * kGsmBlockBytes, full));
    ASSERT_TRUE(writer.open());
    // Six blocks are offered; blocks() of 3 shows that the first three were kept.
    EXPECT_FALSE(writer.write(encoded));
    EXPECT_EQ(writer.blocks(), 3u);
    EXPECT_FALSE(writer.write(encoded));  // stays failed
    // close() reports the earlier refusal even though it still fills in the header.
    EXPECT_FALSE(writer.close());
    // What did reach the sink is still a valid file of the blocks written.
    EXPECT_EQ(u32At(full, 56), 3 * kGsmBlockBytes);
}

// A real file under a file-size limit: the disk refuses a block halfway. Nothing of the refused block
// stays in the file, the blocks after the limit is lifted follow right after the last accepted one, and a
// close without room for the evening silent block cuts the last block instead of leaving an odd count.
TEST_F(GsmWaveWriterTest, RefusedBlocksLeaveNoTraceAndWritingGoesOnWhenRoomReturns) {
    const auto encoded = encode(test::sineWave(1000, 22050, 12 * kGsmBlockSamples, 10000));
    const auto path = m_dir.file("limited.wav");
    auto writer = GsmWaveWriter::createFile(path);
    ASSERT_TRUE(writer && writer->open());
    {
        // Room for the header, three blocks and part of the fourth.
        test::FileSizeLimit limit(GsmWaveWriter::kHeaderSize + 3 * kGsmBlockBytes + 20);
        ASSERT_TRUE(limit.active());
        // Five blocks are offered; the fourth would cross the limit by 45 bytes.
        EXPECT_FALSE(writer->write(std::span(encoded).first(5 * kGsmBlockBytes)));
        EXPECT_EQ(writer->blocks(), 3u);
        EXPECT_TRUE(writer->failed());
        // EFBIG is the POSIX error for a write beyond the process's file-size limit.
        EXPECT_EQ(writer->lastError(), EFBIG);
        // No bytes of the refused fourth block remain in the file.
        EXPECT_EQ(std::filesystem::file_size(path), GsmWaveWriter::kHeaderSize + 3 * kGsmBlockBytes);
    }
    // Room again: blocks 6..10 follow block 3 directly.
    ASSERT_TRUE(writer->write(std::span(encoded).subspan(5 * kGsmBlockBytes, 5 * kGsmBlockBytes)));
    // 3 kept plus 5 new. Blocks 4 and 5 from the refused write are lost, and failed() does not
    // stop later writes.
    EXPECT_EQ(writer->blocks(), 8u);
    const auto eight = test::fileBytes(path);
    // The expected audio is encoded blocks 1 to 3 followed directly by blocks 6 to 10.
    const std::vector<std::uint8_t> expected = [&] {
        std::vector<std::uint8_t> e(encoded.begin(), encoded.begin() + 3 * kGsmBlockBytes);
        e.insert(e.end(), encoded.begin() + 5 * kGsmBlockBytes, encoded.begin() + 10 * kGsmBlockBytes);
        return e;
    }();
    EXPECT_EQ(std::vector<std::uint8_t>(eight.begin() + GsmWaveWriter::kHeaderSize, eight.end()), expected);

    // One more block (odd count), then a close with no room left for the silent block.
    ASSERT_TRUE(writer->write(std::span(encoded).subspan(10 * kGsmBlockBytes, kGsmBlockBytes)));
    {
        // Room for exactly nine blocks, so a tenth, silent block cannot be added.
        test::FileSizeLimit limit(GsmWaveWriter::kHeaderSize + 9 * kGsmBlockBytes);
        EXPECT_FALSE(writer->close());  // a write was refused during the recording
    }
    // Instead of leaving nine blocks, close() cuts the last one to keep an even eight.
    EXPECT_EQ(writer->blocks(), 8u);
    const auto bytes = test::fileBytes(path);
    ASSERT_EQ(bytes.size(), GsmWaveWriter::kHeaderSize + 8 * kGsmBlockBytes);
    // A data size of 520 matches the eight blocks left.
    EXPECT_EQ(u32At(bytes, 56), 8 * kGsmBlockBytes);
    const test::SoundFile sound = test::readSoundFile(path);
    ASSERT_TRUE(sound.ok);
    EXPECT_EQ(sound.samples.size(), 8 * kGsmBlockSamples);
}

TEST_F(GsmWaveWriterTest, FileInMissingFolderCannotBeCreated) {
    // createFile() returns null rather than a writer when the folder does not exist.
    EXPECT_EQ(GsmWaveWriter::createFile(m_dir.file("no/such/folder.wav")), nullptr);
}

// ---- repairHeader -------------------------------------------------------------------------------

struct RepairCase {
    std::string name;
    // Builds the file content afresh for each run.
    std::function<std::vector<std::uint8_t>()> content;
    std::optional<std::uint32_t> blocks;  // nothing when the file must be refused (and left alone)
};

void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a file as a crash leaves it: the open-recording header with unknown sizes, `blocks` whole
// blocks, then extraBytes of the next block. One extra block is encoded, so extraBytes up to 64
// has real audio to take from.
std::vector<std::uint8_t> crashedRecording(std::uint32_t blocks, std::size_t extraBytes) {
    const auto h = GsmWaveWriter::header(std::nullopt);
    std::vector<std::uint8_t> out(h.begin(), h.end());
    const auto body = encode(test::sineWave(900, 22050, (blocks + 1) * kGsmBlockSamples, 10000));
    out.insert(out.end(), body.begin(),
               body.begin() + static_cast<std::ptrdiff_t>(blocks * kGsmBlockBytes + extraBytes));
    return out;
}

// Overwrites the RIFF, fact and data size fields with the given values, little-endian.
std::vector<std::uint8_t> withSizes(std::vector<std::uint8_t> bytes, std::uint32_t riff, std::uint32_t fact,
                                    std::uint32_t data) {
    for (auto [at, v] : {std::pair{4u, riff}, {48u, fact}, {56u, data}})
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return bytes;
}

class GsmWaveWriterRepair : public GsmWaveWriterTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(GsmWaveWriterRepair, LeavesWholeEvenBlocksWithRightSizesOrRefuses) {
    const auto& c = GetParam();
    const auto path = m_dir.file("crashed.wav");
    const auto before = c.content();
    ASSERT_TRUE(test::writeFileBytes(path, before));

    const auto result = GsmWaveWriter::repairHeader(path);
    const auto after = test::fileBytes(path);
    // A refused file must stay byte for byte as it was.
    if (!c.blocks) {
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(after, before);
        return;
    }
    ASSERT_TRUE(result.has_value());
    const std::uint32_t blocks = *c.blocks;
    EXPECT_EQ(result->blocks, blocks);
    EXPECT_EQ(result->samples, blocks * kGsmBlockSamples);
    // The duration follows the sample rate stored in the header.
    EXPECT_DOUBLE_EQ(result->seconds, blocks * kGsmBlockSamples / 22050.0);
    // Partial bytes are cut and an odd count gains a silent block, so the size is exactly the
    // header plus whole blocks.
    ASSERT_EQ(after.size(), GsmWaveWriter::kHeaderSize + blocks * kGsmBlockBytes);
    const auto expectedHeader = GsmWaveWriter::header(blocks);
    EXPECT_TRUE(std::equal(expectedHeader.begin(), expectedHeader.end(), after.begin()));
    // The audio that was there is kept as it was.
    const std::size_t kept = std::min(before.size(), after.size()) - GsmWaveWriter::kHeaderSize;
    EXPECT_TRUE(std::equal(before.begin() + 60,
                           before.begin() + 60 + static_cast<std::ptrdiff_t>(kept / 65 * 65),
                           after.begin() + 60));
    const auto file = test::readSoundFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.frames, static_cast<std::int64_t>(blocks * kGsmBlockSamples));

    // A second repair finds nothing left to change.
    const auto again = GsmWaveWriter::repairHeader(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->blocks, blocks);
    EXPECT_EQ(test::fileBytes(path), after);
}

// Deterministic filler bytes for the refusal cases.
std::vector<std::uint8_t> garbage(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    return out;
}

// Repairable cases keep their whole blocks, drop a trailing partial block and even odd counts with
// silence, so 5 blocks and 64 bytes become 6. Size fields that are zero or too large are
// recomputed from what the file holds. Files too short for the header, garbage after the RIFF tag,
// and a non-GSM format tag are all refused.
INSTANTIATE_TEST_SUITE_P(
    Files, GsmWaveWriterRepair,
    ::testing::Values(
        RepairCase{"CutMidBlockEven", [] { return crashedRecording(4, 30); }, 4},
        RepairCase{"CutMidBlockOddIsEvenedWithSilence", [] { return crashedRecording(5, 64); }, 6},
        RepairCase{"WholeBlocksUnknownSizes", [] { return crashedRecording(8, 0); }, 8},
        RepairCase{"SizesWrittenWrong", [] { return withSizes(crashedRecording(6, 0), 0, 0, 0); }, 6},
        RepairCase{"DataSizeTooLarge", [] { return withSizes(crashedRecording(2, 7), 999999, 1, 999999); },
                   2},
        RepairCase{"HeaderOnly", [] { return crashedRecording(0, 0); }, 0},
        RepairCase{"HeaderAndPartOfABlock", [] { return crashedRecording(0, 40); }, 0},
        RepairCase{"EmptyFile", [] { return std::vector<std::uint8_t>{}; }, std::nullopt},
        RepairCase{"CutInsideHeader",
                   [] {
                       auto b = crashedRecording(2, 0);
                       b.resize(30);
                       return b;
                   },
                   std::nullopt},
        RepairCase{"CutInsideDataChunkHeader",
                   [] {
                       auto b = crashedRecording(0, 0);
                       // 57 bytes end inside the data size field at offset 56.
                       b.resize(57);
                       return b;
                   },
                   std::nullopt},
        RepairCase{"GarbageHeader", [] { return garbage(2000); }, std::nullopt},
        RepairCase{"GarbageAfterRiffTag",
                   [] {
                       auto g = garbage(2000);
                       // copy_n takes the 12 tag characters, not the string's terminating zero.
                       std::copy_n("RIFF\xff\xff\xff\xffWAVE", 12, g.begin());
                       return g;
                   },
                   std::nullopt},
        RepairCase{"NotAGsmRecording",
                   [] {
                       auto b = crashedRecording(2, 0);
                       b[20] = 1;  // format tag PCM
                       return b;
                   },
                   std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(GsmWaveWriterRepairPath, MissingFileIsRefused) {
    test::ScratchDir dir;
    EXPECT_FALSE(GsmWaveWriter::repairHeader(dir.file("missing.wav")).has_value());
    // A folder path is refused as well.
    EXPECT_FALSE(GsmWaveWriter::repairHeader(dir.path().string()).has_value());  // a folder
}

TEST_F(GsmWaveWriterTest, RepairCountsTheDurationAtTheFilesOwnRate) {
    auto bytes = crashedRecording(4, 0);
    // Sets the rate field at offset 24 to 8000, little-endian.
    bytes[24] = 8000 & 0xFF;  // samples per second
    bytes[25] = 8000 >> 8;
    bytes[26] = bytes[27] = 0;
    const auto path = m_dir.file("narrow.wav");
    ASSERT_TRUE(test::writeFileBytes(path, bytes));
    const auto result = GsmWaveWriter::repairHeader(path);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->samples, 4 * kGsmBlockSamples);
    // 1280 samples at 8000 Hz give 0.16 s, not the 0.058 s that 22050 Hz would give.
    EXPECT_DOUBLE_EQ(result->seconds, 4 * kGsmBlockSamples / 8000.0);
}

TEST_F(GsmWaveWriterTest, RepairOfAFileLeftByACrashKeepsEverythingWritten) {
    const auto encoded = encode(test::sineWave(1000, 22050, 10 * kGsmBlockSamples, 10000));
    const auto crashed = m_dir.file("crashed.wav");
    const auto closed = m_dir.file("closed.wav");
    // The crash copy is taken before close() and so has unknown sizes; ten blocks is even, so the
    // repaired file must match the closed one exactly.
    ASSERT_TRUE(writeRecording(closed, encoded, 1024, crashed));
    const auto result = GsmWaveWriter::repairHeader(crashed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->blocks, 10u);
    EXPECT_EQ(test::fileBytes(crashed), test::fileBytes(closed));
}

}  // namespace
}  // namespace kovan::audio
