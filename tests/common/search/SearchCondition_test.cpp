// The search page's condition text and date intervals, as the desktop client and the web server build
// them (the service runs the built conditions in the client's TFrameSearch_test and the web tests).
#include "common/search/SearchCondition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovan::search {
namespace {

using namespace std::chrono;

// The channel clause for all call types together: channel 1 and channel 2.
const std::string kBoth = " ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2)) ";
const std::string kOrder = " ORDER BY RECORD.ID DESC";

Date ymd(int y, unsigned m, unsigned d) {
    return Date{year{y}, month{m}, day{d}};
}

// Same start and end date. Without times, the day runs from 00:00:00 to 23:59:59.
SearchCriteria onDay(Date d) {
    SearchCriteria c;
    c.startDate = c.endDate = d;
    return c;
}

// The date and time bounds clause, with quoted "yyyy/mm/dd" dates and times.
std::string dayPiece(const std::string& d1, const std::string& t1, const std::string& d2, const std::string& t2) {
    return " AND ((STARTDATE+STARTTIME >= \"" + d1 + "\"+\"" + t1 + "\" ) AND (STARTDATE+STARTTIME <= \"" + d2 +
           "\"+\"" + t2 + "\"))";
}

struct ConditionCase {
    const char* name;
    SearchCriteria criteria;
    std::string expected;
};

TEST(SearchCondition, BuildsTheConditionPieceByPiece) {
    const Date jan31 = ymd(2024, 1, 31);
    const std::string jan31Piece = dayPiece("2024/01/31", "00:00:00", "2024/01/31", "23:59:59");
    std::vector<ConditionCase> cases;
    cases.push_back({"all types, one day", onDay(jan31), kBoth + jan31Piece + kOrder});
    // A trailing X or x turns the number into a prefix match, "0212%". Without it, the match is
    // anywhere, "%0212%".
    for (const char* prefix : {"0212X", "0212x"}) {
        SearchCriteria c = onDay(jan31);
        c.number = prefix;
        cases.push_back({"number prefix", c, kBoth + "AND (NUMBER LIKE \"0212%\") " + jan31Piece + kOrder});
    }
    {
        SearchCriteria c = onDay(jan31);
        c.number = "0212";
        cases.push_back({"number part", c, kBoth + "AND (NUMBER LIKE \"%0212%\") " + jan31Piece + kOrder});
    }
    {
        SearchCriteria c = onDay(jan31);
        // With only the microphone left, the channel clause narrows to channel 2 and the type to
        // 2.
        c.all = c.outgoing = c.incoming = c.missed = c.answeringMachine = false;
        cases.push_back({"microphone only", c, " (CHANNEL.CH_NUMBER=2)  AND ( TYPE = 2)" + jan31Piece + kOrder});
    }
    {
        SearchCriteria c = onDay(jan31);
        // Outgoing and incoming only use channel 1. Here outgoing is TYPE 1 and incoming is TYPE
        // 0.
        c.all = c.missed = c.answeringMachine = c.microphone = false;
        cases.push_back(
            {"outgoing and incoming", c, " (CHANNEL.CH_NUMBER=1)  AND ( TYPE = 1 OR TYPE = 0)" + jan31Piece + kOrder});
    }
    {
        SearchCriteria c = onDay(jan31);
        c.all = c.outgoing = false;
        cases.push_back({"every type but outgoing, in the button order", c,
                         kBoth + " AND ( TYPE = 0 OR TYPE = 3 OR TYPE = 4 OR TYPE = 2)" + jan31Piece + kOrder});
    }
    {
        SearchCriteria c = onDay(jan31);
        // The duration clause comes after the date piece.
        c.durationOperator = ">=";
        c.duration = "00:01:30";
        cases.push_back({"duration", c, kBoth + jan31Piece + " AND (DURATION >=\"00:01:30\")" + kOrder});
    }
    {
        SearchCriteria c;
        // anyDate drops the date piece completely.
        c.anyDate = true;
        c.note = "acil";
        c.flagged = true;
        cases.push_back({"any date, note and mark", c, kBoth + " AND (DESC LIKE \"%acil%\") AND (  (FLAG = True))" + kOrder});
    }
    {
        SearchCriteria c;
        c.startDate = ymd(2023, 12, 1);
        c.endDate = ymd(2024, 2, 29);
        // Typed times replace the 00:00:00 and 23:59:59 defaults.
        c.startTime = "08:30:00";
        c.endTime = "17:00:05";
        cases.push_back({"interval with times", c, kBoth + dayPiece("2023/12/01", "08:30:00", "2024/02/29", "17:00:05") + kOrder});
    }
    {
        SearchCriteria c;
        c.anyDate = true;
        // Each double quote inside a LIKE literal is written twice.
        c.note = "\"acil\"";
        c.number = "12\"3";
        cases.push_back({"double quotes are doubled inside the literals", c,
                         kBoth + "AND (NUMBER LIKE \"%12\"\"3%\")  AND (DESC LIKE \"%\"\"acil\"\"%\")" + kOrder});
    }
    {
        SearchCriteria c;
        c.anyDate = true;
        c.note = "görüşme ÇĞİÖŞÜ";
        cases.push_back({"UTF-8 note kept byte for byte", c, kBoth + " AND (DESC LIKE \"%görüşme ÇĞİÖŞÜ%\")" + kOrder});
    }
    for (const auto& tc : cases) {
        int lookups = 0;
        // Each lookup call is counted; none of these cases sets a name, so the count must stay 0.
        const auto text = buildSearchCondition(tc.criteria, [&](const std::string&) {
            ++lookups;
            return std::string();
        });
        ASSERT_TRUE(text.has_value()) << tc.name;
        EXPECT_EQ(*text, tc.expected) << tc.name;
        EXPECT_EQ(lookups, 0) << tc.name << ": no name typed, the service is not asked";
    }
}

TEST(SearchCondition, RefusesWhatCannotBeBuilt) {
    SearchCriteria none;
    none.all = none.outgoing = none.incoming = none.missed = none.answeringMachine = none.microphone = false;
    none.anyDate = true;
    // With no call type chosen, no condition can be built.
    EXPECT_FALSE(buildSearchCondition(none, {}).has_value());

    SearchCriteria nobody;
    nobody.anyDate = true;
    nobody.name = "Kimse";
    // A name whose lookup gives no numbers, or with no lookup at all, also builds nothing.
    EXPECT_FALSE(buildSearchCondition(nobody, [](const std::string&) { return std::string(); }).has_value());
    EXPECT_FALSE(buildSearchCondition(nobody, {}).has_value()) << "no lookup: nobody has the name";
}

TEST(SearchCondition, AsksForTheNameOnceAndJoinsItsNumbers) {
    SearchCriteria c;
    c.anyDate = true;
    c.name = " Ayşe ";
    std::vector<std::string> asked;
    auto lookup = [&](const std::string& name) {
        asked.push_back(name);
        // The trailing comma leaves an empty last entry, which is dropped. The quote inside 66"6
        // is doubled in the literal.
        return std::string("555,66\"6,");
    };
    const auto nameOnly = buildSearchCondition(c, lookup);
    ASSERT_TRUE(nameOnly.has_value());
    EXPECT_EQ(*nameOnly, kBoth + "AND ((NUMBER LIKE \"%555%\") OR (NUMBER LIKE \"%66\"\"6%\"))" + kOrder);
    // The name is passed untrimmed, and asked for only once.
    EXPECT_EQ(asked, std::vector<std::string>{" Ayşe "});

    // Number or name: one bracket around both, so the OR cannot bypass the other criteria.
    c.number = "0212";
    c.flagged = true;
    const auto both = buildSearchCondition(c, lookup);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, kBoth +
                         "AND ((NUMBER LIKE \"%0212%\")  OR ((NUMBER LIKE \"%555%\") OR (NUMBER LIKE \"%66\"\"6%\"))) "
                         " AND (  (FLAG = True))" +
                         kOrder);
}

