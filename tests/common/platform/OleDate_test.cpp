/*
 * Tests conversion between OLE automation dates, doubles counting days from 1899-12-30 midnight
 * with the fraction as time of day, and calendar parts or system_clock instants. makeOleDate and
 * splitOleDate go from parts to a value and back, isValidOleDate bounds the range, and toOleDate
 * and fromOleDate pass through the local time zone, which the fixture sets from POSIX TZ rules.
 * Bad values and impossible parts fall back to 0 or to the instant fromOleDate gives for 0.
 */
#include "common/platform/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

using namespace kovan;
using namespace std::chrono;

namespace {

// One millisecond as a fraction of a day, 1/86,400,000.
constexpr double kOneMs = 1.0 / 86400000.0;

// For example dayFraction(9, 5) is 32,700,000 ms over 86,400,000, about 0.378472, the 09:05 part
// of several values below.
double dayFraction(int h, int m, int s = 0, int ms = 0) {
    return ((h * 3600.0 + m * 60.0 + s) * 1000.0 + ms) / 86400000.0;
}

// Counts from system_clock's epoch, so unixTime(0) is 1970-01-01 00:00:00 UTC.
system_clock::time_point unixTime(long long secs, int ms = 0) {
    return system_clock::time_point{} + seconds{secs} + milliseconds{ms};
}

}  // namespace

// Time zones given as POSIX rules, so the test needs no zone database.
class OleDateZoneTest : public ::testing::Test {
protected:
    // Keeps the caller's TZ so TearDown can restore or unset it; tzset there makes the C library
    // reread it, so later tests run in the zone they started with.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) m_savedTz = tz;
    }
    void TearDown() override {
        if (m_savedTz) {
            setenv("TZ", m_savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // POSIX rules give the offset westward, so TRT-3 is three hours ahead of UTC and EST5 five
    // hours behind.
    static void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> m_savedTz;
};

TEST(OleDate, KnownDatesAndTheirParts) {
    struct Case {
        OleDateParts parts;
        double value;
    };
    // Values are whole days plus a day fraction: 1970-01-01 is 25569 days after 1899-12-30, and
    // 1900-01-01 18:00 is day 2 plus 0.75.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 30, 12, 0, 0, 0}, 0.5},
        {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{1900, 1, 1, 18, 0, 0, 0}, 2.75},
        {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
        {{2024, 1, 31, 9, 5, 0, 0}, 45322.0 + dayFraction(9, 5)},
        {{2024, 2, 29, 23, 59, 59, 999}, 45351.0 + dayFraction(23, 59, 59, 999)},
        {{1899, 12, 29, 0, 0, 0, 0}, -1.0},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{1899, 12, 28, 18, 0, 0, 0}, -2.75},
        {{100, 1, 1, 0, 0, 0, 0}, -657434.0},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
    };
    for (const Case& c : cases) {
        const OleDateParts& p = c.parts;
        SCOPED_TRACE(std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day) +
                     " " + std::to_string(p.hour) + ":" + std::to_string(p.minute));
        EXPECT_NEAR(makeOleDate(p), c.value, 1e-9);
        // Exact equality on parts needs splitOleDate to round to whole milliseconds, since a time
        // such as 23:59:59.999 has no exact binary fraction.
        EXPECT_EQ(splitOleDate(c.value), p);
    }
}

TEST(OleDate, NegativeDatesCountTheFractionForwardFromMidnight) {
    // -0.5 and 0.5 are the same noon of 1899-12-30.
    EXPECT_EQ(splitOleDate(-0.5), splitOleDate(0.5));
    // In -1.75 the integer part -1 is 1899-12-29 and the 0.75 runs forward from that midnight to
    // 18:00.
    EXPECT_EQ(splitOleDate(-1.75), (OleDateParts{1899, 12, 29, 18, 0, 0, 0}));
    // Day -36522 is 1800-01-01, and the 08:30 fraction is again counted forward from its midnight.
    EXPECT_EQ(splitOleDate(-36522.0 - dayFraction(8, 30)), (OleDateParts{1800, 1, 1, 8, 30, 0, 0}));
}

TEST(OleDate, RoundingToTheMillisecondCarriesIntoTheNextDay) {
    // 45323 less a quarter millisecond lies within half a millisecond of midnight, so it rounds to
    // 2024-02-01 00:00:00.000.
    EXPECT_EQ(splitOleDate(45322.0 + 1.0 - kOneMs / 4), (OleDateParts{2024, 2, 1, 0, 0, 0, 0}));
    // Day -1 just before its midnight rounds to day 0's midnight.
    EXPECT_EQ(splitOleDate(-2.0 + kOneMs / 4), (OleDateParts{1899, 12, 30, 0, 0, 0, 0}));
    // The last day cannot carry past 9999-12-31.
    EXPECT_EQ(splitOleDate(2958466.0 - kOneMs / 8), (OleDateParts{9999, 12, 31, 23, 59, 59, 999}));
}

