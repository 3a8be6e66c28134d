/*
 * Converts between OLE date doubles, calendar parts and system_clock instants. makeOleDate and
 * splitOleDate do calendar arithmetic only, on std::chrono day counts from 1899-12-30, and keep
 * the sign convention in which the fraction always counts forward from midnight. toOleDate reads
 * an instant through localtime_r into parts and passes them to makeOleDate; fromOleDate goes back
 * through splitOleDate and mktime. Invalid or unrepresentable input becomes date 0, and for
 * fromOleDate finally the clock's zero point.
 */
#include "common/platform/OleDate.h"

#include <cmath>
#include <ctime>
#include <optional>

namespace kovan {

namespace {

using namespace std::chrono;

constexpr double kMinDate = -657435.0;  // exclusive: 0100-01-01 is -657434 and its times lie beyond it
constexpr double kMaxDate = 2958466.0;  // exclusive: 10000-01-01
constexpr long kLastDay = 2958465;      // 9999-12-31
constexpr long long kMsPerDay = 86400000;
constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};

bool validParts(const OleDateParts& p) {
    if (p.year < 100 || p.year > 9999) return false;
    // These range checks come first so the unsigned conversions below never receive a negative
    // value.
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31) return false;
    const year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month)},
                              day{static_cast<unsigned>(p.day)}};
    // year_month_day::ok rejects days past the month's end, such as 31 April or 29 February in a
    // non-leap year.
    return date.ok() && p.hour >= 0 && p.hour < 24 && p.minute >= 0 && p.minute < 60 && p.second >= 0 &&
           p.second < 60 && p.millisecond >= 0 && p.millisecond < 1000;
}

// The local instant of a wall-clock reading, or nothing when it cannot be represented.
std::optional<system_clock::time_point> localInstant(const OleDateParts& p) {
    std::tm local{};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // A tm_isdst of -1 lets mktime decide whether summer time applies to this reading.
    local.tm_isdst = -1;
    local.tm_wday = -1;  // mktime returns -1 for a real instant too; a changed weekday tells success
    const std::time_t t = std::mktime(&local);
    if (local.tm_wday < 0) return std::nullopt;
    // system_clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
    constexpr auto kLimit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    // A time_t outside this range would overflow when converted to nanoseconds, so it counts as
    // unrepresentable.
    if (t > kLimit || t < -kLimit) return std::nullopt;
    return system_clock::time_point{} + duration_cast<system_clock::duration>(seconds{t}) +
           duration_cast<system_clock::duration>(milliseconds{p.millisecond});
}

}  // namespace

bool isValidOleDate(double value) {
    return std::isfinite(value) && value > kMinDate && value < kMaxDate;
}

double makeOleDate(const OleDateParts& p) {
    if (!validParts(p)) return 0.0;
    const sys_days date{year{p.year} / month{static_cast<unsigned>(p.month)} /
                        day{static_cast<unsigned>(p.day)}};
    // The day count is negative before the epoch: 1899-12-29 gives -1.
    const double days = static_cast<double>((date - kEpoch).count());
    const long long ms = ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    // Before the epoch the fraction is subtracted, so 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

OleDateParts splitOleDate(double value) {
    if (!isValidOleDate(value)) value = 0.0;
    // trunc rounds toward zero, so -1.25 splits into day -1 and fraction 0.25, and -0.5 into day 0
    // and 0.5, the same reading as 0.5.
    const double whole = std::trunc(value);
    long dayNumber = static_cast<long>(whole);
    long long ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {  // rounded up to the next midnight
        // 0.9999999999 rounds to 86400000 ms and becomes day 1 at 00:00; 9999-12-31 has no next
        // day, so its time is held at 23:59:59.999 instead.
        if (dayNumber < kLastDay) {
            ++dayNumber;
            ms = 0;
        } else {
            ms = kMsPerDay - 1;
        }
    }
    const year_month_day date{kEpoch + days{dayNumber}};
    OleDateParts p;
    p.year = static_cast<int>(date.year());
    p.month = static_cast<int>(static_cast<unsigned>(date.month()));
    p.day = static_cast<int>(static_cast<unsigned>(date.day()));
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.hour = static_cast<int>(ms / 3600000);
    return p;
}

double toOleDate(system_clock::time_point time) {
    // floor, unlike truncation, keeps the millisecond part within 0..999 before 1970: -0.5 s gives
    // inSeconds -1 s and 500 ms.
    const auto inMs = floor<milliseconds>(time);
    const auto inSeconds = floor<seconds>(inMs);
    const std::time_t t = static_cast<std::time_t>(inSeconds.time_since_epoch().count());
    std::tm local{};
    // When localtime_r fails, the result is date 0.
    if (!localtime_r(&t, &local)) return 0.0;
    OleDateParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as its minute's last
    p.millisecond = static_cast<int>((inMs - inSeconds).count());
    return makeOleDate(p);
}

system_clock::time_point fromOleDate(double value) {
    // An unrepresentable local time falls back to 1899-12-30 00:00 local time, and if even that
    // fails, to the clock's zero point.
    if (auto instant = localInstant(splitOleDate(value))) return *instant;
    if (auto epoch = localInstant(OleDateParts{})) return *epoch;
    return system_clock::time_point{};
}

}  // namespace kovan
