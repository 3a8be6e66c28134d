// The search page against a real service holding a known set of records: every control's rule, the
// conditions the page builds (the examples of the search page as a table), each run by the service and
// compared with the records it must find, and the page's messages.
#include <QtTest>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <algorithm>

#include "client/results/SeededService.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/results/TFrameResults.h"
#include "client/ui/results/TResultsModel.h"
#include "client/ui/search/TFrameSearch.h"

using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// Records 1-5 fall on 31 January 2024, record 6 in the last second of the 30th and record 7 at
// midnight on 1 February; 8-13 sit around the end of February in a leap year and in a common year
// for the last-month interval; record 3 has zero duration, and record 4 has an empty number and a
// quoted note.
std::vector<SeedRecord> seedRecords() {
    std::vector<SeedRecord> r = {
        {1, 1, 0, "02125550001", "2024/01/31", "09:05:00", "00:01:30", "acil", true, 2},
        {2, 1, 1, "05321234567", "2024/01/31", "10:00:00", "00:00:45", "", false, 0},
        {3, 1, 3, "02124440000", "2024/01/31", "11:00:00", "00:00:00", "", false, 0},
        {4, 2, 2, "", "2024/01/31", "12:00:00", "00:02:00", "\"acil\" toplantı", false, 0},
        {5, 1, 4, "03125550000", "2024/01/31", "23:59:59", "00:00:20", "", false, 0},
        {6, 1, 0, "02125551234", "2024/01/30", "23:59:59", "00:01:31", "", false, 0},
        {7, 1, 0, "00212", "2024/02/01", "00:00:00", "00:05:00", "", false, 0},
        {8, 1, 0, "111", "2024/02/28", "12:00:00", "00:00:10", "", false, 0},
        {9, 1, 0, "112", "2024/02/29", "00:00:00", "00:00:10", "", false, 0},
        {10, 1, 0, "113", "2024/03/31", "18:00:00", "00:00:10", "", false, 0},
        {11, 1, 0, "114", "2023/02/27", "12:00:00", "00:00:10", "", false, 0},
        {12, 1, 0, "115", "2023/02/28", "00:00:00", "00:00:10", "", false, 0},
        {13, 1, 0, "116", "2023/03/31", "18:00:00", "00:00:10", "", false, 0},
    };
    return r;
}

// One phone-book name with two number fragments; a name search must find every number containing
// either fragment, here records 1 and 6.
const std::vector<SeedEntry> kBook = {{"Ayşe Yılmaz", {"5550001", "5551234"}}};

// How one case sets the page, and which seeded records it must find.
struct Case {
    const char* name;
    QDate today;
    // Changes the page after it has been reset to the case's day.
    std::function<void(TFrameSearch&)> set;
    // Picks the seeded records the search must return.
    std::function<bool(const SeedRecord&)> expected;
};

// setChecked does not run the click handlers, so each one is called by hand: raising "all" clears
// every type, then each listed button goes down on its own.
void chooseTypes(TFrameSearch& f, std::initializer_list<QToolButton*> down) {
    f.btnAll->setChecked(false);
    f.btnAllClick();
    for (QToolButton* b : down) {
        b->setChecked(true);
        f.typeButtonClick();
    }
}

// The combo index is taken straight from the enum value, so the combo's item order must follow
// TDateInterval.
void interval(TFrameSearch& f, TDateInterval i) {
    f.cBoxDateInterval->setCurrentIndex(int(i));
}

}  // namespace

class TFrameSearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void resetAndTypeButtons();
    void dateIntervalControls();
    void builtConditionsFindTheirRecords();
    void badTimeIsRefused();
    void nameWithoutEntryIsRefused();
    void searchTheServiceRefuses();
    void enterRunsTheSearch();

private:
    // Looked up anew among the main window's children on each call.
    TFrameSearch* frame() const { return m_main->findChild<TFrameSearch*>(); }
    QList<int> shownIds() const;

    ServiceFixture m_service;
    // The same list seeds the service and gives each case its expected IDs, so the data and the
    // expectations cannot drift apart.
    std::vector<SeedRecord> m_records = seedRecords();
    std::unique_ptr<TFormMain> m_main;
};

void TFrameSearchTest::initTestCase() {
    QString why;
    // startSeeded fills why on failure, so the reason shows in the test log.
    QVERIFY2(startSeeded(m_service, m_records, kBook, &why), qPrintable(why));
    m_main = std::make_unique<TFormMain>(m_service.address(), true);
    m_main->show();
    // The window is not connected at once after show; waitUntil polls until it reports the
    // connected state.
    QVERIFY(waitUntil([&] { return m_main->isConnectedState(); }));
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    QVERIFY(frame());
}

