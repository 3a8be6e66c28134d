// The search page's condition text and date intervals, without a service (the service runs the built
// conditions in TFrameSearch_test).
#include <QtTest>

#include "client/ui/search/TSearchCondition.h"

using namespace kovan::client;

// Registering TSearchCriteria as a metatype lets QTest::addColumn and QFETCH carry whole criteria
// structs through the data rows.
Q_DECLARE_METATYPE(kovan::client::TSearchCriteria)

namespace {

// kBoth is the channel clause expected when criteria keep their default types, as the row built
// only from onDay shows; its leading and trailing spaces are part of the exact text compared.
const QString kBoth = QStringLiteral(" ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2)) ");
// Every expected condition ends with this ordering, highest record ID first.
const QString kOrder = QStringLiteral(" ORDER BY RECORD.ID DESC");

// Sets only the date range to a single day; everything else keeps its default, so no number, name,
// note, flag or duration clause appears in the expected text.
TSearchCriteria onDay(QDate day) {
    TSearchCriteria c;
    c.startDate = c.endDate = day;
    return c;
}

// Builds the expected date clause: date and time are concatenated on both sides of each
// comparison, so the bounds are inclusive; for example onDay(31 January 2024) gives
// "2024/01/31"+"00:00:00" up to "2024/01/31"+"23:59:59".
QString dayPiece(const QString& d1, const QString& t1, const QString& d2, const QString& t2) {
    return QStringLiteral(" AND ((STARTDATE+STARTTIME >= \"%1\"+\"%2\" ) AND (STARTDATE+STARTTIME <= \"%3\"+\"%4\"))")
        .arg(d1, t1, d2, t2);
}

}  // namespace

class TSearchConditionTest : public QObject {
    Q_OBJECT
private slots:
    void buildsTheConditionPieceByPiece_data();
    void buildsTheConditionPieceByPiece();
    void refusesWhatCannotBeBuilt();
    void asksForTheNameOnceAndJoinsItsNumbers();
    void dateIntervals_data();
    void dateIntervals();
    void normalisesTimes_data();
    void normalisesTimes();
};

// Rows compare the whole text, spaces included, so any change in spacing or clause order inside
// buildSearchCondition breaks them.
void TSearchConditionTest::buildsTheConditionPieceByPiece_data() {
    QTest::addColumn<TSearchCriteria>("criteria");
    QTest::addColumn<QString>("expected");
    const QDate jan31(2024, 1, 31);
    const QString jan31Piece = dayPiece("2024/01/31", "00:00:00", "2024/01/31", "23:59:59");

    QTest::newRow("all types, today 31 January 2024") << onDay(jan31) << kBoth + jan31Piece + kOrder;
    {
        TSearchCriteria c = onDay(jan31);
        // A trailing X or x turns the rest into a prefix match: 0212X becomes LIKE "0212%", while
        // plain 0212 is matched anywhere as "%0212%".
        c.number = "0212X";
        QTest::newRow("number prefix 0212X")
            << c << kBoth + "AND (NUMBER LIKE \"0212%\") " + jan31Piece + kOrder;
        c.number = "0212x";
        QTest::newRow("lower-case x is a prefix too")
            << c << kBoth + "AND (NUMBER LIKE \"0212%\") " + jan31Piece + kOrder;
        c.number = "0212";
        QTest::newRow("number part 0212")
            << c << kBoth + "AND (NUMBER LIKE \"%0212%\") " + jan31Piece + kOrder;
    }
    {
        TSearchCriteria c = onDay(jan31);
        // With only the microphone type left, the channel clause narrows to channel 2 and the type
        // clause to TYPE = 2.
        c.all = c.outgoing = c.incoming = c.missed = c.answeringMachine = false;
        QTest::newRow("microphone only")
            << c << " (CHANNEL.CH_NUMBER=2)  AND ( TYPE = 2)" + jan31Piece + kOrder;
    }
    {
        TSearchCriteria c = onDay(jan31);
        // Outgoing and incoming alone map to channel 1 and to types 1 and 0.
        c.all = c.missed = c.answeringMachine = c.microphone = false;
        QTest::newRow("outgoing and incoming")
            << c << " (CHANNEL.CH_NUMBER=1)  AND ( TYPE = 1 OR TYPE = 0)" + jan31Piece + kOrder;
    }
    {
        TSearchCriteria c = onDay(jan31);
        // The remaining types come out in the order 0, 3, 4, 2, and both channels stay because
        // type 2 is still among them.
        c.all = c.outgoing = false;
        QTest::newRow("every type but outgoing, in the button order")
            << c << kBoth + " AND ( TYPE = 0 OR TYPE = 3 OR TYPE = 4 OR TYPE = 2)" + jan31Piece + kOrder;
    }
    {
        TSearchCriteria c = onDay(jan31);
        // The duration clause is placed after the date clause, whereas the number clause comes
        // before it.
        c.durationOperator = ">=";
        c.duration = "00:01:30";
        QTest::newRow("duration >= 00:01:30")
            << c << kBoth + jan31Piece + " AND (DURATION >=\"00:01:30\")" + kOrder;
    }
    {
        TSearchCriteria c;
        // anyDate drops the date clause altogether; the note is matched anywhere in DESC and
        // flagged adds the FLAG clause.
        c.anyDate = true;
        c.note = "acil";
        c.flagged = true;
        QTest::newRow("any date, note and mark")
            << c << kBoth + " AND (DESC LIKE \"%acil%\") AND (  (FLAG = True))" + kOrder;
    }
    {
        TSearchCriteria c;
        // Explicit times replace the 00:00:00 and 23:59:59 day bounds, and dates are written as
        // yyyy/MM/dd.
        c.startDate = QDate(2023, 12, 1);
        c.endDate = QDate(2024, 2, 29);
        c.startTime = "08:30:00";
        c.endTime = "17:00:05";
        QTest::newRow("interval with times")
            << c << kBoth + dayPiece("2023/12/01", "08:30:00", "2024/02/29", "17:00:05") + kOrder;
    }
    {
        TSearchCriteria c;
        c.anyDate = true;
        // A double quote inside typed text is doubled, so 12"3 becomes 12""3 and stays inside its
        // quoted literal.
        c.note = "\"acil\"";
        c.number = "12\"3";
        QTest::newRow("double quotes are doubled inside the literals")
            << c << kBoth + "AND (NUMBER LIKE \"%12\"\"3%\")  AND (DESC LIKE \"%\"\"acil\"\"%\")" + kOrder;
    }
}

