/*
 * Checks the conversion between signed 16-bit linear samples and unsigned 8-bit PCM. fromLinear
 * maps steps of 256 around a centre of 128, rounding halves up and clamping at 0 and 255, and
 * toLinear maps back so that a round trip stays near the input.
 */
#include "common/audio/UnsignedPcm8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kovan::audio {
namespace {

struct Pcm8Case {
    std::int16_t linear;
    std::uint8_t sample;
};

void PrintTo(const Pcm8Case& c, std::ostream* os) {
    *os << c.linear << " -> " << int{c.sample};
}

class UnsignedPcm8Cases : public ::testing::TestWithParam<Pcm8Case> {};

TEST_P(UnsignedPcm8Cases, RoundsToTheNearestStepAndSaturates) {
    EXPECT_EQ(UnsignedPcm8::fromLinear(GetParam().linear), GetParam().sample);
}

// For example, 128 is exactly half a step and goes up to 129, while -129 is just past half a step
// down and goes to 127. 32767 would round past 255, so it clamps.
INSTANTIATE_TEST_SUITE_P(Values, UnsignedPcm8Cases,
                         ::testing::Values(Pcm8Case{-32768, 0}, Pcm8Case{-129, 127}, Pcm8Case{-128, 128},
                                           Pcm8Case{0, 128}, Pcm8Case{127, 128}, Pcm8Case{128, 129},
                                           Pcm8Case{32639, 255}, Pcm8Case{32767, 255}));

TEST(UnsignedPcm8, BackAndForthStaysWithinHalfAStep) {
    for (int v = -32768; v <= 32767; ++v) {
        const auto back = UnsignedPcm8::toLinear(UnsignedPcm8::fromLinear(static_cast<std::int16_t>(v)));
        // The top step saturates at 32512, 255 below full scale.
        ASSERT_LE(std::abs(back - v), v > 32512 ? 255 : 128) << "value " << v;
    }
    // Every 8-bit value must survive the trip to linear and back unchanged.
    for (int s = 0; s < 256; ++s)
        EXPECT_EQ(UnsignedPcm8::fromLinear(UnsignedPcm8::toLinear(static_cast<std::uint8_t>(s))), s);

    const std::vector<std::int16_t> in{-32768, 0, 32767};
    std::vector<std::uint8_t> out(3);
    UnsignedPcm8::fromLinear(in, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 128, 255}));
}

}  // namespace
}  // namespace kovan::audio
