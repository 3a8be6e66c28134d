/*
 * Checks the A-law codec against spandsp: expansion of all 256 codes, compression of every 16-bit
 * value, and compress after expand giving each code back. It also measures a sine tone's
 * signal-to-noise ratio and checks in-place expansion of bytes stored at the start of a sample
 * block.
 */
#include "common/audio/ALaw.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/AudioSignals.h"

namespace kovan::audio {
namespace {

TEST(ALaw, ExpansionMatchesSpandspForEveryCode) {
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(ALaw::expand(static_cast<std::uint8_t>(code)),
                  alaw_to_linear(static_cast<std::uint8_t>(code)))
            << "code " << code;
    const auto& t = ALaw::table();
    // ±32256 is the largest magnitude any A-law code expands to.
    EXPECT_EQ(*std::min_element(t.begin(), t.end()), -32256);
    EXPECT_EQ(*std::max_element(t.begin(), t.end()), 32256);
    EXPECT_EQ(ALaw::expand(ALaw::kSilence), 8);
}

TEST(ALaw, CompressionMatchesSpandspForEveryLinearValue) {
    for (int v = -32768; v <= 32767; ++v)
        ASSERT_EQ(ALaw::compress(static_cast<std::int16_t>(v)), linear_to_alaw(v)) << "value " << v;
}

TEST(ALaw, CompressOfExpandGivesBackEveryCode) {
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        EXPECT_EQ(ALaw::compress(ALaw::expand(c)), c) << "code " << code;
    }
}

TEST(ALaw, ToneThroughCompressAndExpandKeepsG711Quality) {
    const auto tone = test::sineWave(1000, 22050, 22050, 10000);
    std::vector<std::uint8_t> codes(tone.size());
    std::vector<std::int16_t> back(tone.size());
    ALaw::compress(tone, codes);
    ALaw::expand(codes, back);
    // A-law keeps about 38 dB over most of its range.
    EXPECT_GT(test::alignedSnr(tone, back, 0, 0).snrDb, 33.0);
}

// The ring hands the channel a block whose storage holds `count` A-law bytes at its start.
class ALawInPlace : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ALawInPlace, MatchesSampleBySampleExpansion) {
    const std::size_t count = GetParam();
    std::array<std::int16_t, 640> block{};
    // 0x1234 marks every sample, so the check below sees any write past count.
    block.fill(0x1234);
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    std::vector<std::uint8_t> codes(count);
    // 37 is odd, so (i*37+11) mod 256 visits all 256 codes in 256 steps: 11, 48, 85, ...
    for (std::size_t i = 0; i < count; ++i) codes[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    std::copy(codes.begin(), codes.end(), bytes);

    ALaw::expandInPlace(block, count);

    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(block[i], ALaw::expand(codes[i])) << "sample " << i;
    // Storage past the expanded samples is left alone.
    for (std::size_t i = count; i < block.size(); ++i) ASSERT_EQ(block[i], 0x1234) << "sample " << i;
}

// 0 and 640 are the empty and the full block; 319 is an odd count that ends mid-block.
INSTANTIATE_TEST_SUITE_P(Counts, ALawInPlace, ::testing::Values(0, 1, 2, 16, 319, 640));

}  // namespace
}  // namespace kovan::audio
