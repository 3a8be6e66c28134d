/*
 * Tests WaveHeader::parse on RIFF/WAVE bytes built in memory by RiffBuilder, whose chunk size
 * fields can be set apart from the bodies actually written so that sizes can lie. Good files must
 * yield the format, the fact and data offsets, and a data size clipped to the bytes present.
 * Malformed files must be refused, and randomly damaged ones must never report data beyond the
 * input.
 */
#include "common/audio/WaveHeader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kovan::audio {
namespace {

// Builds RIFF files chunk by chunk.
class RiffBuilder {
public:
    // Every test here keeps the default RIFF size of 0xFFFFFFFF.
    explicit RiffBuilder(std::uint32_t riffSize = 0xFFFFFFFF) {
        tag("RIFF");
        u32(riffSize);
        tag("WAVE");
    }
    // The size field is the body length unless size is given; an explicit size is written as is
    // and suppresses the pad byte, so a test can declare more or fewer bytes than actually follow.
    RiffBuilder& chunk(const char (&id)[5], std::vector<std::uint8_t> body,
                       std::optional<std::uint32_t> size = {}) {
        tag(id);
        u32(size.value_or(static_cast<std::uint32_t>(body.size())));
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        if (body.size() % 2 != 0 && !size) m_bytes.push_back(0);  // pad byte
        return *this;
    }
    // Appends bytes with no chunk header, used to cut a file off in the middle of a header.
    RiffBuilder& raw(std::vector<std::uint8_t> b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return m_bytes; }

private:
    // Writes the four characters of the tag without the array's terminating zero.
    void tag(const char (&id)[5]) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(id[i]));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> m_bytes;
};

// Serializes a format into a buffer of exactly fmtChunkSize bytes for use as a fmt chunk body.
std::vector<std::uint8_t> fmtBody(const WaveFormat& f) {
    std::vector<std::uint8_t> b(f.fmtChunkSize());
    f.writeFmtChunk(b);
    return b;
}

std::optional<WaveHeader> parseAll(const std::vector<std::uint8_t>& file) {
    return WaveHeader::parse(file, file.size());
}

TEST(WaveHeader, ReadsFormatFactAndDataOfARecording) {
    const auto file = RiffBuilder()
                          .chunk("fmt ", fmtBody(kRecordingCodec.waveFormat))
                          .chunk("fact", {0x40, 0x01, 0, 0})
                          .chunk("data", std::vector<std::uint8_t>(130, 7))
                          .bytes();
    // Offsets for this file: the 12-byte RIFF header puts the fmt header at 12, and its 20-byte
    // body ends at 40. The fact header at 40 puts its body at 48, and the data header at 52 has
    // its size field at 56 and its body at 60. The fact body 0x40, 0x01 reads little-endian as 320
    // samples.
    const auto h = parseAll(file);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->format(), kRecordingCodec.waveFormat);
    EXPECT_TRUE(h->hasFact());
    EXPECT_EQ(h->factOffset(), 48u);
    EXPECT_EQ(h->factSamples(), 320u);
    EXPECT_EQ(h->dataOffset(), 60u);
    EXPECT_EQ(h->dataSizeOffset(), 56u);
    EXPECT_EQ(h->dataSize(), 130u);
}

struct DataSizeCase {
    std::string name;
    std::uint32_t declared;
    std::size_t present;
    std::uint64_t expected;
};

void PrintTo(const DataSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class WaveHeaderDataSize : public ::testing::TestWithParam<DataSizeCase> {};

TEST_P(WaveHeaderDataSize, IsWhatTheFileReallyHolds) {
    const auto& c = GetParam();
    // With an explicit size no pad byte is added, so exactly present bytes follow the data header
    // and end the file.
    const auto file = RiffBuilder()
                          .chunk("fmt ", fmtBody(kDevicePlaybackFormat.waveFormat))
                          .chunk("data", std::vector<std::uint8_t>(c.present, 1), c.declared)
                          .bytes();
    const auto h = parseAll(file);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->declaredDataSize(), c.declared);
    EXPECT_EQ(h->dataSize(), c.expected);
    EXPECT_FALSE(h->hasFact());
}

