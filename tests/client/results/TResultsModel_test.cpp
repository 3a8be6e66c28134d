// The results grid's model and the bar texts under it, without a service (TFrameResults_test drives
// them with a real one).
#include <QtTest>

#include <QPersistentModelIndex>

#include "client/ui/results/TResultsModel.h"

using namespace kovan::client;
using kovan::TKytRecord;

namespace {

// Builds a record with only the fields the model shows or stores; note and mark default to empty
// and unmarked.
TKytRecord rec(int id, const char* date, const char* time, const char* duration, int type, const char* number,
               const char* note = "", bool flag = false) {
    TKytRecord r;
    r.ID = id;
    r.STARTDATE = date;
    r.STARTTIME = time;
    r.DURATION = duration;
    r.TYPE = type;
    r.NUMBER = number;
    r.DESC = note;
    r.FLAG = flag;
    return r;
}

// Reads one cell as text; the role defaults to display, so tooltip and edit text need the role
// passed in.
QString cell(const TResultsModel& m, int row, int column, int role = Qt::DisplayRole) {
    return m.data(m.index(row, column), role).toString();
}

}  // namespace

class TResultsModelTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheRecordColumns();
    void storesNotesAndMarksOnlyWhenTheServiceAccepts();
    void sortsByTheValueNotTheText();
    void summaryTexts_data();
    void summaryTexts();
};

