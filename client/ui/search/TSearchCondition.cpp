/*
 * Converts between Qt types and the common search library's types and forwards each call to that
 * library. Criteria, dates and texts go in as standard types and UTF-8 strings, and results come
 * back as QString and QDate. The period enum is cast straight to the library's enum, so both must
 * keep the same order.
 */
#include "client/ui/search/TSearchCondition.h"

#include "common/search/SearchCondition.h"

namespace kovan::client {

namespace {

namespace cs = kovan::search;

std::string utf8(const QString& s) {
    return s.toStdString();
}

QString fromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

cs::Date toDate(QDate d) {
    // An invalid QDate becomes a value-initialised Date.
    if (!d.isValid()) return cs::Date{};
    return cs::Date{std::chrono::year{d.year()}, std::chrono::month{unsigned(d.month())},
                    std::chrono::day{unsigned(d.day())}};
}

std::optional<QDate> fromDate(const std::optional<cs::Date>& d) {
    if (!d) return std::nullopt;
    // Rebuilds the QDate from the year, month and day fields; a library result of nullopt stays
    // nullopt.
    return QDate(int(d->year()), int(unsigned(d->month())), int(unsigned(d->day())));
}

}  // namespace

TDateRange dateIntervalRange(TDateInterval interval, QDate today) {
    const cs::DateRange r = cs::dateIntervalRange(static_cast<cs::DateInterval>(interval), toDate(today));
    TDateRange out;
    out.datesEnabled = r.datesEnabled;
    out.start = fromDate(r.start);
    out.end = fromDate(r.end);
    return out;
}

QString quotedLiteralText(const QString& text) {
    return fromUtf8(cs::quotedLiteralText(utf8(text)));
}

std::optional<QString> normaliseTimeText(const QString& typed) {
    const auto t = cs::normaliseTimeText(utf8(typed));
    if (!t) return std::nullopt;
    return fromUtf8(*t);
}

std::optional<QString> buildSearchCondition(const TSearchCriteria& c, const TNameLookup& lookup) {
    cs::SearchCriteria s;
    s.all = c.all;
    s.outgoing = c.outgoing;
    s.incoming = c.incoming;
    s.missed = c.missed;
    s.answeringMachine = c.answeringMachine;
    s.microphone = c.microphone;
    s.flagged = c.flagged;
    s.number = utf8(c.number);
    s.name = utf8(c.name);
    s.note = utf8(c.note);
    s.anyDate = c.anyDate;
    s.startDate = toDate(c.startDate);
    s.endDate = toDate(c.endDate);
    s.startTime = utf8(c.startTime);
    s.endTime = utf8(c.endTime);
    s.durationOperator = utf8(c.durationOperator);
    s.duration = utf8(c.duration);
    cs::NameLookup nameLookup;
    // The wrapper holds a reference to lookup, which only lives for this call; an empty lookup is
    // passed on as an empty function.
    if (lookup) nameLookup = [&lookup](const std::string& name) { return utf8(lookup(fromUtf8(name))); };
    const auto text = cs::buildSearchCondition(s, nameLookup);
    // nullopt from the library passes through unchanged.
    if (!text) return std::nullopt;
    return fromUtf8(*text);
}

}  // namespace kovan::client
