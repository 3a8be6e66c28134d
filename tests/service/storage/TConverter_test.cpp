/*
 * TConverter turns a sound file into a ".res" of headerless samples placed beside it. The
 * parameterized test writes sources in several libsndfile formats, rates and channel counts, plus
 * a recording from the service's own GSM writer. It then checks the sample count at 22050 per
 * second, the tone, an unchanged source and no leftover ".tmp". Other tests cover a name without
 * an extension, and failures, which log one line, return false and leave resultPath empty.
 */
#include "service/storage/TConverter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>

#include "common/audio/GsmWaveWriter.h"
#include "common/audio/UnsignedPcm8.h"
#include "support/AudioSignals.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"
#include "tests/service/db/DbTestSupport.h"
#include "tests/service/storage/StorageTestSupport.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;

// After conversion the tone must come back within 5 Hz of this frequency and within 10% of this
// amplitude.
constexpr double kToneHz = 1000;
constexpr double kAmplitude = 12000;

// Each byte of the ".res" is widened to a 16-bit linear sample through UnsignedPcm8, so frequency
// and level can be measured.
std::vector<int16_t> linearOf(const std::vector<uint8_t>& res) {
    std::vector<int16_t> out(res.size());
    for (size_t i = 0; i < res.size(); ++i) out[i] = audio::UnsignedPcm8::toLinear(res[i]);
    return out;
}

// A tone in every channel, interleaved.
std::vector<int16_t> tone(int rate, int channels, double seconds) {
    const auto mono = test::sineWave(kToneHz, rate, static_cast<size_t>(seconds * rate), kAmplitude);
    std::vector<int16_t> out;
    // Repeating each sample once per channel interleaves frame by frame; for stereo the output is
    // s0 s0 s1 s1.
    for (int16_t s : mono)
        for (int c = 0; c < channels; ++c) out.push_back(s);
    return out;
}

struct Source {
    const char* name;
    int format;  // libsndfile; 0 for a recording made by the service's own writer
    int rate;
    int channels;
    double seconds;
};

class Conversion : public ::testing::TestWithParam<Source> {};