void TFrameSearchTest::cleanupTestCase() {
    // The window is destroyed before the service it connected to stops.
    m_main.reset();
    m_service.stop();
}

// Every test starts on the search tab with today fixed at 31 January 2024 and a reset page, so the
// date defaults never depend on the real clock.
void TFrameSearchTest::init() {
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    frame()->setToday([] { return QDate(2024, 1, 31); });
    frame()->btnResetClick();
}

QList<int> TFrameSearchTest::shownIds() const {
    QList<int> ids;
    TFrameResults* results = frame()->results();
    // With no results frame, or a hidden list after no records or a failed search, the result is
    // an empty list.
    if (!results || results->resultList()->isHidden()) return ids;
    // Every page, through the navigator.
    results->btnFirstPageClick(0);
    // After 0 selects the first page, 2 is pressed until the page index stops changing, and each
    // page's IDs are collected in order.
    for (;;) {
        for (const auto& r : results->model()->records()) ids << r.ID;
        const int before = results->page().pageIndex;
        results->btnFirstPageClick(2);
        if (results->page().pageIndex == before) break;
    }
    return ids;
}

void TFrameSearchTest::resetAndTypeButtons() {
    TFrameSearch& f = *frame();
    // After a reset: every type down, searching allowed, today in both dates, the whole day.
    for (QToolButton* b : {f.btnAll, f.btnOutgoing, f.btnIncoming, f.btnMissed, f.btnTS, f.btnMic}) QVERIFY(b->isChecked());
    QVERIFY(!f.btnFlag->isChecked());
    QVERIFY(f.btnSearch->isEnabled());
    QCOMPARE(f.StartDate->date(), QDate(2024, 1, 31));
    QCOMPARE(f.EndDate->date(), QDate(2024, 1, 31));
    QCOMPARE(f.StartTime->text(), QStringLiteral("00:00:00"));
    QCOMPARE(f.EndTime->text(), QStringLiteral("23:59:59"));
    QCOMPARE(f.Duration->text(), QStringLiteral("00:00:00"));
    QCOMPARE(f.cBoxDateInterval->currentText(), QStringLiteral("Bugün"));
    QCOMPARE(f.cBoxDuration->currentText(), QString());

    // One type up: "all" goes up; every type up: no search; all back down: "all" comes back.
    QTest::mouseClick(f.btnMic, Qt::LeftButton);
    QVERIFY(!f.btnAll->isChecked());
    QVERIFY(f.btnSearch->isEnabled());
    // Pressing "all" again puts every type back down, including the one that was raised.
    QTest::mouseClick(f.btnAll, Qt::LeftButton);  // all down again
    QVERIFY(f.btnMic->isChecked());
    QTest::mouseClick(f.btnAll, Qt::LeftButton);  // all up
    for (QToolButton* b : {f.btnOutgoing, f.btnIncoming, f.btnMissed, f.btnTS, f.btnMic}) QVERIFY(!b->isChecked());
    // With no type chosen, searching is disabled.
    QVERIFY(!f.btnSearch->isEnabled());
    // Putting the types back one by one keeps "all" up until the last one goes down.
    for (QToolButton* b : {f.btnOutgoing, f.btnIncoming, f.btnMissed, f.btnTS}) QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(!f.btnAll->isChecked());
    QTest::mouseClick(f.btnMic, Qt::LeftButton);
    QVERIFY(f.btnAll->isChecked());

    // A reset also clears the number and the mark filter, not only the dates and types.
    f.edtNumber->setText("1");
    f.btnFlag->setChecked(true);
    f.btnResetClick();
    QVERIFY(f.edtNumber->text().isEmpty());
    QVERIFY(!f.btnFlag->isChecked());
}

void TFrameSearchTest::dateIntervalControls() {
    TFrameSearch& f = *frame();
    f.setToday([] { return QDate(2024, 3, 31); });
    // One month back from 31 March 2024 is 29 February, the last day of that leap-year February.
    interval(f, TDateInterval::LastMonth);
    QCOMPARE(f.StartDate->date(), QDate(2024, 2, 29));
    QCOMPARE(f.EndDate->date(), QDate(2024, 3, 31));
    // "All" disables the four date and time fields, and "Unchanged" enables them again without
    // touching their values.
    interval(f, TDateInterval::All);
    for (QWidget* w : std::initializer_list<QWidget*>{f.StartDate, f.EndDate, f.StartTime, f.EndTime}) QVERIFY(!w->isEnabled());
    interval(f, TDateInterval::Unchanged);  // enabled again, dates kept
    for (QWidget* w : std::initializer_list<QWidget*>{f.StartDate, f.EndDate, f.StartTime, f.EndTime}) QVERIFY(w->isEnabled());
    QCOMPARE(f.StartDate->date(), QDate(2024, 2, 29));
    interval(f, TDateInterval::Yesterday);
    // "Yesterday" sets both dates to the day before today.
    QCOMPARE(f.StartDate->date(), QDate(2024, 3, 30));
    QCOMPARE(f.EndDate->date(), QDate(2024, 3, 30));
}

