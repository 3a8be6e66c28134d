#include "client/ui/search/TSearchCondition.h"

#include <QRegularExpression>
#include <QStringList>

namespace kovan::client {

TDateRange dateIntervalRange(TDateInterval interval, QDate today) {
    TDateRange r;
    switch (interval) {
        case TDateInterval::Unchanged:
            break;
        case TDateInterval::Today:
            r.start = r.end = today;
            break;
        case TDateInterval::Yesterday:
            r.start = r.end = today.addDays(-1);
            break;
        case TDateInterval::LastWeek:
            r.start = today.addDays(-7);
            r.end = today;
            break;
        case TDateInterval::LastMonth:
            // QDate::addMonths keeps the day unless the month is shorter, then takes its last day.
            r.start = today.addMonths(-1);
            r.end = today;
            break;
        case TDateInterval::LastYear:
            r.start = today.addMonths(-12);
            r.end = today;
            break;
        case TDateInterval::All:
            r.datesEnabled = false;
            break;
    }
    return r;
}

QString quotedLiteralText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return out;
}

std::optional<QString> normaliseTimeText(const QString& typed) {
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{0,2})\\s*:\\s*(\\d{0,2})\\s*(?::\\s*(\\d{0,2})\\s*)?$"));
    const QString t = typed.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const auto m = form.match(typed);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt();
    const int n = m.captured(2).toInt();
    const int s = m.captured(3).toInt();
    if (h > 23 || n > 59 || s > 59) return std::nullopt;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

namespace {

QString dateText(QDate d) {
    return d.toString(QStringLiteral("yyyy/MM/dd"));
}

QString numberPiece(const QString& typed) {
    if (typed.right(1).toUpper() == QLatin1String("X"))
        return QStringLiteral("AND (NUMBER LIKE \"") + quotedLiteralText(typed.left(typed.size() - 1)) +
               QStringLiteral("%\") ");
    return QStringLiteral("AND (NUMBER LIKE \"%") + quotedLiteralText(typed) + QStringLiteral("%\") ");
}

}  // namespace

std::optional<QString> buildSearchCondition(const TSearchCriteria& c, const TNameLookup& lookup) {
    // 1. Input.
    const bool lineType = c.outgoing || c.incoming || c.missed || c.answeringMachine;
    QString w;
    if (lineType && c.microphone)
        w = QStringLiteral(" ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2)) ");
    else if (lineType)
        w = QStringLiteral(" (CHANNEL.CH_NUMBER=1) ");
    else if (c.microphone)
        w = QStringLiteral(" (CHANNEL.CH_NUMBER=2) ");
    else
        return std::nullopt;

    // 2. Number and name.
    QString n;
    if (!c.number.trimmed().isEmpty()) n = numberPiece(c.number);
    if (!c.name.trimmed().isEmpty()) {
        const QString reply = lookup ? lookup(c.name) : QString();
        if (reply.isEmpty()) return std::nullopt;
        QStringList pieces;
        // The reply ends with a comma; an empty piece would match every number.
        for (const QString& number : reply.split(QLatin1Char(','), Qt::SkipEmptyParts))
            pieces << QStringLiteral("(NUMBER LIKE \"%") + quotedLiteralText(number) + QStringLiteral("%\")");
        const QString l = pieces.join(QStringLiteral(" OR "));
        if (!l.isEmpty()) {
            if (!n.isEmpty()) {
                // Number or name: both inside one bracket, so the OR does not escape the other criteria.
                n = QStringLiteral("AND (") + n.mid(4) + QStringLiteral(" OR (") + l + QStringLiteral(")) ");
            } else {
                n = QStringLiteral("AND (") + l + QStringLiteral(")");
            }
        }
    }
    w += n;

    // 3. Types.
    if (!c.all) {
        QString t;
        const std::pair<bool, int> types[] = {
            {c.outgoing, 1}, {c.incoming, 0}, {c.missed, 3}, {c.answeringMachine, 4}, {c.microphone, 2}};
        for (const auto& [down, code] : types) {
            if (!down) continue;
            t += (t.isEmpty() ? QStringLiteral(" TYPE = ") : QStringLiteral(" OR TYPE = ")) + QString::number(code);
        }
        if (!t.isEmpty()) w += QStringLiteral(" AND (") + t + QStringLiteral(")");
    }

    // 4. Dates.
    if (!c.anyDate) {
        const QString d = QStringLiteral("(STARTDATE+STARTTIME >= \"%1\"+\"%2\" ) AND (STARTDATE+STARTTIME <= \"%3\"+\"%4\")")
                              .arg(dateText(c.startDate), quotedLiteralText(c.startTime), dateText(c.endDate),
                                   quotedLiteralText(c.endTime));
        w += QStringLiteral(" AND (") + d + QStringLiteral(")");
    }

    // 5. Duration.
    if (!c.durationOperator.isEmpty())
        w += QStringLiteral(" AND (DURATION ") + c.durationOperator + QStringLiteral("\"") +
             quotedLiteralText(c.duration) + QStringLiteral("\")");

    // 6. Note.
    if (!c.note.trimmed().isEmpty())
        w += QStringLiteral(" AND (DESC LIKE \"%") + quotedLiteralText(c.note) + QStringLiteral("%\")");

    // 7. Mark.
    if (c.flagged) w += QStringLiteral(" AND ( ") + QStringLiteral(" (FLAG = True)") + QStringLiteral(")");

    // 8. Order.
    w += QStringLiteral(" ORDER BY RECORD.ID DESC");
    return w;
}

}  // namespace kovan::client