// 2958466.0 is the first value past the end of 9999-12-31 and -657435.0 the first before
// 100-01-01, so both edges are invalid while the values just inside, checked below, are valid.
TEST(OleDate, BadValuesFallBackToZero) {
    const OleDateParts zero{1899, 12, 30, 0, 0, 0, 0};
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 2958466.0, 1e300, -657435.0, -1e300}) {
        EXPECT_FALSE(isValidOleDate(bad)) << bad;
        EXPECT_EQ(splitOleDate(bad), zero) << bad;
        EXPECT_EQ(fromOleDate(bad), fromOleDate(0.0)) << bad;
    }
    EXPECT_TRUE(isValidOleDate(-657434.99));
    EXPECT_TRUE(isValidOleDate(2958465.99));
}

TEST(OleDate, ImpossiblePartsGiveZero) {
    // Each entry breaks one rule: 2023 is no leap year, April has 30 days, a field is outside its
    // range, or the year lies outside 100..9999.
    const OleDateParts bad[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
        {2024, 0, 1, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
        {2024, 1, 1, -1, 0, 0, 0}, {99, 12, 31, 0, 0, 0, 0},  {10000, 1, 1, 0, 0, 0, 0},
    };
    for (const OleDateParts& p : bad) {
        EXPECT_EQ(makeOleDate(p), 0.0) << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":"
                                       << p.minute << ":" << p.second << "." << p.millisecond;
    }
}

TEST_F(OleDateZoneTest, InstantsShowAsLocalTime) {
    struct Case {
        const char* zone;
        long long unixSeconds;
        double expected;
    };
    // -2209161600 is 25569 days of 86400 s before 1970, the OLE epoch itself, and in TRT-3 the
    // instant three hours earlier is that local midnight; the CET case is 12:30:15 UTC in July,
    // shown two hours ahead under summer time.
    const Case cases[] = {
        {"UTC0", 1706691900, 45322.0 + dayFraction(9, 5)},    // 2024-01-31 09:05:00 UTC
        {"TRT-3", 1706691900, 45322.0 + dayFraction(12, 5)},  // three hours east
        {"EST5", 1706691900, 45322.0 + dayFraction(4, 5)},    // five hours west
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719837015, 45474.0 + dayFraction(14, 30, 15)},  // summer time
        {"UTC0", -2209161600, 0.0},                                                     // the epoch itself
        {"UTC0", -2209226400, -1.25},                                                   // 1899-12-29 06:00
        {"TRT-3", -2209161600 - 3 * 3600, 0.0},
    };
    for (const Case& c : cases) {
        useZone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unixSeconds));
        EXPECT_NEAR(toOleDate(unixTime(c.unixSeconds)), c.expected, 1e-9);
        // fromOleDate must invert toOleDate exactly here, since none of these local times falls in
        // a repeated hour.
        EXPECT_EQ(fromOleDate(c.expected), unixTime(c.unixSeconds));
    }
}

TEST_F(OleDateZoneTest, RoundTripKeepsMillisecondsAcrossSummerTime) {
    useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The uneven step shifts the time of day and the millisecond on every sample; 1900 to 2200 at
    // this step gives about 36,900 samples.
    const auto step = hours{71} + minutes{13} + seconds{17} + milliseconds{123};
    int ambiguous = 0;
    int checked = 0;
    for (auto t = unixTime(-2208988800); t < unixTime(7258118400); t += step) {  // 1900 .. 2200
        const double ole = toOleDate(t);
        const auto back = fromOleDate(ole);
        ++checked;
        if (back == t) continue;
        // Only the hour repeated in autumn may come back as its other instant.
        ++ambiguous;
        // In the repeated autumn hour one local time names two instants an hour apart; either is
        // accepted if it maps back to the same OLE value.
        EXPECT_EQ(abs(duration_cast<minutes>(back - t)), minutes{60});
        EXPECT_EQ(toOleDate(back), ole);
    }
    EXPECT_GT(checked, 30000);
    // Allows at most one such ambiguity per thousand samples, plus one.
    EXPECT_LT(ambiguous, checked / 1000 + 1);
}

TEST_F(OleDateZoneTest, DatesBeyondTheClockRangeFallBack) {
    useZone("UTC0");
    // Valid OLE dates that system_clock (nanoseconds) cannot hold.
    EXPECT_EQ(fromOleDate(-657434.0), fromOleDate(0.0));
    EXPECT_EQ(fromOleDate(2958465.5), fromOleDate(0.0));
    // Sub-millisecond parts of an instant are dropped, never rounded into the next second.
    EXPECT_NEAR(toOleDate(unixTime(1706691900) + microseconds{999999}), 45322.0 + dayFraction(9, 5, 0, 999),
                1e-9);
}
