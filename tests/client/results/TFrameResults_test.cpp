// The results page against a real service holding 45 known records: paging and the bar's texts, the
// context menu's enabling, the mark and note stored, the export read back by an independent reader, the
// download compared byte for byte, the default player, and the faults (folder that cannot be written, a
// full disk, a record deleted meanwhile, the connection lost mid-export and mid-download).
#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <QUrl>

#include <numeric>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/results/SeededService.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/player/TFramePlayer.h"
#include "client/ui/results/TFrameResults.h"
#include "client/ui/results/TResultsModel.h"
#include "client/ui/search/TFrameSearch.h"
#include "common/model/TGeneralParms.h"
#include "common/text/Utils.h"

using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// Forty-five records make five pages of ten: four full pages and a last page of 5.
constexpr int kRecords = 45;

// Every field comes from the id alone, so the tests can recompute what they expect. For id 7: line
// input, type 1 (7 % 2), number "02125550007", date 2024/01/08 (1 + 7 % 28), time 15:07:00,
// duration 124 s (17 * 7 + 5) and a 2 s recording (1 + 7 % 3).
std::vector<SeedRecord> seedRecords() {
    std::vector<SeedRecord> r;
    for (int id = 1; id <= kRecords; ++id) {
        SeedRecord s;
        s.id = id;
        // Multiples of 9 (9, 18, 27, 36, 45) come from the microphone, input 2.
        s.input = id % 9 == 0 ? 2 : 1;
        // Multiples of 9 get type 2. Other multiples of 5 get type 3: 5, 10, ..., 40, which is
        // eight records. The rest alternate between 0 and 1. The export's type names map these as
        // 0 incoming, 1 outgoing, 2 microphone, 3 missed.
        s.type = id % 9 == 0 ? 2 : (id % 5 == 0 ? 3 : id % 2);
        // Microphone records are stored with an empty number.
        s.number = s.type == 2 ? QString() : QStringLiteral("0212555%1").arg(id, 4, 10, QLatin1Char('0'));
        s.date = QStringLiteral("2024/01/%1").arg(1 + id % 28, 2, 10, QLatin1Char('0'));
        s.time = QStringLiteral("%1:%2:00").arg(8 + id % 10, 2, 10, QLatin1Char('0')).arg(id % 60, 2, 10, QLatin1Char('0'));
        // Missed calls have zero duration, so they add nothing to the totals.
        s.duration = s.type == 3 ? QStringLiteral("00:00:00")
                                 : QString::fromStdString(kovan::secondsToTimeText(17 * id + 5));
        // Only id 2 has a note, with quotes and Turkish letters, so the export must carry them
        // through.
        s.note = id == 2 ? QStringLiteral("müşteri \"acil\" dedi") : QString();
        // Missed calls get no recording and keep the bare ".wav" file name. Every other record
        // gets a 1 to 3 s tone file.
        s.fileSeconds = s.type == 3 ? 0 : 1 + id % 3;
        r.push_back(s);
    }
    // Index 4 is id 5, a missed call. Its number matches the first phone-book entry below.
    r[4].number = "05321234567";  // id 5: a missed call from a phone-book entry
    // Index 2 is id 3. A letter in its number makes adding it to the book fail.
    r[2].number = "12A4";         // id 3: a number with a letter
    return r;
}

// "02125550001" is also id 1's generated number, so two records show a book name in the export.
const std::vector<SeedEntry> kBook = {{"Ayşe Yılmaz", {"05321234567"}}, {"Ali Veli", {"02125550001"}}};

// Reads the first sheet back with openpyxl, turning every cell into text. Dates become yyyy/mm/dd,
// times become hh:mm:ss, and plain numbers are taken as fractions of a day and turned into whole
// seconds, so 0.5 reads as "43200". A failed run gives an empty array.
QJsonArray readWorkbook(const QString& path) {
    const char* script = R"PY(
import datetime, json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = []
for row in ws.iter_rows(values_only=True):
    out = []
    for v in row:
        if isinstance(v, datetime.datetime): out.append(v.strftime('%Y/%m/%d'))
        elif isinstance(v, datetime.time): out.append(v.strftime('%H:%M:%S'))
        elif isinstance(v, datetime.timedelta): out.append('%d' % round(v.total_seconds()))
        elif isinstance(v, (int, float)): out.append('%d' % round(v * 86400))
        else: out.append('' if v is None else str(v))
    rows.append(out)
print(json.dumps(rows))
)PY";
    return QJsonDocument::fromJson(runPython(QString::fromUtf8(script), path)).array();
}

