#pragma once

// The constants of the password scrambler's generator. They are part of the stored-data format: a stored
// SMTP password reads back only with the keys it was scrambled with. An installation sets its own in
// Kovan.INI, section [Security], keys ScrambleSeed, ScrambleMultiplier and ScrambleAddend (decimal, or
// hexadecimal after "0x", 32 bits); a missing or bad key keeps the built-in value.

#include <cstdint>

namespace kovan {

class IniFile;

struct ScramblerKeys {
    static constexpr const char* kSection = "Security";
    static constexpr const char* kSeedKey = "ScrambleSeed";
    static constexpr const char* kMultiplierKey = "ScrambleMultiplier";
    static constexpr const char* kAddendKey = "ScrambleAddend";

    static constexpr std::uint32_t kDefaultSeed = 0x4B6F7661U;        // "Kova"
    static constexpr std::uint32_t kDefaultMultiplier = 0x0019660DU;  // an odd full-period LCG multiplier
    static constexpr std::uint32_t kDefaultAddend = 0x3C6EF35FU;

    std::uint32_t seed = kDefaultSeed;
    std::uint32_t multiplier = kDefaultMultiplier;
    std::uint32_t addend = kDefaultAddend;

    static ScramblerKeys fromIni(const IniFile& ini);

    bool operator==(const ScramblerKeys&) const = default;
};

}  // namespace kovan