void TFrameSearchTest::builtConditionsFindTheirRecords() {
    const QDate jan31(2024, 1, 31);
    // Returns a predicate that keeps the records on one stored date string.
    const auto onDay = [](const char* d) { return [d](const SeedRecord& r) { return r.date == d; }; };
    const std::vector<Case> cases = {
        {"all types, today 31 January 2024", jan31, [](TFrameSearch&) {}, onDay("2024/01/31")},
        {"number prefix 0212X", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             // A trailing X asks for a prefix, so 0212X matches records 1, 3 and 6 but not 7
             // (00212).
             f.edtNumber->setText("0212X");
         },
         [](const SeedRecord& r) { return r.number.startsWith("0212"); }},
        {"number part 0212", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             // Without the X the digits may appear anywhere, so record 7 (00212) joins 1, 3 and 6.
             f.edtNumber->setText("0212");
         },
         [](const SeedRecord& r) { return r.number.contains("0212"); }},
        {"microphone only", jan31, [](TFrameSearch& f) { chooseTypes(f, {f.btnMic}); },
         [](const SeedRecord& r) { return r.date == "2024/01/31" && r.type == 2; }},
        {"outgoing and incoming", jan31, [](TFrameSearch& f) { chooseTypes(f, {f.btnOutgoing, f.btnIncoming}); },
         [](const SeedRecord& r) { return r.date == "2024/01/31" && (r.type == 0 || r.type == 1); }},
        {"Son Ay on 31 March of a leap year", QDate(2024, 3, 31),
         [](TFrameSearch& f) { interval(f, TDateInterval::LastMonth); },
         [](const SeedRecord& r) { return r.date >= "2024/02/29" && r.date <= "2024/03/31"; }},
        {"Son Ay on 31 March of a common year", QDate(2023, 3, 31),
         [](TFrameSearch& f) { interval(f, TDateInterval::LastMonth); },
         [](const SeedRecord& r) { return r.date >= "2023/02/28" && r.date <= "2023/03/31"; }},
        {"duration >= 00:01:30", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             // The bound is included: records 1 (00:01:30), 4, 6 (00:01:31) and 7.
             f.cBoxDuration->setCurrentText(">=");
             f.Duration->setText("00:01:30");
         },
         [](const SeedRecord& r) { return r.duration >= "00:01:30"; }},
        {"note with double quotes", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             // Only record 4 has the quoted word, so the quotes must reach the service as part of
             // the text; plain acil below also finds record 1.
             f.edtNot->setText("\"acil\"");
         },
         [](const SeedRecord& r) { return r.note.contains("\"acil\""); }},
        {"note", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             f.edtNot->setText("acil");
         },
         [](const SeedRecord& r) { return r.note.contains("acil"); }},
        {"phone-book name", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             // The name is turned into conditions on the phone-book entry's number fragments,
             // which match records 1 and 6 here.
             f.edtName->setText("Ayşe");
         },
         [](const SeedRecord& r) { return r.number.contains("5550001") || r.number.contains("5551234"); }},
        {"number or name, still on the day", jan31,
         [](TFrameSearch& f) {
             // Name and number are joined with or while the day still applies: record 5 by the
             // 0312 prefix and record 1 by name, but not record 6, which matches the name on 30
             // January.
             f.edtName->setText("Ayşe");
             f.edtNumber->setText("0312X");
         },
         [](const SeedRecord& r) {
             return r.date == "2024/01/31" &&
                    (r.number.startsWith("0312") || r.number.contains("5550001") || r.number.contains("5551234"));
         }},
        {"important only", jan31,
         [](TFrameSearch& f) {
             interval(f, TDateInterval::All);
             // Only record 1 is marked.
             f.btnFlag->setChecked(true);
         },
         [](const SeedRecord& r) { return r.flag; }},
        {"hours of the day", jan31,
         [](TFrameSearch& f) {
             // Both time bounds are included: records 2, 3 and 4, at 10:00, 11:00 and 12:00 on the
             // day.
             f.StartTime->setText("10:00:00");
             f.EndTime->setText("12:00:00");
         },
         [](const SeedRecord& r) { return r.date == "2024/01/31" && r.time >= "10:00:00" && r.time <= "12:00:00"; }},
    };
    for (const Case& c : cases) {
        // init resets the page to 31 January; each case then sets its own today and resets again,
        // so the date fields start from that day.
        init();
        frame()->setToday([d = c.today] { return d; });
        frame()->btnResetClick();
        c.set(*frame());
        // The catcher collects message boxes, and a successful search must raise none.
        MessageBoxCatcher boxes;
        QVERIFY2(frame()->btnSearchClick(), c.name);
        QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('|')));
        QList<int> expected;
        for (const SeedRecord& r : m_records)
            if (c.expected(r)) expected << r.id;
        std::sort(expected.begin(), expected.end(), std::greater<int>());  // newest id first
        QVERIFY2(!expected.isEmpty(), c.name);
        // A successful search switches the main window to the results tab.
        QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabResult));
        // The count the results page reports must match before the shown IDs are compared page by
        // page.
        QCOMPARE(frame()->results()->page().recordCount, expected.size());
        const QList<int> shown = shownIds();
        // On a mismatch the message carries the condition the page built, next to both counts.
        if (shown != expected)
            QFAIL(qPrintable(QStringLiteral("%1: %2\nshown %3 expected %4")
                                 .arg(c.name, frame()->lastCondition())
                                 .arg(QString::number(shown.size()), QString::number(expected.size()))));
    }
}