void TSearchConditionTest::buildsTheConditionPieceByPiece() {
    QFETCH(TSearchCriteria, criteria);
    QFETCH(QString, expected);
    int lookups = 0;
    // The lookup counts its calls and returns an empty list, because none of these rows sets a
    // name.
    const auto text = buildSearchCondition(criteria, [&](const QString&) {
        ++lookups;
        return QString();
    });
    QVERIFY(text.has_value());
    QCOMPARE(*text, expected);
    QCOMPARE(lookups, 0);  // no name typed: the service is not asked
}

void TSearchConditionTest::refusesWhatCannotBeBuilt() {
    // With every type cleared there is nothing to select, so no condition is built at all, not
    // even an empty one.
    TSearchCriteria none;
    none.all = none.outgoing = none.incoming = none.missed = none.answeringMachine = none.microphone = false;
    none.anyDate = true;
    QVERIFY(!buildSearchCondition(none, {}).has_value());

    TSearchCriteria nobody;
    nobody.anyDate = true;
    // A name whose lookup returns no numbers also yields nothing, so a search by an unknown name
    // is refused instead of matching every record.
    nobody.name = "Kimse";
    QVERIFY(!buildSearchCondition(nobody, [](const QString&) { return QString(); }).has_value());
}

void TSearchConditionTest::asksForTheNameOnceAndJoinsItsNumbers() {
    TSearchCriteria c;
    c.anyDate = true;
    // The surrounding spaces are passed to the lookup unchanged, as the recorded call below shows.
    c.name = " Ayşe ";
    QStringList asked;
    auto lookup = [&](const QString& name) {
        asked << name;
        // The lookup answers with a comma-separated list; the trailing comma adds no empty LIKE,
        // and the quote inside the second number is doubled.
        return QStringLiteral("555,66\"6,");
    };
    const auto nameOnly = buildSearchCondition(c, lookup);
    QVERIFY(nameOnly.has_value());
    // Each returned number becomes its own match-anywhere LIKE, and all of them are ORed inside
    // one bracket.
    QCOMPARE(*nameOnly, kBoth + "AND ((NUMBER LIKE \"%555%\") OR (NUMBER LIKE \"%66\"\"6%\"))" + kOrder);
    QCOMPARE(asked, QStringList{" Ayşe "});

    // Number or name: one bracket around both, so the OR cannot bypass the other criteria.
    c.number = "0212";
    // The flag clause shows that the other criteria still apply next to the combined
    // number-or-name bracket.
    c.flagged = true;
    const auto both = buildSearchCondition(c, lookup);
    QVERIFY(both.has_value());
    QCOMPARE(*both, kBoth +
                        "AND ((NUMBER LIKE \"%0212%\")  OR ((NUMBER LIKE \"%555%\") OR (NUMBER LIKE \"%66\"\"6%\"))) "
                        " AND (  (FLAG = True))" +
                        kOrder);
}

