/*
 * Turns the search page's criteria into a condition text: a channel clause, then optional number
 * or name, type, date, duration, note and mark clauses, each joined with AND, and a fixed
 * descending order last. dateIntervalRange maps a period choice onto dates with the day and month
 * steps below. Every typed text passes through quotedLiteralText before it goes between quotes.
 */
#include "common/search/SearchCondition.h"

#include <cstdio>
#include <regex>
#include <utility>
#include <vector>

namespace kovan::search {

namespace {

using namespace std::chrono;

// A month step that keeps the day unless the target month is shorter, then takes its last day.
Date addMonths(Date d, int months) {
    // Year-month arithmetic cannot overshoot, so the day is clamped apart from it. One month back
    // from 2024-03-31 gives 2024-02, whose last day is 29, so the result is 2024-02-29.
    const year_month ym = year_month{d.year(), d.month()} + std::chrono::months{months};
    const Date last{ym / std::chrono::last};
    return d.day() > last.day() ? last : Date{ym / d.day()};
}

Date addDays(Date d, int days) {
    return Date{sys_days{d} + std::chrono::days{days}};
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isBlankText(std::string_view t) {
    for (char c : t)
        if (!isBlank(c)) return false;
    return true;
}

std::string numberPiece(const std::string& typed) {
    // A trailing X or x makes a prefix match: "0212X" gives LIKE "0212%". Any other text matches
    // anywhere, as "%555%". The text is not trimmed, so its blanks stay in the pattern.
    if (!typed.empty() && (typed.back() == 'X' || typed.back() == 'x'))
        return "AND (NUMBER LIKE \"" + quotedLiteralText(std::string_view(typed).substr(0, typed.size() - 1)) +
               "%\") ";
    return "AND (NUMBER LIKE \"%" + quotedLiteralText(typed) + "%\") ";
}

}  // namespace

DateRange dateIntervalRange(DateInterval interval, Date today) {
    DateRange r;
    switch (interval) {
        case DateInterval::Unchanged:
            break;
        case DateInterval::Today:
            r.start = r.end = today;
            break;
        case DateInterval::Yesterday:
            r.start = r.end = addDays(today, -1);
            break;
        case DateInterval::LastWeek:
            r.start = addDays(today, -7);
            r.end = today;
            break;
        case DateInterval::LastMonth:
            r.start = addMonths(today, -1);
            r.end = today;
            break;
        case DateInterval::LastYear:
            r.start = addMonths(today, -12);
            r.end = today;
            break;
        case DateInterval::All:
            r.datesEnabled = false;
            break;
    }
    return r;
}

std::string quotedLiteralText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

std::string conditionDateText(Date d) {
    if (!d.ok()) return {};  // no date chosen: as an empty date control writes it
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d/%02u/%02u", int(d.year()) % 10000, unsigned(d.month()) % 100,
                  unsigned(d.day()) % 100);
    return buf;
}

std::optional<std::string> normaliseTimeText(std::string_view typed) {
    // Each field takes zero to two digits, and an empty field reads as 0: " 7: " gives 07:00:00
    // and "12:5" gives 12:05:00. The seconds group, with its colon, is optional.
    static const std::regex form(R"(^[ \t]*([0-9]{0,2})[ \t]*:[ \t]*([0-9]{0,2})[ \t]*(?::[ \t]*([0-9]{0,2})[ \t]*)?$)");
    if (isBlankText(typed)) return std::nullopt;
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(typed.begin(), typed.end(), m, form)) return std::nullopt;
    const auto part = [&](int i) { return m[i].length() == 0 ? 0 : std::stoi(m[i].str()); };
    const int h = part(1), n = part(2), s = part(3);
    if (h > 23 || n > 59 || s > 59) return std::nullopt;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    return std::string(buf);
}

std::optional<std::string> buildSearchCondition(const SearchCriteria& c, const NameLookup& lookup) {
    // 1. Input.
    const bool lineType = c.outgoing || c.incoming || c.missed || c.answeringMachine;
    std::string w;
    if (lineType && c.microphone)
        w = " ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2)) ";
    else if (lineType)
        w = " (CHANNEL.CH_NUMBER=1) ";
    else if (c.microphone)
        w = " (CHANNEL.CH_NUMBER=2) ";
    else
        return std::nullopt;

    // 2. Number and name.
    std::string n;
    if (!isBlankText(c.number)) n = numberPiece(c.number);
    if (!isBlankText(c.name)) {
        const std::string reply = lookup ? lookup(c.name) : std::string();
        // A name that finds no phone-book entry, or a missing lookup, fails the whole condition
        // instead of being dropped.
        if (reply.empty()) return std::nullopt;
        std::string l;
        // The reply ends with a comma; an empty piece would match every number.
        size_t from = 0;
        // from <= size lets the loop see the piece after the last comma. For "111,222," the pieces
        // are 111, 222 and an empty one. to > from skips the empty one, giving (NUMBER LIKE
        // "%111%") OR (NUMBER LIKE "%222%").
        while (from <= reply.size()) {
            size_t to = reply.find(',', from);
            if (to == std::string::npos) to = reply.size();
            if (to > from) {
                if (!l.empty()) l += " OR ";
                l += "(NUMBER LIKE \"%" + quotedLiteralText(std::string_view(reply).substr(from, to - from)) + "%\")";
            }
            from = to + 1;
        }
        if (!l.empty()) {
            if (!n.empty()) {
                // Number or name: both inside one bracket, so the OR does not escape the other criteria.
                n = "AND (" + n.substr(4) + " OR (" + l + ")) ";
            } else {
                n = "AND (" + l + ")";
            }
        }
    }
    w += n;

    // 3. Types.
    if (!c.all) {
        std::string t;
        // Outgoing and missed alone give " TYPE = 1 OR TYPE = 3".
        const std::pair<bool, int> types[] = {
            {c.outgoing, 1}, {c.incoming, 0}, {c.missed, 3}, {c.answeringMachine, 4}, {c.microphone, 2}};
        for (const auto& [down, code] : types) {
            if (!down) continue;
            t += (t.empty() ? " TYPE = " : " OR TYPE = ") + std::to_string(code);
        }
        if (!t.empty()) w += " AND (" + t + ")";
    }

    // 4. Dates.
    if (!c.anyDate) {
        // Both bounds are inclusive, and each compares the record's date plus time with the chosen
        // date text plus time text.
        w += " AND ((STARTDATE+STARTTIME >= \"" + conditionDateText(c.startDate) + "\"+\"" +
             quotedLiteralText(c.startTime) + "\" ) AND (STARTDATE+STARTTIME <= \"" + conditionDateText(c.endDate) +
             "\"+\"" + quotedLiteralText(c.endTime) + "\"))";
    }

    // 5. Duration.
    if (!c.durationOperator.empty())
        w += " AND (DURATION " + c.durationOperator + "\"" + quotedLiteralText(c.duration) + "\")";

    // 6. Note.
    if (!isBlankText(c.note)) w += " AND (DESC LIKE \"%" + quotedLiteralText(c.note) + "%\")";

    // 7. Mark.
    if (c.flagged) w += " AND (  (FLAG = True))";

    // 8. Order.
    w += " ORDER BY RECORD.ID DESC";
    return w;
}

}  // namespace kovan::search
