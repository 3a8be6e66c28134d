#pragma once
// Small text and value helpers shared by both programs. Dates are "yyyy/mm/dd" and times "hh:nn:ss"
// whatever the locale, so that both sort correctly as text.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kovan {

struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const DateParts&) const = default;
};

std::string dateToText(int year, int month, int day);
std::string dateToText(const std::tm& local);
// Year from characters 1–4, month 6–7, day 8–10 of a "yyyy/mm/dd" text; nullopt for anything else
// (including dates that do not exist).
std::optional<DateParts> textToDate(std::string_view text);
// As textToDate, but throws std::invalid_argument("Invalid date string.") on failure.
DateParts textToDateOrThrow(std::string_view text);

std::string timeToText(int hours, int minutes, int seconds);
std::string timeToText(const std::tm& local);
// Seconds as "hh:nn:ss"; hours grow past two digits for very long durations, negatives give "00:00:00".
std::string secondsToTimeText(int64_t seconds);
// "h:m:s" → h·3600 + m·60 + s; unreadable parts count as 0.
int64_t timeTextToSeconds(std::string_view text);

inline std::string boolToText(bool b) { return b ? "true" : "false"; }
inline std::string boolToDigit(bool b) { return b ? "1" : "0"; }
// False for "0" and "false" in any letter case, true for anything else (database booleans).
bool textToBool(std::string_view text);
inline bool intToBool(int64_t v) { return v == 1; }

std::string paddedNumber(int64_t value, int width);
// Base-2 digits, most significant first, at least 8 digits.
std::string numberToBitText(uint32_t value);

std::string textBefore(std::string_view text, std::string_view separator);
std::string textAfter(std::string_view text, std::string_view separator);
// Split at the first occurrence; when absent: (whole text, empty).
std::pair<std::string, std::string> splitText(std::string_view text, std::string_view separator);
// The part after the last occurrence of ch; empty when ch is the last character; the whole text when absent.
std::string textAfterLast(std::string_view text, char ch);

inline const std::string& chooseText(bool condition, const std::string& a, const std::string& b) {
    return condition ? a : b;
}
inline int64_t chooseInt(bool condition, int64_t a, int64_t b) { return condition ? a : b; }

// "major.minor" and "release.build" of this program's version.
std::string versionText();
std::string releaseText();

// The digits text of a line state without its markers ("-", "+", "X", "Y", "Z", "T", "t").
std::string plainDigits(std::string_view text);

// Recursive copy of a folder into a destination folder (created when missing); true on success.
bool copyFolder(const std::string& source, const std::string& destination);

// True when the address is NOT acceptable (blank, brackets, parentheses, ':', Turkish/German letters,
// missing or misplaced '@', a second '@', or a domain shorter than 2, without '.', or starting/ending '.').
bool isBadEmailAddress(std::string_view address);

// A time typed in an "hh:nn:ss" mask with blanks for untyped positions: empty parts become "00"; a part
// typed only in its first position gets "0" after it, one typed only in its second gets "0" before it.
std::string normalizeTimeText(std::string_view masked);

std::string trim(std::string_view text);
std::string upperAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace kovan