// Answers the next question box with the given button.
void answerNextQuestion(QMessageBox::StandardButton button) {
    // A question box is modal, so the trigger that shows it does not return until it is answered.
    // This parentless timer polls every 10 ms from inside that wait, clicks the button on the
    // first visible box that has it, and then deletes itself.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || !box->button(button)) continue;
            box->button(button)->click();
            timer->deleteLater();
            return;
        }
    });
    timer->start();
}

}  // namespace

// QtTest runs these slots in the declared order, and later ones depend on earlier ones. The mark
// and note are restored before the export expects all 45 records, and the two delete tests that
// remove records run after it.
class TFrameResultsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test, so each one starts on the results page of an unfiltered search.
    void init();
    void pagesAndTotals();
    void contextMenuEnabling();
    void markAndNoteAreStored();
    void exportReadsBackEveryRecord();
    void exportToAFolderThatCannotBeWritten();
    void downloadIsByteForByte();
    void downloadFaults();
    void defaultPlayerOpensTheRecording();
    void dialTheNumber();
    void recordDeletedMeanwhile();
    void deleteAsksFirst();
    void connectionLostMidExportAndDownload();

private:
    void searchAll();
    TFrameSearch* search() const { return m_main->findChild<TFrameSearch*>(); }
    TFrameResults* results() const { return search() ? search()->results() : nullptr; }
    void selectIds(std::initializer_list<int> ids);
    QString recordingPath(int id) const;

    ServiceFixture m_service;
    // The same list seeds the service and gives the expected values.
    std::vector<SeedRecord> m_records = seedRecords();
    std::unique_ptr<TFormMain> m_main;
};

void TFrameResultsTest::initTestCase() {
    QString why;
    // Seeds the service before the window connects, so the first search already sees every record.
    QVERIFY2(startSeeded(m_service, m_records, kBook, &why), qPrintable(why));
    m_main = std::make_unique<TFormMain>(m_service.address(), true);
    m_main->resize(900, 600);
    m_main->show();
    QVERIFY(waitUntil([&] { return m_main->isConnectedState(); }));
}

void TFrameResultsTest::cleanupTestCase() {
    m_main.reset();
    m_service.stop();
}

void TFrameResultsTest::init() {
    searchAll();
}

void TFrameResultsTest::searchAll() {
    // Resetting the filters and choosing the whole date range matches every seeded record. A
    // successful search switches to the results page.
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    TFrameSearch* f = search();
    QVERIFY(f);
    f->btnResetClick();
    f->cBoxDateInterval->setCurrentIndex(int(TDateInterval::All));
    QVERIFY(f->btnSearchClick());
    QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabResult));
}

QString TFrameResultsTest::recordingPath(int id) const {
    // This is where startSeeded wrote the file: data folder, date folder, then id.wav. An id not
    // in the seed gives an empty path.
    for (const SeedRecord& r : m_records)
        if (r.id == id) return QString::fromStdString(m_service.dataFolder()) + "/" + r.date + QStringLiteral("/%1.wav").arg(id);
    return {};
}

// Pages to the first id and then selects all the given ids on that page. Ids shown on another page
// are skipped without notice.
void TFrameResultsTest::selectIds(std::initializer_list<int> ids) {
    TFrameResults* r = results();
    const auto rowOf = [&](int id) {
        for (int row = 0; row < r->model()->rowCount(); ++row)
            if (r->model()->record(row).ID == id) return row;
        return -1;
    };
    // The page that holds the first one.
    if (rowOf(*ids.begin()) < 0) {
        // Argument 0 goes to the first page. Argument 2 is then repeated until the id shows up, or
        // until the page index stops changing at the end.
        r->btnFirstPageClick(0);
        while (rowOf(*ids.begin()) < 0) {
            const int before = r->page().pageIndex;
            r->btnFirstPageClick(2);
            if (r->page().pageIndex == before) break;
        }
    }
    r->resultList()->clearSelection();
    bool first = true;
    for (int id : ids) {
        const int row = rowOf(id);
        if (row < 0) continue;
        const QModelIndex i = r->model()->index(row, TResultsModel::NumberColumn);
        r->resultList()->selectionModel()->setCurrentIndex(
            i, (first ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) | QItemSelectionModel::Rows);
        first = false;
    }
}

