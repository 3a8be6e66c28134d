/*
 * Maps signed 16-bit samples to unsigned 8-bit by moving zero to 128 with rounding, and back by
 * scaling each step to 256.
 */
#include "common/audio/UnsignedPcm8.h"

#include <algorithm>

namespace kovan::audio {

std::uint8_t UnsignedPcm8::fromLinear(std::int16_t linear) {
    // For example, 32767 gives 65663 >> 8 = 256, which is clamped to 255, and -32768 gives 0.
    const int rounded = (static_cast<int>(linear) + 32768 + 128) >> 8;  // 0..256
    return static_cast<std::uint8_t>(std::min(rounded, 255));
}

std::int16_t UnsignedPcm8::toLinear(std::uint8_t sample) {
    return static_cast<std::int16_t>((static_cast<int>(sample) - 128) * 256);
}

void UnsignedPcm8::fromLinear(std::span<const std::int16_t> in, std::span<std::uint8_t> out) {
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = fromLinear(in[i]);
}

}  // namespace kovan::audio
