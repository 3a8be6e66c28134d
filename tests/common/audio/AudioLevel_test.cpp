/*
 * Checks that a block's audio level is its loudest sample magnitude divided by 322, capped at 100.
 * It also checks that the A-law variant gives the same level as expanding the codes first.
 */
#include "common/audio/AudioLevel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/audio/ALaw.h"

namespace kovan::audio {
namespace {

struct LevelCase {
    std::string name;
    std::vector<std::int16_t> samples;
    int level;
};

// Lets gtest print a case by its name.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioLevelCases : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AudioLevelCases, LoudestSampleOver322) {
    const auto& c = GetParam();
    EXPECT_EQ(AudioLevel::ofBlock(c.samples), c.level);
}

// 321 gives 0 and 322 gives 1; 32256/322 ≈ 100.2 and 32768/322 ≈ 101.8 both give 100; 16100/322 =
// 50.
INSTANTIATE_TEST_SUITE_P(
    Blocks, AudioLevelCases,
    ::testing::Values(LevelCase{"Empty", {}, 0}, LevelCase{"Silence", std::vector<std::int16_t>(640, 0), 0},
                      LevelCase{"JustBelowOneStep", {321, -321}, 0}, LevelCase{"OneStep", {0, 322}, 1},
                      LevelCase{"FullScaleALawPositive", {32256}, 100},
                      LevelCase{"FullScaleALawNegative", {-32256}, 100},
                      LevelCase{"PcmMinimumIsCapped", {-32768}, 100},
                      // A block that starts at a zero crossing is as loud as its loudest sample.
                      LevelCase{"LoudSampleLaterInBlock", {0, 10, -16100, 200}, 50}),
    [](const auto& info) { return info.param.name; });

TEST(AudioLevel, ALawBlockGivesTheLevelOfItsExpansion) {
    std::vector<std::uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) {
        const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(c)};
        const std::vector<std::int16_t> linear{ALaw::expand(static_cast<std::uint8_t>(c))};
        EXPECT_EQ(AudioLevel::ofALawBlock(one), AudioLevel::ofBlock(linear)) << "code " << c;
    }
    // The loudest of two codes, whichever order, sign and segment they have.
    for (int a = 0; a < 256; ++a) {
        // There are 65536 pairs; ASSERT stops at the first mismatch instead of reporting
        // thousands.
        for (int b = 0; b < 256; ++b) {
            const std::vector<std::uint8_t> two{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
            const std::vector<std::int16_t> linear{ALaw::expand(two[0]), ALaw::expand(two[1])};
            ASSERT_EQ(AudioLevel::ofALawBlock(two), AudioLevel::ofBlock(linear)) << "codes " << a << ", " << b;
        }
    }
    EXPECT_EQ(AudioLevel::ofALawBlock({}), 0);
    // Each of the 640 silence codes expands to 8, and 8/322 gives level 0.
    const std::vector<std::uint8_t> silence(640, ALaw::kSilence);
    EXPECT_EQ(AudioLevel::ofALawBlock(silence), 0);
    std::vector<std::uint8_t> withPeak = silence;
    // One full-scale code at index 600 lifts the whole block to 100.
    withPeak[600] = ALaw::compress(-32256);
    EXPECT_EQ(AudioLevel::ofALawBlock(withPeak), 100);
}

}  // namespace
}  // namespace kovan::audio