// The sum over the seeded durations is 14720 s. The eight missed calls are left out of the
// average: 14720 / 37 ≈ 397.8, which rounds to 398 s.
void TFrameResultsTest::pagesAndTotals() {
    TFrameResults* r = results();
    QVERIFY(r);
    // Expected from the seeded records: newest id first, ten a page, totals over the answered calls.
    int total = 0, missed = 0;
    for (const SeedRecord& s : m_records) {
        total += static_cast<int>(kovan::timeTextToSeconds(s.duration.toStdString()));
        missed += s.type == 3 ? 1 : 0;
    }
    const int average = static_cast<int>(std::nearbyint(double(total) / (kRecords - missed)));
    QCOMPARE(r->lblSum_Rec->text(), " Toplam : " + QString::fromStdString(kovan::secondsToTimeText(total)) + " ");
    QCOMPARE(r->lblAverage->text(), " Ortalama : " + QString::fromStdString(kovan::secondsToTimeText(average)) + " ");
    QCOMPARE(r->lblPageCount->text(), QStringLiteral(" 1/5 "));
    QCOMPARE(r->lblKayitSayisi->text(), QStringLiteral("   1-10 / 45   "));
    QVERIFY(r->btnNextPage->isEnabled());

    // Walks all five pages. Together they must list ids 45 down to 1 exactly once, newest first.
    QList<int> seen;
    for (int page = 1; page <= 5; ++page) {
        QCOMPARE(r->lblPageCount->text(), QStringLiteral(" %1/5 ").arg(page));
        for (const auto& rec : r->model()->records()) seen << rec.ID;
        if (page < 5) QTest::mouseClick(r->btnNextPage, Qt::LeftButton);
    }
    QCOMPARE(r->lblKayitSayisi->text(), QStringLiteral("   41-45 / 45   "));
    QList<int> expected(kRecords);
    std::iota(expected.begin(), expected.end(), 1);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(seen, expected);
    // The next-page button on the last page leaves the page unchanged.
    QTest::mouseClick(r->btnNextPage, Qt::LeftButton);  // past the end: nothing changes
    QCOMPARE(r->lblPageCount->text(), QStringLiteral(" 5/5 "));
    QTest::mouseClick(r->btnPriorPage, Qt::LeftButton);
    QCOMPARE(r->lblPageCount->text(), QStringLiteral(" 4/5 "));
    QTest::mouseClick(r->btnFirstPage, Qt::LeftButton);
    QCOMPARE(r->model()->record(0).ID, kRecords);
    QTest::mouseClick(r->btnLastPage, Qt::LeftButton);
    // The last page holds only ids 5 down to 1.
    QCOMPARE(r->model()->rowCount(), 5);
    QCOMPARE(r->model()->record(4).ID, 1);

    // Ten or fewer: no navigator.
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    // This number narrows the search to ten rows or fewer, which disables the page navigator.
    search()->edtNumber->setText("02125550001X");
    QVERIFY(search()->btnSearchClick());
    QVERIFY(!r->btnNextPage->isEnabled());
    QVERIFY(!r->lblPageCount->isEnabled());
}