void TResultsModelTest::showsTheRecordColumns() {
    TResultsModel m;
    // The lookup fills the phone-book name column and returns an empty string for any other
    // number, including the second record's empty one.
    m.setNameLookup([](const QString& number) { return number == "02125550000" ? QStringLiteral("Ayşe") : QString(); });
    m.setRecords({rec(7, "2024/01/31", "09:05:00", "00:01:30", kovan::ctIncoming, "02125550000", "acil", true),
                  rec(8, "1999/12/01", "23:59:59", "00:00:00", kovan::ctUnanswered, "")});
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(m.columnCount(), int(TResultsModel::ColumnCount));
    // Stored dates are year/month/day; the grid shows day/month/two-digit year, two spaces, then
    // the time, so 2024/01/31 09:05:00 becomes "31/01/24  09:05:00" and 1999 shows as 99.
    QCOMPARE(cell(m, 0, TResultsModel::StartDateColumn), QStringLiteral("31/01/24  09:05:00"));
    QCOMPARE(cell(m, 1, TResultsModel::StartDateColumn), QStringLiteral("01/12/99  23:59:59"));
    QCOMPARE(cell(m, 0, TResultsModel::DurationColumn), QStringLiteral("00:01:30"));
    // The direction column gives its text through the tooltip role, not the display role.
    QCOMPARE(cell(m, 0, TResultsModel::ColDirection, Qt::ToolTipRole), QStringLiteral("Gelen"));
    QCOMPARE(cell(m, 1, TResultsModel::ColDirection, Qt::ToolTipRole), QStringLiteral("Cevapsız Çağrı"));
    QCOMPARE(cell(m, 0, TResultsModel::NumberColumn), QStringLiteral("02125550000"));
    QCOMPARE(cell(m, 0, TResultsModel::PBNColumn), QStringLiteral("Ayşe"));
    QCOMPARE(cell(m, 1, TResultsModel::PBNColumn), QString());
    QCOMPARE(cell(m, 0, TResultsModel::NotesColumn), QStringLiteral("acil"));
    QCOMPARE(cell(m, 0, TResultsModel::IDColumn), QStringLiteral("7"));
    // The mark column's user role is 0 for the marked first row and 20 for the unmarked second
    // one.
    QCOMPARE(m.data(m.index(0, TResultsModel::ColFlag), Qt::UserRole).toInt(), 0);
    QCOMPARE(m.data(m.index(1, TResultsModel::ColFlag), Qt::UserRole).toInt(), 20);
    QCOMPARE(m.headerData(TResultsModel::NumberColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Telefon Numarası"));
    // Of the two columns checked, the notes column is editable and the number column is not.
    QVERIFY(m.flags(m.index(0, TResultsModel::NotesColumn)) & Qt::ItemIsEditable);
    QVERIFY(!(m.flags(m.index(0, TResultsModel::NumberColumn)) & Qt::ItemIsEditable));

    // Removal goes by record ID, not by row; once 7 is gone, row 0 holds record 8.
    m.removeRecord(7);
    QCOMPARE(m.rowCount(), 1);
    QCOMPARE(m.record(0).ID, 8);
}

void TResultsModelTest::storesNotesAndMarksOnlyWhenTheServiceAccepts() {
    TResultsModel m;
    std::vector<TKytRecord> sent;
    bool accept = true;
    // The callback keeps every record it is handed and answers with accept, so the test can make
    // it refuse later.
    m.setStore([&](const TKytRecord& r) {
        sent.push_back(r);
        return accept;
    });
    m.setRecords({rec(5, "2024/02/01", "10:00:00", "00:00:10", kovan::ctOutgoing, "123", "eski", false)});
    const QModelIndex note = m.index(0, TResultsModel::NotesColumn);

    // The input has an apostrophe, double quotes and 300 extra characters; the checks below show
    // the model cuts it to kMaxNoteLength, turns the apostrophe into a space and keeps the quotes.
    QVERIFY(m.setData(note, QStringLiteral("it's \"new\"") + QString(300, QLatin1Char('x')), Qt::EditRole));
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].ID, 5);
    QCOMPARE(sent[0].NUMBER, std::string());  // only id, note and mark travel
    const QString stored = m.data(note, Qt::EditRole).toString();
    QCOMPARE(stored.size(), TResultsModel::kMaxNoteLength);
    QVERIFY(stored.startsWith(QStringLiteral("it s \"new\"")));
    // The store received exactly the text the model kept.
    QCOMPARE(QString::fromStdString(sent[0].DESC), stored);

    // toggleFlag returns the store's answer, and the row changes only when the store accepts.
    QVERIFY(m.toggleFlag(0));
    QVERIFY(sent.back().FLAG);
    QCOMPARE(QString::fromStdString(sent.back().DESC), stored);  // the mark keeps the note
    QVERIFY(m.record(0).FLAG);

    // From here on the store refuses, so both the mark and the note edit must return false and
    // leave the row's values as they were.
    accept = false;
    QVERIFY(!m.toggleFlag(0));
    QVERIFY(m.record(0).FLAG);  // refused: the row stays as it was
    QVERIFY(!m.setData(note, QStringLiteral("other"), Qt::EditRole));
    QCOMPARE(m.data(note, Qt::EditRole).toString(), stored);
}

void TResultsModelTest::sortsByTheValueNotTheText() {
    TResultsModel m;
    // The durations are 600, 360000 and 599 seconds, so ascending order is 3, 1, 2; descending by
    // start date and time gives 1 (02 Jan 10:00), 3 (02 Jan 09:00), 2 (01 Jan).
    m.setRecords({rec(1, "2024/01/02", "10:00:00", "00:10:00", 0, "3"),
                  rec(2, "2024/01/01", "23:00:00", "100:00:00", 1, "1"),
                  rec(3, "2024/01/02", "09:00:00", "00:09:59", 2, "2")});
    // The persistent index stays on record 2 only if sort reports the moved rows; record 2 ends in
    // row 2 after both sorts.
    QPersistentModelIndex selected = m.index(1, TResultsModel::NumberColumn);  // record 2
    m.sort(TResultsModel::DurationColumn, Qt::AscendingOrder);
    QCOMPARE(m.record(0).ID, 3);
    QCOMPARE(m.record(1).ID, 1);
    QCOMPARE(m.record(2).ID, 2);
    QCOMPARE(selected.row(), 2);  // a selection follows its record
    m.sort(TResultsModel::StartDateColumn, Qt::DescendingOrder);
    QCOMPARE(m.record(0).ID, 1);
    QCOMPARE(m.record(1).ID, 3);
    QCOMPARE(m.record(2).ID, 2);
    QCOMPARE(selected.row(), 2);
}