TEST(SearchCondition, DateIntervals) {
    struct Case {
        const char* name;
        DateInterval interval;
        Date today;
        bool enabled;
        std::optional<Date> start, end;
    };
    const Date mar31 = ymd(2024, 3, 31);
    const Case cases[] = {
        {"empty item leaves the dates", DateInterval::Unchanged, mar31, true, {}, {}},
        {"Bugün", DateInterval::Today, mar31, true, mar31, mar31},
        {"Dün across a leap day", DateInterval::Yesterday, ymd(2024, 3, 1), true, ymd(2024, 2, 29), ymd(2024, 2, 29)},
        {"Dün across a year", DateInterval::Yesterday, ymd(2024, 1, 1), true, ymd(2023, 12, 31), ymd(2023, 12, 31)},
        {"Son Hafta", DateInterval::LastWeek, ymd(2024, 1, 3), true, ymd(2023, 12, 27), ymd(2024, 1, 3)},
        {"Son Ay on 31 March of a leap year", DateInterval::LastMonth, mar31, true, ymd(2024, 2, 29), mar31},
        {"Son Ay on 31 March of a common year", DateInterval::LastMonth, ymd(2023, 3, 31), true, ymd(2023, 2, 28),
         ymd(2023, 3, 31)},
        {"Son Ay on 31 May", DateInterval::LastMonth, ymd(2023, 5, 31), true, ymd(2023, 4, 30), ymd(2023, 5, 31)},
        {"Son Ay in January", DateInterval::LastMonth, ymd(2024, 1, 15), true, ymd(2023, 12, 15), ymd(2024, 1, 15)},
        {"Son YIL on a leap day", DateInterval::LastYear, ymd(2024, 2, 29), true, ymd(2023, 2, 28), ymd(2024, 2, 29)},
        {"Tümü switches the dates off", DateInterval::All, mar31, false, {}, {}},
    };
    for (const auto& c : cases) {
        // The start is one year back, and 29 February 2024 becomes 28 February 2023.
        const DateRange r = dateIntervalRange(c.interval, c.today);
        EXPECT_EQ(r.datesEnabled, c.enabled) << c.name;
        EXPECT_EQ(r.start, c.start) << c.name;
        EXPECT_EQ(r.end, c.end) << c.name;
    }
}