void TFrameResultsTest::contextMenuEnabling() {
    TFrameResults* r = results();
    // Calls updateActions before reading each action, so the enabled state reflects the current
    // selection.
    auto enabled = [&](QAction* a) {
        r->updateActions();
        return a->isEnabled();
    };
    // Id 5: missed call from a phone-book entry: no listening, no adding; e-mail and download stay.
    selectIds({5});
    QVERIFY(!enabled(r->PlayRecord));
    QVERIFY(!enabled(r->PlayDefaultPlayer));
    QVERIFY(!enabled(r->AddToPB));
    QVERIFY(enabled(r->SendByMail));
    QVERIFY(enabled(r->SaveAs));
    QVERIFY(!enabled(r->ActSendToLine));  // no active call on the line
    // Id 44: an answered call from an unknown number.
    selectIds({44});
    QVERIFY(enabled(r->PlayRecord));
    QVERIFY(enabled(r->PlayDefaultPlayer));
    QVERIFY(enabled(r->AddToPB));
    // Dialing follows whether the first line is available, so either answer is accepted.
    QCOMPARE(enabled(r->ActCallNumber), m_main->firstLineAvailable());
    // Several rows.
    selectIds({44, 43});
    QCOMPARE(r->selectedRows().size(), 2);
    QVERIFY(enabled(r->PlayRecord));
    QVERIFY(enabled(r->DeleteRecord));
    QVERIFY(enabled(r->SaveAs));
    for (QAction* a : {r->PlayDefaultPlayer, r->AddToPB, r->SendByMail, r->SaveAsAudioFile, r->ActCallNumber, r->ActSendToLine})
        QVERIFY2(!enabled(a), qPrintable(a->text()));
    // Captions, shortcuts and order of the menu.
    QStringList captions;
    // Separators are listed as "-" so the order of the groups is checked as well.
    for (QAction* a : r->contextMenu()->actions()) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(captions, (QStringList{"Dinle", "Varsayılan Oynatıcı ile Dinle", "Numarayı Rehbere Ekle", "Kaydı Sil",
                                    "E-Posta İle Yolla", "Farklı kaydet", "-", "Mesaj Olarak Kaydet", "-", "Numarayı Ara",
                                    "Hatta Dinlet"}));
    QCOMPARE(r->PlayRecord->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    QCOMPARE(r->DeleteRecord->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    QCOMPARE(r->SendByMail->shortcut(), QKeySequence(Qt::Key_F7));
    QCOMPARE(r->SaveAs->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(r->ActCallNumber->shortcut(), QKeySequence(Qt::Key_F8));
    QCOMPARE(r->ActSendToLine->shortcut(), QKeySequence(Qt::Key_F9));

    // Adding a number with a letter, or one already in the book, is refused with the reason.
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    // A new search goes back to the first page. Argument 3 then jumps to the last page, where id 3
    // is.
    QVERIFY(search()->btnSearchClick());  // back on the first page... of all records
    r->btnFirstPageClick(3);              // last page: ids 5..1
    selectIds({3});
    {
        // Collects the boxes shown while it is in scope.
        MessageBoxCatcher boxes;
        r->AddToPB->trigger();
        QCOMPARE(boxes.texts(), QStringList{"Geçerli numaralar (0123456789)"});
    }
    // Id 5's number is already in the book, so the menu disables adding. A direct call to
    // AddToPBExecute still names the entry that holds the number.
    selectIds({5});
    QVERIFY(!r->AddToPB->isEnabled());  // already in the book: the menu offers nothing
    {
        MessageBoxCatcher boxes;
        r->AddToPBExecute();
        QCOMPARE(boxes.texts(), QStringList{"\"Ayşe Yılmaz\" kayıtlı"});
        QCOMPARE(boxes.titles(), QStringList{"Hata"});
    }
    // Outside the results page an action does nothing.
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    {
        MessageBoxCatcher boxes;
        r->AddToPB->trigger();
        QVERIFY(boxes.texts().isEmpty());
    }
}

void TFrameResultsTest::markAndNoteAreStored() {
    TFrameResults* r = results();
    // Row 0 is the newest record, id 45.
    const int id = r->model()->record(0).ID;
    const bool flag = r->model()->record(0).FLAG;
    QVERIFY(r->model()->toggleFlag(0));
    QVERIFY(r->model()->setData(r->model()->index(0, TResultsModel::NotesColumn), QStringLiteral("geri 'ara'"), Qt::EditRole));
    kovan::TKytRecord stored;
    QVERIFY(m_main->objects()->database().getRecord(id, stored));
    QCOMPARE(stored.FLAG, !flag);
    // Reading the record back shows the quotes in the note stored as spaces.
    QCOMPARE(QString::fromStdString(stored.DESC), QStringLiteral("geri  ara "));
    QCOMPARE(QString::fromStdString(stored.NUMBER), QString::fromStdString(r->model()->record(0).NUMBER));  // untouched
    // Restores the flag and the empty note, because the export test compares every note with the
    // seed.
    QVERIFY(r->model()->toggleFlag(0));  // back as it was
    QVERIFY(r->model()->setData(r->model()->index(0, TResultsModel::NotesColumn), QString(), Qt::EditRole));
}

void TFrameResultsTest::exportReadsBackEveryRecord() {
    TFrameResults* r = results();
    QVERIFY(r->suggestedExportName().startsWith(QDate::currentDate().toString("yyyyMMdd")));
    QVERIFY(r->suggestedExportName().endsWith(".xlsx"));
    QTemporaryDir dir;
    QString suggested;
    const QString path = dir.filePath("kayitlar.xlsx");
    // Replaces the save dialog. It records the suggested name and returns a fixed path.
    r->setSavePathChooser([&](const QString& s) {
        suggested = s;
        return path;
    });
    // Leaves page 1 first, so the check below shows that the export returns to page 1 when it
    // finishes.
    r->btnFirstPageClick(2);  // the export starts from the first page again afterwards
    MessageBoxCatcher boxes;
    r->SaveResults->trigger();
    QVERIFY(suggested.endsWith(r->suggestedExportName()));
    QCOMPARE(boxes.texts(), QStringList{"Sorgulama sonuçları kaydedildi. Dosya Yolu:" + path});
    QCOMPARE(r->lblPageCount->text(), QStringLiteral(" 1/5 "));

    const QJsonArray rows = readWorkbook(path);
    // One header row plus one row per record.
    QCOMPARE(rows.size(), kRecords + 1);
    QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("Başlangıç Tarihi : "));
    QCOMPARE(rows.at(0).toArray().at(7).toString(), QStringLiteral("Kayıt Dosya İsmi : "));
    QSet<int> seen;
    const QStringList typeNames = {"Gelen", "Giden", "Mikrofon", "Cevapsız Çağrı", "Telesekreter"};
    for (int i = 1; i < rows.size(); ++i) {
        const QJsonArray row = rows.at(i).toArray();
        const QString file = row.at(7).toString();
        // Each row matches its seeded record (found by the number, unique but for the microphone).
        const SeedRecord* s = nullptr;
        // The number, shown in brackets, is shared by all five microphone records. Their date and
        // time still tell them apart; their days are 10, 19, 28, 9 and 18.
        for (const SeedRecord& c : m_records)
            if (QStringLiteral("[%1]").arg(c.number) == row.at(4).toString() && c.date == row.at(0).toString() &&
                c.time == row.at(1).toString())
                s = &c;
        QVERIFY2(s, qPrintable(QJsonDocument(row).toJson()));
        seen.insert(s->id);
        // The duration column comes back in whole seconds, through readWorkbook's conversion.
        QCOMPARE(row.at(2).toString().toLongLong(), kovan::timeTextToSeconds(s->duration.toStdString()));
        QCOMPARE(row.at(3).toString(), typeNames.at(s->type));
        QString name;
        for (const SeedEntry& e : kBook)
            if (e.numbers.contains(s->number)) name = e.name;
        QCOMPARE(row.at(5).toString(), name);
        QCOMPARE(row.at(6).toString(), s->note.trimmed());
        QCOMPARE(file, s->fileSeconds > 0 ? QStringLiteral("%1.wav").arg(s->id) : QStringLiteral(".wav"));
    }
    QCOMPARE(seen.size(), kRecords);
}

// A plain file named "file" stands where the target folder should be, so no path under it can be
// created.
void TFrameResultsTest::exportToAFolderThatCannotBeWritten() {
    TFrameResults* r = results();
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath("file/out.xlsx");  // a folder that is a file
    MessageBoxCatcher boxes;
    QVERIFY(!r->exportTo(path));
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY(boxes.texts().first().contains(path));
    // The failed export leaves nothing beside the blocker, not even a partial workbook.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"file"});
}

void TFrameResultsTest::downloadIsByteForByte() {
    TFrameResults* r = results();
    QTemporaryDir dir;
    selectIds({45, 44, 43});
    MessageBoxCatcher boxes;
    // Replaces the folder dialog. SaveAs downloads in the background, so the test waits until
    // downloading is false.
    r->setFolderChooser([&] { return dir.path(); });
    r->SaveAs->trigger();
    QVERIFY(waitUntil([&] { return !r->downloading(); }));
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join('|')));
    for (int id : {45, 44, 43}) {
        const QString got = dir.filePath(QStringLiteral("%1.wav").arg(id));
        QVERIFY2(QFile::exists(got), qPrintable(got));
        QFile a(got), b(recordingPath(id));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray original = b.readAll();
        // The seeded files hold 1 to 3 s of GSM audio: 1 s for id 45, 3 s for id 44 and 2 s for id
        // 43.
        QVERIFY(original.size() > 1000);
        QCOMPARE(a.readAll(), original);
    }
}

