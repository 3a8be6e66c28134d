#pragma once

#include <cstdint>
#include <span>

// The device playback format's samples: unsigned 8-bit PCM, 128 being silence. Conversion from 16 bits
// rounds to the nearest step and saturates at 255. Stateless.
namespace kovan::audio {

class UnsignedPcm8 {
public:
    static std::uint8_t fromLinear(std::int16_t linear);
    static std::int16_t toLinear(std::uint8_t sample);

    // `out` must hold in.size() values; extra input is ignored when it does not.
    static void fromLinear(std::span<const std::int16_t> in, std::span<std::uint8_t> out);
};

}  // namespace kovan::audio
