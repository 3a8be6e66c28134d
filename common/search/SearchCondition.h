#pragma once
// The search page's criteria and the condition text the service's record search runs: built piece by
// piece in the Access dialect the service translates, with the date-interval choices of the page.
// Shared by the desktop client and the web server, so both send the same text for the same criteria.
// Texts are UTF-8. A double quote typed into a field is doubled inside the quoted literal it goes into,
// so it searches for itself instead of ending the literal.
//
// Threads: any; the name lookup runs on the caller's thread (it may wait for the service's reply).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kovan::search {

using Date = std::chrono::year_month_day;

// The items of the period drop-down, in their order.
enum class DateInterval { Unchanged = 0, Today, Yesterday, LastWeek, LastMonth, LastYear, All };

struct DateRange {
    bool datesEnabled = true;   // false for "Tümü": the date and time controls are off, no date condition
    std::optional<Date> start;  // nullopt: leave the control as it is
    std::optional<Date> end;
};

// What choosing an interval does to the start and end dates, seen on `today`. A month back keeps the day
// unless the month is shorter, then takes its last day.
DateRange dateIntervalRange(DateInterval interval, Date today);

struct SearchCriteria {
    bool all = true;  // btnAll down
    bool outgoing = true;
    bool incoming = true;
    bool missed = true;
    bool answeringMachine = true;
    bool microphone = true;
    bool flagged = false;
    std::string number;  // as typed (untrimmed)
    std::string name;
    std::string note;
    bool anyDate = false;  // "Tümü": no date condition
    Date startDate{};
    Date endDate{};
    std::string startTime = "00:00:00";  // "hh:mm:ss"
    std::string endTime = "23:59:59";
    std::string durationOperator;  // "", "=", "<=", ">="
    std::string duration = "00:00:00";
};

// Request 9: a name in, the numbers of the matching phone-book entries out ("n1,n2,"); empty when none.
using NameLookup = std::function<std::string(const std::string& name)>;

// The condition text, or nullopt when it cannot be built (no type chosen, a name nobody has).
std::optional<std::string> buildSearchCondition(const SearchCriteria& criteria, const NameLookup& lookup);

// A time typed as "h:m:s" (blanks of a mask allowed, as the time fields leave them) written back as
// "hh:mm:ss"; nullopt when it is no time of day.
std::optional<std::string> normaliseTimeText(std::string_view typed);

// A text placed between double quotes of the condition: every double quote doubled.
std::string quotedLiteralText(std::string_view text);

// A date as the condition writes it: "yyyy/mm/dd"; empty for a date that does not exist.
std::string conditionDateText(Date date);

}  // namespace kovan::search