void TFrameResultsTest::downloadFaults() {
    TFrameResults* r = results();
    QTemporaryDir dir;
    // A folder that is not there (or not writable): said before anything is asked.
    {
        MessageBoxCatcher boxes;
        selectIds({45});
        // An unusable folder is refused at once. The call returns false and shows one message.
        QVERIFY(!r->downloadSelectedTo(dir.filePath("missing")));
        QCOMPARE(boxes.texts().size(), 1);
        QVERIFY(boxes.texts().first().startsWith("Seçilen dizine yazılamıyor"));
    }
    // A disk that fills up: the target is a link to /dev/full, which refuses every byte.
    {
        const QString target = dir.filePath("44.wav");
        // /dev/full fails every write with "no space left". Only 44.wav fails, and the link itself
        // must be gone afterwards while 43.wav is still downloaded.
        QVERIFY(QFile::link("/dev/full", target));
        MessageBoxCatcher boxes;
        selectIds({44, 43});
        QVERIFY(r->downloadSelectedTo(dir.path()));
        QVERIFY(waitUntil([&] { return !r->downloading() && !boxes.texts().isEmpty(); }));
        QCOMPARE(boxes.texts().size(), 1);
        QVERIFY(boxes.texts().first().startsWith("Dosyayı yazarken bir hata oluştu."));
        QVERIFY(boxes.texts().first().contains("Yarım kalan dosya silindi"));
        QVERIFY(!QFileInfo(target).exists() && !QFileInfo(target).isSymLink());
        QVERIFY(QFile::exists(dir.filePath("43.wav")));  // the other one is there
    }
    // A record without a file (a missed call): the service has nothing to give.
    {
        m_main->pageControl()->setCurrentIndex(TFormMain::TabResult);
        r->btnFirstPageClick(3);
        selectIds({5});
        MessageBoxCatcher boxes;
        // Id 5 is a missed call with no file. The download starts and reports true, and the error
        // arrives later as one message.
        QVERIFY(r->downloadSelectedTo(dir.path()));
        QVERIFY(waitUntil([&] { return !r->downloading() && !boxes.texts().isEmpty(); }));
        QCOMPARE(boxes.texts(), QStringList{"Dosyayı getirirken bir hata oluştu."});
    }
}