void TResultsModelTest::summaryTexts_data() {
    QTest::addColumn<int>("pageIndex");
    QTest::addColumn<int>("matching");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("missed");
    QTest::addColumn<QString>("pageLabel");
    QTest::addColumn<QString>("recordsLabel");
    QTest::addColumn<bool>("navigator");
    QTest::addColumn<QString>("average");
    QTest::addColumn<QString>("sum");
    // Each row gives the page index from 0, matching records, page size, total seconds and missed
    // calls, then the expected texts; 45 records at 10 per page make 5 pages, with an average of
    // 450/45 = 10 s and a sum of 450 s = 00:07:30.
    QTest::newRow("45 records, first page") << 0 << 45 << 10 << 450LL << 0 << " 1/5 " << "   1-10 / 45   " << true
                                            << " Ortalama : 00:00:10 " << " Toplam : 00:07:30 ";
    QTest::newRow("45 records, last page") << 4 << 45 << 10 << 450LL << 0 << " 5/5 " << "   41-45 / 45   " << true
                                           << " Ortalama : 00:00:10 " << " Toplam : 00:07:30 ";
    // Exactly one full page leaves the navigator disabled.
    QTest::newRow("10 records: one page") << 0 << 10 << 10 << 100LL << 0 << " 1/1 " << "   1-10 / 10   " << false
                                          << " Ortalama : 00:00:10 " << " Toplam : 00:01:40 ";
    // When every matching call is missed, no calls are left to divide by, and the average shows
    // zero.
    QTest::newRow("all missed calls") << 0 << 3 << 10 << 0LL << 3 << " 1/1 " << "   1-3 / 3   " << false
                                      << " Ortalama : 00:00:00 " << " Toplam : 00:00:00 ";
    // 90061 s is 25 h 1 min 1 s; the hours are not wrapped at a day.
    QTest::newRow("total past a day") << 0 << 1 << 10 << 90061LL << 0 << " 1/1 " << "   1-1 / 1   " << false
                                      << " Ortalama : 25:01:01 " << " Toplam : 25:01:01 ";
    // Missed calls leave the divisor: 5 s over 3 - 1 = 2 calls is 2.5, shown as 2.
    QTest::newRow("half rounds to even (down)") << 0 << 3 << 10 << 5LL << 1 << " 1/1 " << "   1-3 / 3   " << false
                                                << " Ortalama : 00:00:02 " << " Toplam : 00:00:05 ";
    // 7 s over 2 calls is 3.5, shown as 4, so a half goes to the even second.
    QTest::newRow("half rounds to even (up)") << 0 << 2 << 10 << 7LL << 0 << " 1/1 " << "   1-2 / 2   " << false
                                              << " Ortalama : 00:00:04 " << " Toplam : 00:00:07 ";
    // Page index 1 at 20 per page covers records 21-40 of 45 on page 2 of 3; the average is 600 /
    // (45 - 15) = 20 s.
    QTest::newRow("missed calls leave the average") << 1 << 45 << 20 << 600LL << 15 << " 2/3 " << "   21-40 / 45   "
                                                    << true << " Ortalama : 00:00:20 " << " Toplam : 00:10:00 ";
}

void TResultsModelTest::summaryTexts() {
    QFETCH(int, pageIndex);
    QFETCH(int, matching);
    QFETCH(int, pageSize);
    QFETCH(qlonglong, total);
    QFETCH(int, missed);
    // of builds every label from these five numbers alone, with no model involved.
    const auto s = TResultsSummary::of(pageIndex, matching, pageSize, total, missed);
    QTEST(s.pageLabel, "pageLabel");
    QTEST(s.recordsLabel, "recordsLabel");
    QTEST(s.navigatorEnabled, "navigator");
    QTEST(s.averageLabel, "average");
    QTEST(s.totalLabel, "sum");
}

QTEST_MAIN(TResultsModelTest)
#include "TResultsModel_test.moc"
