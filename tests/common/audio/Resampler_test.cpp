/*
 * Tests Resampler, which converts a 16-bit sample stream from one rate to another and passes the
 * results to a callback. process() takes chunks of any size. flush() releases what is held and
 * lets a new stream give the same output as the first. Invalid rates leave valid() false, set
 * errorText() and never call the handler. Output is checked for frequency and length and, after a
 * round trip, for signal-to-noise ratio.
 */
#include "common/audio/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/AudioSignals.h"

namespace kovan::audio {
namespace {

// Feeds the input in pieces of `piece`, clamping the last one, then flushes so that held samples
// come out.
std::vector<std::int16_t> resample(double from, double to, std::span<const std::int16_t> in,
                                   std::size_t piece) {
    std::vector<std::int16_t> out;
    Resampler r(from, to,
                [&](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); });
    EXPECT_TRUE(r.valid()) << r.errorText();
    for (std::size_t at = 0; at < in.size(); at += piece)
        r.process(in.subspan(at, std::min(piece, in.size() - at)));
    r.flush();
    return out;
}

TEST(Resampler, UpAndDownAgainKeepsATone) {
    const auto tone = test::sineWave(1000, 8000, 16000, 12000);
    const auto up = resample(8000, 22050, tone, 640);
    // Two seconds at 8000 Hz should become about 16000 × 22050 / 8000 = 44100 samples.
    EXPECT_NEAR(static_cast<double>(up.size()), 16000 * 22050.0 / 8000, 3);
    // Measures a window away from both ends of the output.
    EXPECT_NEAR(test::toneFrequency(std::span(up).subspan(2000, 40000), 22050), 1000.0, 0.5);

    const auto down = resample(22050, 8000, up, 1024);
    EXPECT_NEAR(static_cast<double>(down.size()), 16000, 3);
    EXPECT_NEAR(test::toneFrequency(std::span(down).subspan(1000, 14000), 8000), 1000.0, 0.5);
    // Up and back down must leave the tone above 45 dB once it is aligned for the lag.
    const auto aligned = test::alignedSnr(tone, down, 50, 500);
    EXPECT_GT(aligned.snrDb, 45.0) << "lag " << aligned.lag;
}

struct RateCase {
    double from;
    double to;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.from << " to " << c.to;
}

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, GivesTheRightNumberOfSamplesWhateverTheChunks) {
    const auto [from, to] = GetParam();
    // 1.5 seconds of input at the source rate.
    const auto in = test::sineWave(300, from, static_cast<std::size_t>(from * 1.5), 9000);
    const auto whole = resample(from, to, in, in.size());
    EXPECT_NEAR(static_cast<double>(whole.size()), static_cast<double>(in.size()) * to / from, 3);
    // Single samples and odd chunks of 333 must give exactly the samples of one whole call.
    EXPECT_EQ(resample(from, to, in, 1), whole);
    EXPECT_EQ(resample(from, to, in, 333), whole);
    // Uses the middle 80% of the output, skipping the first and last tenth.
    EXPECT_NEAR(test::toneFrequency(std::span(whole).subspan(whole.size() / 10, whole.size() * 8 / 10), to),
                300.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ResamplerRates,
                         ::testing::Values(RateCase{8000, 22050}, RateCase{22050, 8000},
                                           RateCase{44100, 22050}, RateCase{11025, 22050},
                                           RateCase{48000, 22050}, RateCase{16000, 22050}),
                         [](const auto& info) {
                             // Gives test names such as 8000To22050.
                             return std::to_string(static_cast<int>(info.param.from)) + "To" +
                                    std::to_string(static_cast<int>(info.param.to));
                         });

TEST(Resampler, EqualRatesPassSamplesThroughUntouched) {
    const auto in = test::noise(5000, 30000);
    // With equal rates the output must equal the input sample for sample.
    EXPECT_EQ(resample(22050, 22050, in, 321), in);
}

TEST(Resampler, AfterFlushASecondStreamComesOutLikeTheFirst) {
    const auto in = test::sineWave(700, 11025, 11025, 10000);
    std::vector<std::int16_t> out;
    Resampler r(11025, 22050,
                [&](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); });
    r.process(in);
    r.flush();
    const auto first = out;
    out.clear();
    r.process(in);
    r.flush();
    // flush() leaves no state behind, so the same input gives the same output again.
    EXPECT_EQ(out, first);
}

TEST(Resampler, ImpossibleRatesAreRefusedHarmlessly) {
    // Zero, negative and NaN rates.
    for (auto [from, to] : {std::pair{0.0, 8000.0}, {8000.0, -1.0}, {std::nan(""), 8000.0}}) {
        int calls = 0;
        Resampler r(from, to, [&](std::span<const std::int16_t>) { ++calls; });
        EXPECT_FALSE(r.valid());
        EXPECT_FALSE(r.errorText().empty());
        r.process(test::noise(100, 100));
        r.flush();
        // process() and flush() on a refused resampler never call the handler.
        EXPECT_EQ(calls, 0);
    }
}

}  // namespace
}  // namespace kovan::audio