void TFrameResultsTest::defaultPlayerOpensTheRecording() {
    TFrameResults* r = results();
    QList<QUrl> opened;
    // Replaces opening the URL. It records the URL and reports success.
    r->setUrlOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    selectIds({45});
    r->PlayDefaultPlayer->trigger();
    QCOMPARE(opened.size(), 1);
    // The service's data folder is local here, so the recording opens in place. Canonical paths
    // hide differences in links or dots.
    QCOMPARE(QFileInfo(opened.first().toLocalFile()).canonicalFilePath(), QFileInfo(recordingPath(45)).canonicalFilePath());

    // The service's folder is not on this PC: the file comes over the connection into a temporary folder.
    m_main->objects()->generalParms().dataFolder = "/nonexistent/elsewhere";
    // With the data folder unreachable, the file is fetched over the connection first. That is why
    // the second open is waited for.
    r->PlayDefaultPlayer->trigger();
    QVERIFY(waitUntil([&] { return opened.size() == 2; }));
    const QString copy = opened.at(1).toLocalFile();
    QVERIFY(copy.startsWith(QDir::tempPath()));
    QFile a(copy), b(recordingPath(45));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
    a.remove();
    // Reloads the stored parameters, which undoes the changed data folder for the tests that
    // follow.
    m_main->objects()->loadGeneralParms();
}

void TFrameResultsTest::dialTheNumber() {
    TFrameResults* r = results();
    // The simulated line is idle and not cut: it can dial.
    QVERIFY(waitUntil([&] { return m_main->firstLineAvailable(); }));
    selectIds({44});
    QVERIFY(r->ActCallNumber->isEnabled());
    QVERIFY(!r->ActSendToLine->isEnabled());  // no call to play into
    r->ActCallNumber->trigger();
    // Dialing switches to the watch page.
    QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabWatch));
    // A microphone record has no number to dial.
    m_main->pageControl()->setCurrentIndex(TFormMain::TabResult);
    // Id 36 is a microphone record on the first page and has no number to dial.
    selectIds({36});
    QVERIFY(!r->ActCallNumber->isEnabled());
}

