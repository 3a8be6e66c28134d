/*
 * Reads the three scrambler constants from their INI section. Each constant falls back on its own
 * built-in value on its own.
 */
#include "common/security/ScramblerKeys.h"

#include "common/platform/IniFile.h"

#include <charconv>
#include <string>
#include <string_view>

namespace kovan {

namespace {

// "0x1F" is read as hexadecimal 31 and "31" as decimal. An empty text, a sign, a value past 32
// bits such as "4294967296" or trailing characters all keep the default.
std::uint32_t readKey(const IniFile& ini, const char* key, std::uint32_t def) {
    const std::string text = ini.readString(ScramblerKeys::kSection, key, "");
    std::string_view digits(text);
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return def;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return def;
    return value;
}

}  // namespace

ScramblerKeys ScramblerKeys::fromIni(const IniFile& ini) {
    ScramblerKeys keys;
    keys.seed = readKey(ini, kSeedKey, kDefaultSeed);
    keys.multiplier = readKey(ini, kMultiplierKey, kDefaultMultiplier);
    keys.addend = readKey(ini, kAddendKey, kDefaultAddend);
    return keys;
}

}  // namespace kovan
