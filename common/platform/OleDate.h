#pragma once

// OLE Automation dates, the date-time form of the stored records and protocol items: days since
// 1899-12-30 00:00 as a double, the fraction being the time of day, always in local time. Before the epoch
// the whole part counts days back while the fraction still counts forward from midnight: -1.25 is
// 1899-12-29 06:00, and -0.5 is the same instant as 0.5.
//
// Valid dates run from 0100-01-01 to 9999-12-31; a NaN, an infinity or anything outside that range is
// read as 0 (1899-12-30 00:00). Times are kept to the millisecond. Local times that the clock skips
// (the hour lost when summer time starts) move forward as mktime moves them; a local time that occurs
// twice (the hour repeated in autumn) maps to one of its two instants.

#include <chrono>

namespace kovan {

struct OleDateParts {
    int year = 1899;
    int month = 12;  // 1..12
    int day = 30;    // 1..31
    int hour = 0;    // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    bool operator==(const OleDateParts&) const = default;
};

bool isValidOleDate(double value);

// Calendar arithmetic only, no time zone. Parts out of range (13th month, 31 April, year 10000) give 0.
double makeOleDate(const OleDateParts& parts);
OleDateParts splitOleDate(double value);

// An instant as the local date and time it shows here, and back.
double toOleDate(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point fromOleDate(double value);

}  // namespace kovan