void TFrameResultsTest::recordDeletedMeanwhile() {
    TFrameResults* r = results();
    // The record goes from the service's database while this page still shows it (as the service's own
    // clean-up of old recordings does).
    const QString database = QString::fromStdString(m_service.dataFolder()) + QStringLiteral("/Kovan.db");
    // Deletes a record behind the client's back. The 30 s timeout lets sqlite3 wait for a lock
    // held by the running service.
    auto deleteRecord = [&](int id) {
        return runPython(QStringLiteral("import sqlite3,sys\n"
                                        "c=sqlite3.connect(sys.argv[1], timeout=30)\n"
                                        "c.execute('DELETE FROM RECORD WHERE ID=%1')\n"
                                        "c.commit()\nprint('ok')\n").arg(id),
                         database).trimmed() == "ok";
    };
    selectIds({38});
    QVERIFY(deleteRecord(38));
    {
        MessageBoxCatcher boxes;
        r->PlayDefaultPlayer->trigger();
        QCOMPARE(boxes.texts(), QStringList{"Kayıt bulunamadı; silinmiş olabilir."});
    }
    // The not-found answer refreshes the page, so the count drops to 44.
    QCOMPARE(r->page().recordCount, kRecords - 1);  // refreshed
    // Listening to one: the player says the file is not there.
    selectIds({37});
    QVERIFY(deleteRecord(37));
    // Playing a record whose row is gone opens the player on a not-found label with play disabled.
    r->PlayRecord->trigger();
    QVERIFY(r->player());
    QCOMPARE(r->player()->lblFileName->text(), QStringLiteral("Dosya Bulunamadı"));
    QVERIFY(!r->player()->btPlay->isEnabled());
    m_main->pageControl()->setCurrentIndex(TFormMain::TabResult);
}

void TFrameResultsTest::deleteAsksFirst() {
    TFrameResults* r = results();
    // The count is read fresh, so the earlier deletions do not matter here.
    const int before = r->page().recordCount;
    const int id = r->model()->record(0).ID;
    selectIds({id});
    // The box waits for an answer, so the answer is armed before the trigger. "No" keeps the
    // record and "Yes" removes it.
    answerNextQuestion(QMessageBox::No);
    r->DeleteRecord->trigger();
    QCOMPARE(r->page().recordCount, before);
    answerNextQuestion(QMessageBox::Yes);
    r->DeleteRecord->trigger();
    QCOMPARE(r->page().recordCount, before - 1);
    kovan::TKytRecord gone;
    // The lookup either fails or brings back some other record, never the deleted one.
    QVERIFY(!m_main->objects()->database().getRecord(id, gone) || gone.ID != id);
}

void TFrameResultsTest::connectionLostMidExportAndDownload() {
    // The frames go (later) when the connection ends: hold them by guarded pointers.
    QPointer<TFrameResults> r = results();
    QTemporaryDir dir;
    // Waits for the drop to register, then connects again, searches again and takes the new frame.
    const auto reconnect = [&] {
        QVERIFY(waitUntil([&] { return !m_main->isConnectedState(); }));
        m_main->btnConnectClick();
        QVERIFY(waitUntil([&] { return m_main->isConnectedState(); }));
        searchAll();
        r = results();
        QVERIFY(r);
    };
    // The connection ends while the download waits for its files.
    selectIds({r->model()->record(0).ID, r->model()->record(1).ID});
    {
        // The connection drops right after the download starts. The message must mention it, and
        // no file may be left in the folder.
        MessageBoxCatcher boxes;
        QVERIFY(r->downloadSelectedTo(dir.path()));
        m_main->clientUser()->disconnectFromService();
        QVERIFY(waitUntil([&] { return (!r || !r->downloading()) && !boxes.texts().isEmpty(); }));
        QVERIFY(boxes.texts().join('\n').contains("Bağlantı koptu"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
    reconnect();
    // The connection ends while the export fetches the records.
    const QString path = dir.filePath("yarim.xlsx");
    {
        MessageBoxCatcher boxes;
        // A zero-delay timer fires inside the event loop that exportTo runs while it waits for
        // records, so the drop lands mid-export.
        QTimer::singleShot(0, [&] { m_main->clientUser()->disconnectFromService(); });
        QVERIFY(!r->exportTo(path));
        QVERIFY(waitUntil([&] { return !boxes.texts().isEmpty(); }));
        QVERIFY(boxes.texts().join('\n').contains("Dosya oluşturulmadı"));
    }
    // Neither the workbook nor its ".part" file is left behind.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + ".part"));
    reconnect();
}

// Creates the application object and runs the slots in declared order.
QTEST_MAIN(TFrameResultsTest)
#include "TFrameResults_test.moc"
