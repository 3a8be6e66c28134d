/*
 * Validates ids and file names that a peer sends, and masks control characters in text bound for
 * logs. All three functions are pure.
 */
#include "common/text/ClientInput.h"

#include <limits>

namespace kovan {

std::optional<std::int32_t> parseClientId(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // At most 10 digits in an int64 cannot overflow before the range check. So "-2147483648"
    // passes and "2147483648" fails.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    // Any ".." is refused, so a name like "a..b" fails as well as the parent-folder name.
    if (name.find("..") != std::string_view::npos) return false;
    if (name == ".") return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string printableText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass unchanged, so multi-byte UTF-8 characters survive.
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace kovan
