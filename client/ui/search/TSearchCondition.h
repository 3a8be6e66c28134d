#pragma once
// The search page's criteria in Qt types, and the condition text the service's record search runs. The
// builder itself lives in common/search (the web server builds the same text); this is its Qt face.
//
// Threads: GUI thread (the name lookup may wait for the service's reply).

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

namespace kovan::client {

// The items of the period drop-down, in their order (the same order as kovan::search::DateInterval).
enum class TDateInterval { Unchanged = 0, Today, Yesterday, LastWeek, LastMonth, LastYear, All };

struct TDateRange {
    bool datesEnabled = true;   // false for "Tümü": the date and time controls are off, no date condition
    std::optional<QDate> start;  // nullopt: leave the control as it is
    std::optional<QDate> end;
};

// What choosing an interval does to the start and end dates, seen on `today`.
TDateRange dateIntervalRange(TDateInterval interval, QDate today);

struct TSearchCriteria {
    bool all = true;  // btnAll down
    bool outgoing = true;
    bool incoming = true;
    bool missed = true;
    bool answeringMachine = true;
    bool microphone = true;
    bool flagged = false;
    QString number;  // as typed (untrimmed)
    QString name;
    QString note;
    bool anyDate = false;  // "Tümü": no date condition
    QDate startDate;
    QDate endDate;
    QString startTime = QStringLiteral("00:00:00");  // "hh:mm:ss"
    QString endTime = QStringLiteral("23:59:59");
    QString durationOperator;  // "", "=", "<=", ">="
    QString duration = QStringLiteral("00:00:00");
};

// Request 9: a name in, the numbers of the matching phone-book entries out ("n1,n2,"); empty when none.
using TNameLookup = std::function<QString(const QString& name)>;

// The condition text, or nullopt when it cannot be built (no type chosen, a name nobody has).
std::optional<QString> buildSearchCondition(const TSearchCriteria& criteria, const TNameLookup& lookup);

// A time typed as "h:m:s" (blanks of a mask allowed, as the time fields leave them) written back as
// "hh:mm:ss"; nullopt when it is no time of day.
std::optional<QString> normaliseTimeText(const QString& typed);

// A text placed between double quotes of the condition: every double quote doubled.
QString quotedLiteralText(const QString& text);

}  // namespace kovan::client
