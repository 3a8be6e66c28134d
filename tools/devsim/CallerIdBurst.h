#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kovan::devsim {

// The caller-ID signal an exchange sends on the line, as the device would hear it: made by
// spandsp's ADSI transmitter at 8000 Hz (ETSI CLIP over V.23 FSK, or DTMF CLIP "A<number>C"),
// resampled to 22050 Hz and A-law encoded, with a short silence on both sides.
class CallerIdBurst {
public:
    enum class Kind { Fsk, Dtmf };

    static constexpr double kToneRate = 8000;

    // nullopt for digits the transmitter refuses.
    static std::optional<std::vector<std::uint8_t>> make(Kind kind, std::string_view digits);
    // The same at 8000 Hz, linear.
    static std::optional<std::vector<std::int16_t>> make8k(Kind kind, std::string_view digits);
};

}  // namespace kovan::devsim