TEST_P(Conversion, GivesRawDevicePlaybackSamples) {
    const Source& s = GetParam();
    test::ScratchDir dir;
    const std::string source = dir.file(std::string(s.name) + ".wav");
    // Output is always at 22050 samples per second. A 2.0 s source at 44100 therefore expects
    // 44100 samples, and a GSM recording expects the length its writer reports.
    size_t expectedSamples = 0;
    if (s.format == 0) {
        const auto blocks = storagetest::encodedTone(s.seconds);
        auto writer = audio::GsmWaveWriter::createFile(source);
        ASSERT_TRUE(writer && writer->open() && writer->write(blocks) && writer->close());
        expectedSamples = writer->length().samples;
    } else {
        ASSERT_TRUE(
            test::writeSoundFile(source, s.format, s.rate, s.channels, tone(s.rate, s.channels, s.seconds)));
        expectedSamples = static_cast<size_t>(s.seconds * 22050);
    }
    const auto sourceBytes = test::fileBytes(source);

    TConverter converter(source);
    // Before Convert this is the recording codec's format; afterwards it holds the source's own
    // rate and channel count.
    EXPECT_EQ(converter.inputFormat(), audio::kRecordingCodec.waveFormat);  // preset
    ASSERT_TRUE(converter.Convert());
    EXPECT_EQ(converter.resultPath(), dir.file(std::string(s.name) + ".res"));
    EXPECT_EQ(converter.inputFormat().samplesPerSec, static_cast<uint32_t>(s.format ? s.rate : 22050));
    EXPECT_EQ(converter.inputFormat().channels, s.channels);
    EXPECT_EQ(test::fileBytes(source), sourceBytes);  // the source is untouched
    EXPECT_FALSE(fs::exists(dir.file(std::string(s.name) + ".tmp")));

    const auto res = test::fileBytes(converter.resultPath());
    // only samples: a resampled stream may differ by a few at its ends
    const size_t slack = s.rate == 22050 ? 0 : 64;
    EXPECT_NEAR(static_cast<double>(res.size()), static_cast<double>(expectedSamples),
                static_cast<double>(slack));
    ASSERT_GT(res.size(), 4u);
    EXPECT_NE(std::string(res.begin(), res.begin() + 4), "RIFF");
    const auto linear = linearOf(res);
    // Measures the middle half of the output, away from the edges. With 44100 samples this starts
    // at 11025 and spans 22050.
    const auto middle = std::span(linear).subspan(linear.size() / 4, linear.size() / 2);
    // The GSM recording is lossy, so only its 440 Hz tone is checked, not its level.
    if (s.format != 0) {
        EXPECT_NEAR(test::toneFrequency(middle, 22050), kToneHz, 5);
        EXPECT_NEAR(test::maxAbs(middle), kAmplitude, kAmplitude * 0.1);
    } else {
        EXPECT_NEAR(test::toneFrequency(middle, 22050), 440, 5);  // the recording's tone
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Conversion,
    ::testing::Values(Source{"pcm16_stereo_44100", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 2.0},
                      Source{"alaw_8000", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, 2.0},
                      Source{"gsm_recording", 0, 22050, 1, 2.0},
                      Source{"pcm16_22050_10s", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 10.0},
                      Source{"float_48000", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// One second at 22050 mono gives 22050 bytes. ".res" is appended to a name with no extension, and
// the source is kept.
TEST(Converter, SourceWithoutExtensionGetsResAppended) {
    test::ScratchDir dir;
    const std::string source = dir.file("Karsilama");
    ASSERT_TRUE(test::writeSoundFile(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, tone(22050, 1, 1)));
    TConverter converter(source);
    ASSERT_TRUE(converter.Convert());
    EXPECT_EQ(converter.resultPath(), dir.file("Karsilama.res"));
    EXPECT_EQ(test::fileBytes(converter.resultPath()).size(), 22050u);
    EXPECT_TRUE(fs::exists(source));
}

TEST(Converter, FailureIsLoggedAndLeavesNoResFile) {
    dbtest::TempFolder temp;
    dbtest::LogCapture log(temp.path());
    struct Case {
        const char* name;
        std::string content;  // empty: no file at all
    };
    // The sources are a text file, a missing file, a header cut short, and a ".res" source whose
    // result path would be the source itself. Each case logs exactly the same single line.
    const Case cases[] = {{"text.wav", "this is not a sound file"},
                          {"missing.wav", ""},
                          {"truncated.wav", "RIFF\x24\0\0\0WAVEfmt "},
                          {"announcement.res", "RIFF"}};  // would overwrite itself
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = temp.sub(c.name);
        if (!c.content.empty()) std::ofstream(source, std::ios::binary) << c.content;
        TConverter converter(source, &log.logger());
        EXPECT_FALSE(converter.Convert());
        EXPECT_TRUE(converter.resultPath().empty());
        EXPECT_EQ(log.take(),
                  std::vector<std::string>{"E* TS/Uyarı Anonsu için dosya değiştirmede bir hata oluştu"});
        // For a ".res" source the derived result path is the source itself, so the no-result check
        // applies only to ".wav" names.
        if (std::string(c.name).ends_with(".wav")) {
            EXPECT_FALSE(fs::exists(TConverter::withExtension(source, ".res")));
        }
        EXPECT_EQ(fs::exists(source), !c.content.empty());
    }
}

TEST(Converter, TrimFailureIsLogged) {
    // The source disappears between conversion and trimming only in races; a source folder that refuses
    // the ".tmp" file shows the same path: the header-bearing output is not taken for a result.
    dbtest::TempFolder temp;
    dbtest::LogCapture log(temp.path());
    const std::string source = temp.sub("Karsilama.wav");
    ASSERT_TRUE(
        test::writeSoundFile(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, tone(22050, 1, 0.1)));
    // A folder already at the ".tmp" path makes the working file impossible to create, so the trim
    // step fails and no ".res" appears.
    fs::create_directories(temp.sub("Karsilama.tmp") + "/blocked");
    TConverter converter(source, &log.logger());
    EXPECT_FALSE(converter.Convert());
    EXPECT_TRUE(converter.resultPath().empty());
    EXPECT_EQ(log.take(), std::vector<std::string>{"E* Error On TrimHeader"});
    EXPECT_FALSE(fs::exists(temp.sub("Karsilama.res")));
}

}  // namespace
}  // namespace kovan
