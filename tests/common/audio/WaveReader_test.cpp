/*
 * Tests WaveReader against WAV files written by libsndfile, or patched by hand, in a scratch
 * folder. Each file is opened, its stored format is checked through info(), and readMono is called
 * repeatedly until it returns 0 to collect the audio as one channel. The cases cover plain and
 * extensible PCM, A-law, mu-law, GSM, 8-bit and float data, stereo downmixing, seeking, clipping
 * of loud float samples, and the GSM pad byte. They also cover files that must be refused,
 * including damaged LIST and INFO chunks.
 */
#include "common/audio/WaveReader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "common/audio/CodecDefs.h"
#include "common/audio/LittleEndian.h"
#include "support/AudioSignals.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"

namespace kovan::audio {
namespace {

// Each call returns how many mono frames it put into the buffer, and 0 ends the loop, so a reader
// that is not open yields an empty result.
std::vector<std::int16_t> readAll(WaveReader& reader, std::size_t piece = 1000) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> buffer(piece);
    while (const std::size_t n = reader.readMono(buffer))
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// One file layout and the fmt fields the reader must report for it; minSnrDb is the lowest
// acceptable signal-to-noise ratio of the decoded tone, in dB.
struct FormatCase {
    std::string name;
    int sfFormat;
    int rate;
    int channels;
    std::uint16_t tag;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bits;
    double minSnrDb;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class WaveReaderFormats : public ::testing::TestWithParam<FormatCase> {
protected:
    test::ScratchDir m_dir;
};

TEST_P(WaveReaderFormats, TellsTheStoredFormatAndReadsTheToneAsMono) {
    const auto& c = GetParam();
    const std::size_t frames = static_cast<std::size_t>(c.rate);  // one second
    const auto tone = test::sineWave(440, c.rate, frames, 12000);
    std::vector<std::int16_t> interleaved;
    // The same sample goes to every channel, so an averaging downmix gives the tone back.
    for (auto s : tone)
        for (int ch = 0; ch < c.channels; ++ch) interleaved.push_back(s);
    const auto path = m_dir.file(c.name + ".wav");
    ASSERT_TRUE(test::writeSoundFile(path, c.sfFormat, c.rate, c.channels, interleaved));

    WaveReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.errorText();
    const auto& info = reader.info();
    EXPECT_EQ(info.formatTag, c.tag);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sampleRate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(info.avgBytesPerSec, c.avgBytesPerSec);
    EXPECT_EQ(info.blockAlign, c.blockAlign);
    EXPECT_EQ(info.bitsPerSample, c.bits);
    // Coded formats hold whole blocks: the last one is filled up.
    const std::size_t framesPerBlock = c.tag == kGsmFormatTag ? kGsmBlockSamples : 1;
    // This rounds up to whole blocks: with N frames per block, the 22050 frames become the next
    // multiple of N at or above 22050, while uncoded formats use 1 and keep the count.
    const std::size_t expectedFrames = (frames + framesPerBlock - 1) / framesPerBlock * framesPerBlock;
    EXPECT_EQ(info.frames, expectedFrames);

    // A piece size unrelated to the block size makes successive reads start and stop at varying
    // points in the data.
    const auto mono = readAll(reader, 777);
    ASSERT_EQ(mono.size(), expectedFrames);
    EXPECT_EQ(reader.position(), expectedFrames);
    EXPECT_GT(test::alignedSnr(tone, mono, 400, 500).snrDb, c.minSnrDb);
}

// Worked fields: 16-bit stereo has 4-byte frames and 44100 × 4 = 176400 bytes a second, and float
// stereo at 48000 gives 8 and 384000. The extensible quad file gives 8 and 128000 and reports the
// PCM tag of its sub-format. GSM reports 65-byte blocks and 0 bits per sample, and the lossy cases
// accept a lower SNR.
INSTANTIATE_TEST_SUITE_P(Files, WaveReaderFormats,
                         ::testing::Values(FormatCase{"Pcm16Stereo44100", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                      44100, 2, kPcmFormatTag, 176400, 4, 16, 80},
                                           FormatCase{"ALaw8000", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1,
                                                      kALawFormatTag, 8000, 1, 8, 30},
                                           FormatCase{"MuLaw8000", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1,
                                                      kMuLawFormatTag, 8000, 1, 8, 30},
                                           FormatCase{"Gsm22050", SF_FORMAT_WAV | SF_FORMAT_GSM610, 22050, 1,
                                                      kGsmFormatTag, kGsmBytesPerSecond, 65, 0, 20},
                                           FormatCase{"DevicePlayback", SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                                                      22050, 1, kPcmFormatTag, 22050, 1, 8, 35},
                                           FormatCase{"FloatStereo48000", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                      48000, 2, kIeeeFloatFormatTag, 384000, 8, 32, 80},
                                           FormatCase{"ExtensiblePcm16Quad",
                                                      SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16000, 4,
                                                      kPcmFormatTag, 128000, 8, 16, 80}),
                         [](const auto& info) { return info.param.name; });

class WaveReaderTest : public ::testing::Test {
protected:
    test::ScratchDir m_dir;
};

TEST_F(WaveReaderTest, StereoIsDownmixedByAveraging) {
    const auto left = test::sineWave(300, 44100, 4410, 20000);
    const auto right = test::sineWave(300, 44100, 4410, 20000, 3.14159265358979);  // opposite phase
    std::vector<std::int16_t> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        // Every odd frame's right sample is zero, so those frames average to half the left sample,
        // while even frames nearly cancel; a reader that took only one channel would fail.
        interleaved.push_back(i % 2 ? 0 : right[i]);
    }
    const auto path = m_dir.file("stereo.wav");
    ASSERT_TRUE(test::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, interleaved));
    WaveReader reader;
    ASSERT_TRUE(reader.open(path));
    const auto mono = readAll(reader);
    ASSERT_EQ(mono.size(), left.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // Integer division truncates toward zero; the tolerance of 1 allows for the reader
        // rounding differently.
        const int expected = (left[i] + (i % 2 ? 0 : right[i])) / 2;
        ASSERT_NEAR(mono[i], expected, 1) << "frame " << i;
    }
}

TEST_F(WaveReaderTest, SeekMovesTheReadPosition) {
    const auto tone = test::sineWave(440, 8000, 8000, 10000);
    const auto path = m_dir.file("seek.wav");
    ASSERT_TRUE(test::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, tone));
    WaveReader reader;
    ASSERT_TRUE(reader.open(path));
    // Positions count frames. After seeking to 5000 of 8000, exactly the last 3000 samples remain,
    // and they are unchanged because 16-bit PCM is stored without loss.
    ASSERT_TRUE(reader.seek(5000));
    EXPECT_EQ(reader.position(), 5000u);
    const auto rest = readAll(reader);
    ASSERT_EQ(rest.size(), 3000u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), tone.begin() + 5000));
    EXPECT_TRUE(reader.seek(0));
    EXPECT_EQ(readAll(reader).size(), 8000u);
    // A position past the last frame is refused.
    EXPECT_FALSE(reader.seek(8001));
}

