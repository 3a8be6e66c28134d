/*
 * Converts dates, times, numbers, booleans and version strings to and from fixed text forms. It
 * also offers separator splitting, a recursive folder copy, an e-mail address check and a few
 * ASCII case and blank helpers. The date and time readers are strict about which digits form each
 * part. Most other readers fall back to a default or an empty result instead of failing.
 */
#include "common/text/Utils.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/text/TItemParser.h"

#ifndef KOVAN_VERSION
// Without a build-supplied version, versionText gives "0.0" and releaseText gives "0.0".
#define KOVAN_VERSION "0.0.0"
#endif

namespace kovan {
namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; textToDate checks this before calling.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Strict unsigned decimal of exactly the given characters.
std::optional<int> digitsValue(std::string_view s) {
    // Accepts no sign or blank, and the parts are at most four digits, so v cannot overflow.
    if (s.empty()) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

std::string dateToText(int year, int month, int day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year, month, day);
    return buf;
}

std::string dateToText(const std::tm& local) {
    return dateToText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::optional<DateParts> textToDate(std::string_view text) {
    // The characters at positions 4 and 7 are not checked, so "2024-01-05" is also read. Anything
    // after the tenth character is ignored. "2023/02/29" fails because February 2023 has 28 days.
    if (text.size() < 10) return std::nullopt;
    auto y = digitsValue(text.substr(0, 4));
    auto m = digitsValue(text.substr(5, 2));
    auto d = digitsValue(text.substr(8, 2));
    if (!y || !m || !d || *y < 1 || *m < 1 || *m > 12 || *d < 1 || *d > daysInMonth(*y, *m)) return std::nullopt;
    return DateParts{*y, *m, *d};
}

DateParts textToDateOrThrow(std::string_view text) {
    auto d = textToDate(text);
    if (!d) throw std::invalid_argument("Invalid date string.");
    return *d;
}

std::string timeToText(int hours, int minutes, int seconds) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hours, minutes, seconds);
    return buf;
}

std::string timeToText(const std::tm& local) { return timeToText(local.tm_hour, local.tm_min, local.tm_sec); }

std::string secondsToTimeText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    // 3725 gives "01:02:05", and 360000 gives "100:00:00".
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

int64_t timeTextToSeconds(std::string_view text) {
    int64_t parts[3] = {0, 0, 0};
    // Missing parts stay 0, and anything after a third colon is ignored. "1:2" gives 1·3600 + 2·60
    // + 0 = 3720.
    for (int i = 0; i < 3; ++i) {
        const size_t colon = text.find(':');
        const std::string_view piece = text.substr(0, colon);
        parts[i] = textToIntDef(piece, 0);
        if (colon == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(colon + 1);
        }
    }
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// This is looser than itemTextToBool: "yes" or an empty text count as true here.
bool textToBool(std::string_view text) { return !(text == "0" || equalsIgnoreCase(text, "false")); }

std::string paddedNumber(int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    const bool negative = value < 0;
    // The sign takes one place of the width: paddedNumber(-5, 4) gives pad 2 and "-005". A width
    // smaller than the digits pads nothing.
    const int pad = width - static_cast<int>(digits.size()) - (negative ? 1 : 0);
    if (pad > 0) digits.insert(0, static_cast<size_t>(pad), '0');
    return negative ? "-" + digits : digits;
}

std::string numberToBitText(uint32_t value) {
    std::string bits;
    // The do-while makes 0 give "0", which is then padded to "00000000". 5 gives "101", then
    // "00000101".
    do {
        bits.insert(bits.begin(), static_cast<char>('0' + (value & 1)));
        value >>= 1;
    } while (value != 0);
    if (bits.size() < 8) bits.insert(0, 8 - bits.size(), '0');
    return bits;
}

std::string textBefore(std::string_view text, std::string_view separator) {
    const size_t p = text.find(separator);
    // Unlike splitText, an absent separator gives an empty text rather than the whole input.
    return p == std::string_view::npos ? std::string() : std::string(text.substr(0, p));
}

std::string textAfter(std::string_view text, std::string_view separator) {
    const size_t p = text.find(separator);
    return p == std::string_view::npos ? std::string() : std::string(text.substr(p + separator.size()));
}

std::pair<std::string, std::string> splitText(std::string_view text, std::string_view separator) {
    const size_t p = text.find(separator);
    if (p == std::string_view::npos) return {std::string(text), std::string()};
    return {std::string(text.substr(0, p)), std::string(text.substr(p + separator.size()))};
}

std::string textAfterLast(std::string_view text, char ch) {
    const size_t p = text.rfind(ch);
    if (p == std::string_view::npos) return std::string(text);
    return std::string(text.substr(p + 1));
}

std::string versionText() {
    const std::string v = KOVAN_VERSION;
    // "major.minor.release[.build]"
    const auto [major, rest] = splitText(v, ".");
    const auto [minor, rest2] = splitText(rest, ".");
    return major + "." + (minor.empty() ? "0" : minor);
}

std::string releaseText() {
    const std::string v = KOVAN_VERSION;
    const std::string rest = textAfter(textAfter(v, "."), ".");
    const auto [release, build] = splitText(rest, ".");
    return (release.empty() ? "0" : release) + "." + (build.empty() ? "0" : build);
}

std::string plainDigits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // These markers are removed wherever they occur, not only at the ends.
            case '-': case '+': case 'X': case 'Y': case 'Z': case 'T': case 't': break;
            default: out += c;
        }
    }
    return out;
}

bool copyFolder(const std::string& source, const std::string& destination) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Every call uses the error_code overloads, so failures come back as false instead of
    // exceptions.
    if (!fs::is_directory(source, ec)) return false;
    // An already existing destination leaves ec clear, so copying into it proceeds.
    fs::create_directories(destination, ec);
    if (ec) return false;
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool isBadEmailAddress(std::string_view address) {
    static const std::string_view forbidden[] = {" ", "[", "]", "(", ")", ":", "ä", "ö", "ü", "ß",
                                                 "ğ", "ş", "ç", "İ", "ı"};
    for (auto f : forbidden)
        if (address.find(f) != std::string_view::npos) return true;
    const size_t at = address.find('@');
    // Refuses a missing '@', one at the first position, or one at the last.
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return true;
    if (address.find('@', at + 1) != std::string_view::npos) return true;
    const std::string_view domain = address.substr(at + 1);
    if (domain.size() < 2 || domain.find('.') == std::string_view::npos) return true;
    return domain.front() == '.' || domain.back() == '.';
}

std::string normalizeTimeText(std::string_view masked) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        const size_t colon = masked.find(':');
        std::string_view part = masked.substr(0, colon);
        masked = colon == std::string_view::npos ? std::string_view() : masked.substr(colon + 1);
        // Missing parts read as blanks. Only the first two characters of a part are used, so "1 :
        // 5:" gives "10:05:00".
        const char first = part.size() > 0 ? part[0] : ' ';
        const char second = part.size() > 1 ? part[1] : ' ';
        std::string p;
        if (first == ' ' && second == ' ') p = "00";
        else if (second == ' ') p = std::string(1, first) + "0";
        else if (first == ' ') p = std::string("0") + second;
        else p = std::string{first, second};
        if (i > 0) out += ':';
        out += p;
    }
    return out;
}

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string upperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Texts of different lengths never match, and two empty texts always do.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace kovan
