#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kovan::devsim {

// The caller-ID signal an exchange sends on the line, as the device would hear it: made by
// spandsp's ADSI transmitter at 8000 Hz (ETSI CLIP over V.23 FSK, Bell 202 CLASS, or DTMF CLIP
// "A<number>C"), brought to the asked level, resampled to 22050 Hz and A-law encoded, with a
// short silence on both sides.
class CallerIdBurst {
public:
    enum class Kind { Fsk, Bell, Dtmf };

    static constexpr double kToneRate = 8000;

    // level: dBFS of the signal while it sounds (a full-scale sine is 0 dBFS; for DTMF the two
    // tones together); none = the transmitter's own level. nullopt for digits the transmitter refuses.
    static std::optional<std::vector<std::uint8_t>> make(Kind kind, std::string_view digits,
                                                         std::optional<double> level = std::nullopt);
    // The same at 8000 Hz, linear.
    static std::optional<std::vector<std::int16_t>> make8k(Kind kind, std::string_view digits,
                                                           std::optional<double> level = std::nullopt);
};

}  // namespace kovan::devsim