void TFrameSearchTest::badTimeIsRefused() {
    TFrameSearch& f = *frame();
    const QString before = f.lastCondition();
    // Hours past 23 and minutes or seconds past 59 are refused, and each try starts from a reset
    // page.
    for (const char* bad : {"25:00:00", "12:61:00", "99:99:99"}) {
        f.btnResetClick();
        f.EndTime->setText(bad);
        MessageBoxCatcher boxes;
        QVERIFY(!f.btnSearchClick());
        QCOMPARE(boxes.texts(), QStringList{"Tarih ve saat değerlerini kontrol edin"});
        // A refused search leaves the last built condition unchanged, so no new condition was
        // built.
        QCOMPARE(f.lastCondition(), before);
    }
    // A time typed short is written back whole.
    f.btnResetClick();
    // Missing digits are filled with zeros, so 9:5: becomes 09:05:00.
    f.StartTime->setText("9:5:");
    MessageBoxCatcher boxes;
    QVERIFY(f.btnSearchClick());
    QCOMPARE(f.StartTime->text(), QStringLiteral("09:05:00"));
}

void TFrameSearchTest::nameWithoutEntryIsRefused() {
    TFrameSearch& f = *frame();
    // A name with no phone-book entry cannot become a condition, so the search is refused with an
    // error box.
    f.edtName->setText("Kimse");
    MessageBoxCatcher boxes;
    QVERIFY(!f.btnSearchClick());
    QCOMPARE(boxes.texts(), QStringList{"Sorgu hazırlanırken bir hata oluştu"});
    QCOMPARE(boxes.titles(), QStringList{"Bilgi"});
}

void TFrameSearchTest::searchTheServiceRefuses() {
    TFrameSearch& f = *frame();
    // A first, valid search makes the list visible.
    QVERIFY(f.btnSearchClick());
    TFrameResults* results = f.results();
    QVERIFY(results->resultList()->isVisible());
    // A condition with an unterminated quote goes straight to the results frame; once the service
    // refuses it, the frame hides the list and shows the failure panel.
    results->newSearch(QStringLiteral(" (TYPE = \"unterminated) "));
    QVERIFY(results->resultList()->isHidden());
    QVERIFY(results->PnlNoRecord->isVisible());
    QVERIFY(results->PnlNoRecord->text().contains("Arama yapılamadı"));
    // Nothing matching is a different message.
    f.edtNumber->setText("999999999");
    QVERIFY(f.btnSearchClick());
    QCOMPARE(results->PnlNoRecord->text(), QStringLiteral("Seçilen kriterlere uygun kayıt bulunamadı"));
    QVERIFY(results->PnlNoRecord->isVisible());
}

void TFrameSearchTest::enterRunsTheSearch() {
    TFrameSearch& f = *frame();
    f.edtNumber->setText("05321234567");
    // Return in the number field runs the same search as the button, and only record 2 has this
    // number.
    QTest::keyClick(f.edtNumber, Qt::Key_Return);
    QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabResult));
    QCOMPARE(f.results()->model()->rowCount(), 1);
    QCOMPARE(f.results()->model()->record(0).ID, 2);
    // Not while no type is chosen.
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    // With every type up, Return leaves the window on the search tab.
    f.btnAll->setChecked(false);
    f.btnAllClick();
    f.edtNumber->setText("02125550001");
    QTest::keyClick(f.edtNumber, Qt::Key_Return);
    QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabSearch));
}

QTEST_MAIN(TFrameSearchTest)
#include "TFrameSearch_test.moc"