// The reported size is the smaller of the declared size and the bytes present: 0xFFFFFFFF and 5000
// both exceed 77 present bytes and give 77, while a declared 10 gives 10.
INSTANTIATE_TEST_SUITE_P(Sizes, WaveHeaderDataSize,
                         ::testing::Values(DataSizeCase{"Exact", 100, 100, 100},
                                           DataSizeCase{"Unknown", 0xFFFFFFFF, 77, 77},
                                           DataSizeCase{"LargerThanFile", 5000, 77, 77},
                                           DataSizeCase{"SmallerThanFile", 10, 77, 10},
                                           DataSizeCase{"NoAudioYet", 0xFFFFFFFF, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(WaveHeader, SkipsUnknownAndOddSizedChunks) {
    const auto file = RiffBuilder()
                          .chunk("LIST", {1, 2, 3})  // odd: a pad byte follows
                          .chunk("fmt ", fmtBody(kRecordingCodec.waveFormat))
                          .chunk("junk", std::vector<std::uint8_t>(10, 0))
                          .chunk("data", std::vector<std::uint8_t>(64, 0))
                          .bytes();
    const auto h = parseAll(file);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->format().formatTag, kGsmFormatTag);
    // The data chunk is last and even-sized, so its body ends the file; reaching it requires
    // stepping over the LIST chunk's pad byte.
    EXPECT_EQ(h->dataOffset(), file.size() - 64);
    EXPECT_EQ(h->dataSize(), 64u);
}

TEST(WaveHeader, ResolvesExtensibleFormatToItsSubFormat) {
    WaveFormat ext{.formatTag = kExtensibleFormatTag,
                   .channels = 2,
                   .samplesPerSec = 48000,
                   .avgBytesPerSec = 192000,
                   .blockAlign = 4,
                   .bitsPerSample = 16,
                   .extraSize = 22,
                   .extra = {}};
    ext.extra[6] = kALawFormatTag;  // first bytes of the sub-format GUID
    const auto h = parseAll(RiffBuilder().chunk("fmt ", fmtBody(ext)).chunk("data", {}).bytes());
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->format().formatTag, kExtensibleFormatTag);
    // format() keeps the stored tag, while effectiveFormatTag() gives the one taken from the
    // extension bytes.
    EXPECT_EQ(h->effectiveFormatTag(), kALawFormatTag);
}

struct BadCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class WaveHeaderBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(WaveHeaderBad, IsRefused) {
    EXPECT_FALSE(parseAll(GetParam().bytes).has_value());
}

// Built once and shared by the refused files and the damage test.
const auto kGsmFmt = fmtBody(kRecordingCodec.waveFormat);

// Each of these is refused outright. Data must come after a fmt chunk long enough to hold a
// format, and a fmt chunk may not claim more bytes than the file has. No chunk before data may be
// open-ended or jump past the end, and the data header must be complete.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveHeaderBad,
    ::testing::Values(
        BadCase{"Empty", {}}, BadCase{"RiffOnly", {'R', 'I', 'F', 'F'}},
        BadCase{"NotWave", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}},
        BadCase{"NoChunks", RiffBuilder().bytes()},
        BadCase{"NoDataChunk", RiffBuilder().chunk("fmt ", kGsmFmt).bytes()},
        BadCase{"DataBeforeFormat", RiffBuilder().chunk("data", {1, 2}).chunk("fmt ", kGsmFmt).bytes()},
        BadCase{"FormatTooShort", RiffBuilder().chunk("fmt ", {1, 0, 1, 0}).chunk("data", {}).bytes()},
        BadCase{"FormatBeyondTheFile", RiffBuilder().chunk("fmt ", kGsmFmt, 400).bytes()},
        BadCase{"OpenEndedChunkBeforeData",
                RiffBuilder().chunk("fmt ", kGsmFmt).chunk("LIST", {}, 0xFFFFFFFF).chunk("data", {}).bytes()},
        BadCase{"ChunkSizeSkipsPastData",
                RiffBuilder().chunk("fmt ", kGsmFmt).chunk("junk", {}, 0x7FFFFFF0).chunk("data", {}).bytes()},
        BadCase{"DataHeaderCut",
                RiffBuilder().chunk("fmt ", kGsmFmt).raw({'d', 'a', 't', 'a', 0xFF}).bytes()}),
    [](const auto& info) { return info.param.name; });

TEST(WaveHeader, ArbitraryDamageNeverReadsOutsideTheInput) {
    const auto good = RiffBuilder()
                          .chunk("fmt ", kGsmFmt)
                          .chunk("fact", {0, 1, 0, 0})
                          .chunk("data", std::vector<std::uint8_t>(130, 3))
                          .bytes();
    // A fixed seed keeps the damaged files the same from run to run.
    std::mt19937 gen(7);
    std::uniform_int_distribution<std::size_t> pos(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        auto bad = good;
        // One to four bytes are overwritten, cycling with the round, and then the file is cut to a
        // random length from 1 byte to its full size.
        const int flips = 1 + round % 4;
        for (int i = 0; i < flips; ++i) bad[pos(gen)] = static_cast<std::uint8_t>(byte(gen));
        bad.resize(pos(gen) + 1);
        // Each copy is exactly as long as the damaged file, so the sanitizer build catches any overread.
        const std::vector<std::uint8_t> exact(bad.begin(), bad.end());
        if (const auto h = WaveHeader::parse(exact, exact.size())) {
            ++parsed;
            // Whatever parses must place its whole data inside the bytes given.
            EXPECT_LE(h->dataOffset() + h->dataSize(), exact.size());
        }
    }
    // At least one damaged file must still parse; otherwise the bound check above would never have
    // run.
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace kovan::audio