TEST(SearchCondition, NormalisesTimes) {
    const std::pair<const char*, const char*> cases[] = {
        {"09:05:00", "09:05:00"}, {"9:5:7", "09:05:07"},  {"17:30", "17:30:00"}, {" 8:  :  ", "08:00:00"},
        {"23:59:59", "23:59:59"}, {"24:00:00", ""},       {"10:60:00", ""},      {"ab:cd:ef", ""},
        {"", ""},                 {"1230", ""},           {"   ", ""},           {"1:2:3:4", ""},
    };
    // Single digits are padded and missing or blank fields become 00, so "9:5:7" gives 09:05:07.
    // Hour 24, minute 60, letters, no colons or four fields all give nullopt, shown here as "".
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(normaliseTimeText(typed).value_or(""), expected) << '"' << typed << '"';
}

TEST(SearchCondition, DatesAsTheConditionWritesThem) {
    EXPECT_EQ(conditionDateText(ymd(2024, 2, 9)), "2024/02/09");
    // A default Date and a day that does not exist, 29 February 2023, both give "".
    EXPECT_EQ(conditionDateText(Date{}), "") << "no date chosen";
    EXPECT_EQ(conditionDateText(ymd(2023, 2, 29)), "") << "a day that does not exist";
}

}  // namespace
}  // namespace kovan::search