// Float samples outside -1 to 1 must clamp to the ends of the 16-bit range instead of wrapping,
// while 0.5 maps to about half of full scale, 16384.
TEST_F(WaveReaderTest, FloatBeyondFullScaleSaturates) {
    const auto path = m_dir.file("loud.wav");
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const float loud[] = {1.5F, -1.5F, 0.5F, 3.0F};
    ASSERT_EQ(sf_write_float(f, loud, 4), 4);
    sf_close(f);

    WaveReader reader;
    ASSERT_TRUE(reader.open(path));
    const auto mono = readAll(reader);
    ASSERT_EQ(mono.size(), 4u);
    EXPECT_GE(mono[0], 32766);
    EXPECT_LE(mono[1], -32767);
    EXPECT_NEAR(mono[2], 16384, 2);
    EXPECT_GE(mono[3], 32766);
}

TEST_F(WaveReaderTest, GsmWithOddBlockCountHasNoPhantomBlock) {
    // libsndfile writes three blocks and a pad byte, then reads back four: the last one noise.
    const auto tone = test::sineWave(1000, 22050, 3 * kGsmBlockSamples, 10000);
    const auto path = m_dir.file("odd.wav");
    ASSERT_TRUE(test::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_GSM610, 22050, 1, tone));
    // This confirms the premise: libsndfile itself counts four blocks.
    ASSERT_EQ(test::readSoundFile(path).frames, static_cast<std::int64_t>(4 * kGsmBlockSamples));

    WaveReader reader;
    ASSERT_TRUE(reader.open(path));
    // The reader must count only the three complete blocks in the data, both in frames and in data
    // bytes, ignoring the pad byte.
    EXPECT_EQ(reader.info().frames, 3 * kGsmBlockSamples);
    EXPECT_EQ(reader.info().dataBytes, 3 * kGsmBlockBytes);
    EXPECT_EQ(readAll(reader).size(), 3 * kGsmBlockSamples);
}