// Each row holds an interval, a fixed today, whether dates stay enabled and the expected bounds; a
// null QDate stands for an empty optional.
void TSearchConditionTest::dateIntervals_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QDate>("start");  // null: unchanged
    QTest::addColumn<QDate>("end");
    // The interval is stored as an int and cast back to TDateInterval in dateIntervals.
    const auto row = [](const char* name, TDateInterval i, QDate today, bool enabled, QDate s, QDate e) {
        QTest::newRow(name) << int(i) << today << enabled << s << e;
    };
    const QDate mar31(2024, 3, 31);
    row("empty item leaves the dates", TDateInterval::Unchanged, mar31, true, {}, {});
    row("Bugün", TDateInterval::Today, mar31, true, mar31, mar31);
    row("Dün across a leap day", TDateInterval::Yesterday, QDate(2024, 3, 1), true, QDate(2024, 2, 29),
        QDate(2024, 2, 29));
    row("Dün across a year", TDateInterval::Yesterday, QDate(2024, 1, 1), true, QDate(2023, 12, 31),
        QDate(2023, 12, 31));
    // Last week goes seven days back: 3 January 2024 minus 7 days is 27 December 2023, and today
    // is the end.
    row("Son Hafta", TDateInterval::LastWeek, QDate(2024, 1, 3), true, QDate(2023, 12, 27), QDate(2024, 1, 3));
    // Last month clamps to the shorter month: 31 March 2024 gives 29 February, and 31 March 2023
    // gives 28 February.
    row("Son Ay on 31 March of a leap year", TDateInterval::LastMonth, mar31, true, QDate(2024, 2, 29), mar31);
    row("Son Ay on 31 March of a common year", TDateInterval::LastMonth, QDate(2023, 3, 31), true,
        QDate(2023, 2, 28), QDate(2023, 3, 31));
    row("Son Ay on 31 May", TDateInterval::LastMonth, QDate(2023, 5, 31), true, QDate(2023, 4, 30),
        QDate(2023, 5, 31));
    // In January the month step crosses the year, so 15 January 2024 gives 15 December 2023.
    row("Son Ay in January", TDateInterval::LastMonth, QDate(2024, 1, 15), true, QDate(2023, 12, 15),
        QDate(2024, 1, 15));
    // A year back from 29 February 2024 has no leap day, so it clamps to 28 February 2023.
    row("Son YIL on a leap day", TDateInterval::LastYear, QDate(2024, 2, 29), true, QDate(2023, 2, 28),
        QDate(2024, 2, 29));
    // All disables the dates and leaves both bounds empty.
    row("Tümü switches the dates off", TDateInterval::All, mar31, false, {}, {});
}

void TSearchConditionTest::dateIntervals() {
    QFETCH(int, interval);
    QFETCH(QDate, today);
    QFETCH(bool, enabled);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    const TDateRange r = dateIntervalRange(static_cast<TDateInterval>(interval), today);
    QCOMPARE(r.datesEnabled, enabled);
    // value_or turns an empty optional into a null QDate so it compares with the null column
    // value.
    QCOMPARE(r.start.value_or(QDate()), start);
    QCOMPARE(r.end.value_or(QDate()), end);
}

void TSearchConditionTest::normalisesTimes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");  // empty: refused
    // Each part is padded to two digits and missing seconds become 00, so 9:5:7 gives 09:05:07 and
    // 17:30 gives 17:30:00.
    QTest::newRow("full") << "09:05:00" << "09:05:00";
    QTest::newRow("short parts") << "9:5:7" << "09:05:07";
    QTest::newRow("no seconds") << "17:30" << "17:30:00";
    // Spaces left by the input mask are dropped and a blank part counts as 00, so " 8:  :  " gives
    // 08:00:00.
    QTest::newRow("mask blanks") << " 8:  :  " << "08:00:00";
    QTest::newRow("last second") << "23:59:59" << "23:59:59";
    // Hour 24, minute 60, letters, empty text and text without a colon are all refused.
    QTest::newRow("hour 24") << "24:00:00" << "";
    QTest::newRow("minute 60") << "10:60:00" << "";
    QTest::newRow("letters") << "ab:cd:ef" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no colon") << "1230" << "";
}

void TSearchConditionTest::normalisesTimes() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // A refused time is an empty optional and compares as an empty QString.
    QCOMPARE(normaliseTimeText(typed).value_or(QString()), expected);
}

QTEST_MAIN(TSearchConditionTest)
#include "TSearchCondition_test.moc"