TEST_F(WaveReaderTest, RefusesWhatIsNotAReadableWaveFile) {
    const auto garbage = m_dir.file("garbage.wav");
    std::vector<std::uint8_t> bytes(3000);
    // A fixed byte pattern with no RIFF header.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
    ASSERT_TRUE(test::writeFileBytes(garbage, bytes));
    const auto empty = m_dir.file("empty.wav");
    ASSERT_TRUE(test::writeFileBytes(empty, {}));
    const auto aiff = m_dir.file("tone.aiff");
    ASSERT_TRUE(test::writeSoundFile(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1,
                                     test::sineWave(440, 8000, 800, 9000)));

    // Each failure must leave the reader closed with an error text set, and reading from it must
    // give nothing.
    for (const auto& path : {m_dir.file("missing.wav"), garbage, empty, aiff}) {
        WaveReader reader;
        EXPECT_FALSE(reader.open(path)) << path;
        EXPECT_FALSE(reader.isOpen());
        EXPECT_FALSE(reader.errorText().empty());
        std::vector<std::int16_t> buffer(100);
        EXPECT_EQ(reader.readMono(buffer), 0u);
    }
}

TEST_F(WaveReaderTest, ListChunkWhoseSubChunkOverrunsItIsRefusedAtOnce) {
    // A file with a title: libsndfile stores it in a LIST INFO chunk with an "INAM" sub-chunk.
    const auto tone = test::sineWave(440, 8000, 800, 9000);
    const auto path = m_dir.file("titled.wav");
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sf_set_string(f, SF_STR_TITLE, "Karşılama"), 0);
    ASSERT_EQ(sf_write_short(f, tone.data(), static_cast<sf_count_t>(tone.size())), static_cast<sf_count_t>(tone.size()));
    sf_close(f);
    const auto bytes = test::fileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t name = text.find("INAM");
    ASSERT_NE(name, std::string::npos);
    // Worked example: with the LIST at 100 declaring 30 bytes and INAM at 112, room is 100 + 8 +
    // 30 − (112 + 8) = 18, the most INAM may claim without reaching past the LIST.
    const std::size_t list = text.find("LIST");
    // Bytes from the end of the "INAM" header to the end of the LIST.
    const std::uint32_t room = static_cast<std::uint32_t>(list + 8 + le::get32(bytes, list + 4) - (name + 8));

    struct Case {
        const char* what;
        std::uint32_t subChunkSize;  // written over the size of "INAM"
        bool opens;
    };
    // Only the size as written opens and reads back every sample; every other size must make open
    // fail with an error text.
    for (const Case c : {Case{"as written", le::get32(bytes, name + 4), true},
                         Case{"negative to libsndfile", 0xFFFFFFF7, false},
                         Case{"one byte past the LIST", room + 1, false},
                         // The LIST then ends 4 bytes into the next sub-chunk header, whose size field
                         // is whatever follows the LIST.
                         Case{"ending inside a sub-chunk header", room - 4, false}}) {
        auto patched = bytes;
        le::put32(patched, name + 4, c.subChunkSize);
        const auto file = m_dir.file(std::string(c.what) + ".wav");
        ASSERT_TRUE(test::writeFileBytes(file, patched));
        WaveReader reader;
        EXPECT_EQ(reader.open(file), c.opens) << c.what << ": " << reader.errorText();
        if (c.opens) EXPECT_EQ(readAll(reader).size(), tone.size()) << c.what;
        else EXPECT_FALSE(reader.errorText().empty()) << c.what;
    }
}

// libsndfile walks a top-level INFO chunk like a LIST; one whose sub-chunk claims 0xFFFFFFF7 bytes (found by
// the fuzzer) would never finish opening.
TEST_F(WaveReaderTest, TopLevelInfoChunkWhoseSubChunkOverrunsItIsRefusedAtOnce) {
    const std::vector<std::uint8_t> bytes = {
        'R', 'I', 'F', 'F', 0xde, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0x12, 0, 0, 0, 3, 0, 1, 0,
        0x80, 0x3e, 0, 0, 0, 0xba, 0, 0, 4, 0, 0x20, 0, 0, 0, 'I', 'N', 'F', 'O', 0x10, 0, 0, 0, 'I', 'N', 'F',
        'O', 'I', 'N', 0xfe, 0xff, 0xf7, 0xff, 0xff, 0xff, 'S', 'e', 's', 0, 'd', 'a', 't', 'a', 0xa0, 0xec,
        0xb5, 0x56, 0x3b, 0x93, 0x42, 0, 0, 0, 0x42, 0, 0xa4, 0x6a, 0x4d, 0x57, 0x3f, 0xec, 0xd0, 0x78, 0x3f, 0x0e};
    const auto file = m_dir.file("info.wav");
    ASSERT_TRUE(test::writeFileBytes(file, bytes));
    WaveReader reader;
    // Open must come back with false and an error text rather than keep walking the sub-chunks.
    EXPECT_FALSE(reader.open(file));
    EXPECT_FALSE(reader.errorText().empty());
}

}  // namespace
}  // namespace kovan::audio
