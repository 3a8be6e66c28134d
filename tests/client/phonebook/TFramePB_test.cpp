// The phone-book page against the real service: entries added, edited and deleted reach the service's book
// (read back through the protocol), filtering, export and import in both file formats, refused rows, an
// unreadable workbook, a large workbook with progress, dialling, and adding a number from a call record.

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "client/io/TPBCsv.h"
#include "client/io/TPBWorkbook.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TAddToPBForm.h"
#include "client/ui/phonebook/TFormNewPBEntry.h"
#include "client/ui/phonebook/TFormSelTelNo.h"
#include "client/ui/phonebook/TFramePB.h"
#include "client/ui/phonebook/TPhoneBookModel.h"
#include "common/model/TPhoneBook.h"
#include "common/protocol/PacketTypes.h"
#include "tests/client/phonebook/ScreenHelpers.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// Plain copy of the service's entries. byName returns the first entry whose name matches exactly,
// letter case included.
struct Book {
    std::vector<TPBEntry> entries;
    const TPBEntry* byName(const std::string& name) const {
        for (const TPBEntry& e : entries)
            if (e.PB_NAME == name) return &e;
        return nullptr;
    }
};

// The service's phone book, read through the protocol on the window's connection.
Book serviceBook(TFormMain& main) {
    // Asks the service directly with cmdGetPhoneBook and a 120000 time-out, bypassing the page's
    // model, and parses the reply into a local book. The entries are copied out because the
    // pointers from next() belong to that local book, which is gone after the return.
    TPhoneBook book;
    book.fromText(main.clientUser()->request(cmdGetPhoneBook, {}, {}, 120000));
    Book out;
    // Resets the walk so next() starts at the first entry.
    book.resetIteration();
    while (TPBEntry* e = book.next()) out.entries.push_back(*e);
    return out;
}

// Numbers are added in the given order; compareBooks compares the number lists in order too.
TPBEntry makeEntry(const std::string& name, std::vector<std::string> numbers, const std::string& note = {},
                   const std::string& email = {}, const std::string& address = {}) {
    TPBEntry e;
    e.setName(name);
    for (auto& n : numbers) e.addNumber(n);
    e.setNote(note);
    e.EMAIL = email;
    e.ADDRESS = address;
    return e;
}

// Adds entries through the window's database, not through the page. The page only shows them after
// refresh(), which is why each test calls it next.
void addThroughProtocol(TFormMain& main, const std::vector<TPBEntry>& entries) {
    for (const TPBEntry& e : entries) main.objects()->database().addPBEntry(e);
}

void deleteAllThroughProtocol(TFormMain& main) {
    // Each entry read back from the service is deleted; init relies on this to start every test
    // from an empty book.
    for (const TPBEntry& e : serviceBook(main).entries) main.objects()->database().deletePBEntry(e);
}

// The entries use Turkish letters in names, notes and addresses, and "*21#" is a number that is
// not all digits. The filter and file round-trip tests use them.
std::vector<TPBEntry> turkishEntries() {
    return {makeEntry("Çağrı Işık", {"02165551234", "05321112233"}, "Şube müdürü", "cagri@ornek.com.tr", "Gül Sok. 5"),
            makeEntry("İsmail Öztürk", {"*21#"}, "", "", "Ankara"),
            makeEntry("ğüşiöç ĞÜŞİÖÇ", {"03121234567"}, "not", "", "")};
}

// The counts must match, and each wanted entry is found by name with the same numbers in order,
// note, e-mail and address. IDs are not compared.
void compareBooks(const Book& got, const std::vector<TPBEntry>& want) {
    QCOMPARE(got.entries.size(), want.size());
    for (const TPBEntry& w : want) {
        const TPBEntry* g = got.byName(w.PB_NAME);
        QVERIFY2(g, w.PB_NAME.c_str());
        QCOMPARE(g->numbers, w.numbers);
        QCOMPARE(g->NOTE, w.NOTE);
        QCOMPARE(g->EMAIL, w.EMAIL);
        QCOMPARE(g->ADDRESS, w.ADDRESS);
    }
}

// A file that cannot be opened gives an empty array.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TFramePBTest : public QObject {
    Q_OBJECT
    ServiceFixture m_service;
    std::unique_ptr<TFormMain> m_main;
    // Set in initTestCase from a child of one of m_main's pages, so it is usable only while m_main
    // lives.
    TFramePB* m_pb = nullptr;

private slots:
    void initTestCase() {
        QVERIFY2(m_service.start(), m_service.diagnostics().c_str());
        m_main = connectedMain(m_service);
        QVERIFY(m_main);
        // openPage switches to the phone-book tab and waits up to 10 s for the frame to appear.
        m_pb = openPage<TFramePB>(*m_main, TFormMain::TabPB);
        QVERIFY(m_pb);
    }
    void init() {
        deleteAllThroughProtocol(*m_main);
        // The deletes go without replies; a request answered after them (with a long time-out) waits until
        // the service has done them all, which takes a while after the 10,000-entry test on a slow disk.
        QVERIFY(serviceBook(*m_main).entries.empty());
        // After the refresh the page's model must also be empty, so every test starts with the
        // page and the service in step.
        m_pb->refresh();
        QCOMPARE(m_pb->model()->rowCount(), 0);
    }
    // Only the window is dropped here; m_service is a member and goes when the test object is
    // destroyed.
    void cleanupTestCase() { m_main.reset(); }

    // Each answer is set up before its action runs, because the action returns only after its
    // dialog is closed. ModalAnswer's 10 ms timer finds the dialog among the top-level windows and
    // fills it in, and done() shows that the dialog really appeared.
    void entryAddedEditedAndDeletedReachesTheService() {
        auto add = ModalAnswer::on<TFormNewPBEntry>([](TFormNewPBEntry* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Yeni Kayıt"));
            d->findChild<QLineEdit*>("edtName")->setText(QStringLiteral("Şükrü Işık"));
            d->findChild<QLineEdit*>("edtEmail")->setText(QStringLiteral("sukru@ornek.com"));
            d->findChild<QLineEdit*>("edtNumber")->setText(QStringLiteral("05321112233"));
            // Save puts the typed number into the list; OK then stores the whole entry.
            d->btnSaveClick();
            d->btnOKClick();
        });
        m_pb->actNewExecute();
        QVERIFY(add->done());
        Book book = serviceBook(*m_main);
        QCOMPARE(book.entries.size(), size_t(1));
        QCOMPARE(book.entries[0].PB_NAME, std::string("Şükrü Işık"));
        QCOMPARE(book.entries[0].numbers, std::vector<std::string>{"05321112233"});
        QCOMPARE(m_pb->model()->rowCount(), 1);  // the page reloaded

        auto edit = ModalAnswer::on<TFormNewPBEntry>([](TFormNewPBEntry* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Kayıt Güncelleme"));
            d->findChild<QPlainTextEdit*>("edtNote")->setPlainText(QStringLiteral("Çay ocağı"));
            d->btnOKClick();
        });
        m_pb->actUpdateExecute();
        QVERIFY(edit->done());
        book = serviceBook(*m_main);
        QCOMPARE(book.entries.size(), size_t(1));
        QCOMPARE(book.entries[0].NOTE, std::string("Çay ocağı"));
        // The note also shows in the page's note column, so the page reloaded after the update as
        // well.
        QCOMPARE(m_pb->model()->data(m_pb->model()->index(0, TPhoneBookModel::ColNote)).toString(), QStringLiteral("Çay ocağı"));

        // "No" keeps the entry; "Yes" deletes it.
        QString asked;
        // asked receives the question text. done(No) closes the box with "No", so the entry must
        // still be in the service afterwards.
        auto no = answerBox(QMessageBox::No, &asked);
        m_pb->actDeleteExecute();
        QCOMPARE(asked, QStringLiteral("\"Şükrü Işık\" 'i silmek istediğinizden emin misiniz?"));
        QCOMPARE(serviceBook(*m_main).entries.size(), size_t(1));
        auto yes = answerBox(QMessageBox::Yes);
        m_pb->actDeleteExecute();
        QVERIFY(yes->done());
        QVERIFY(serviceBook(*m_main).entries.empty());
        QCOMPARE(m_pb->model()->rowCount(), 0);
    }

    void severalSelectedRowsAreDeletedAfterOneQuestion() {
        addThroughProtocol(*m_main, turkishEntries());
        m_pb->refresh();
        QCOMPARE(m_pb->model()->rowCount(), 3);
        // All three rows are selected. A single question covers them all, and answering "Yes"
        // deletes every one.
        m_pb->grid()->selectAll();
        QString asked;
        auto yes = answerBox(QMessageBox::Yes, &asked);
        m_pb->actDeleteExecute();
        QCOMPARE(asked, QStringLiteral("Seçili tüm kayıtların silinmesini istiyor musunuz?"));
        QVERIFY(serviceBook(*m_main).entries.empty());
        QCOMPARE(m_pb->model()->rowCount(), 0);
    }

    // The matching ignores letter case the Turkish way: "ismail" finds "İsmail" and "IŞIK" finds
    // "Işık". The number filter matches part of any number ("1122" is inside 05321112233), every
    // filled filter must match, and a name of spaces only filters nothing.
    void filters_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("name, Turkish capital İ from i") << "ismail" << "" << "" << QStringList{"İsmail Öztürk"};
        QTest::newRow("name, I from ı") << "IŞIK" << "" << "" << QStringList{"Çağrı Işık"};
        QTest::newRow("number inside the list") << "" << "1122" << "" << QStringList{"Çağrı Işık"};
        QTest::newRow("note") << "" << "" << "MÜDÜR" << QStringList{"Çağrı Işık"};
        QTest::newRow("every filter must match") << "ismail" << "0216" << "" << QStringList{};
        QTest::newRow("spaces only: nothing filtered") << "  " << "" << "" << QStringList{"Çağrı Işık", "İsmail Öztürk", "ğüşiöç ĞÜŞİÖÇ"};
    }
    void filters() {
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QString, note);
        QFETCH(QStringList, names);
        addThroughProtocol(*m_main, turkishEntries());
        m_pb->refresh();
        m_pb->findChild<QLineEdit*>("QName")->setText(name);
        m_pb->findChild<QLineEdit*>("QNumber")->setText(number);
        m_pb->findChild<QLineEdit*>("QNote")->setText(note);
        m_pb->btnQueryClick();
        QStringList got;
        // Column 0 holds the names. Both lists are sorted, so the compare does not depend on row
        // order.
        for (int r = 0; r < m_pb->model()->rowCount(); ++r) got << m_pb->model()->data(m_pb->model()->index(r, 0)).toString();
        got.sort();
        names.sort();
        QCOMPARE(got, names);
        // Resetting brings back all three rows and clears the filter fields.
        m_pb->btnResetPBQClick();
        QCOMPARE(m_pb->model()->rowCount(), 3);
        QVERIFY(m_pb->findChild<QLineEdit*>("QName")->text().isEmpty());
    }

    // The file is exported, the service's book is emptied, the file is imported, and the book is
    // exported again. The two files are byte-identical only if the import lost nothing and both
    // exports wrote the same book the same way.
    void textFileRoundTripIsByteIdentical() {
        addThroughProtocol(*m_main, turkishEntries());
        m_pb->refresh();
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("rehber.csv"));
        const QString second = dir.filePath(QStringLiteral("ikinci.csv"));
        MessageBoxCatcher boxes;
        QVERIFY(m_pb->exportTo(first, TFramePB::FileKind::Text));
        QCOMPARE(boxes.texts().value(0), QStringLiteral("Rehber kaydedildi. Dosya Yolu:\n") + first);
        // Exporting again over the same file replaces it: the book is in it once.
        QVERIFY(m_pb->exportTo(first, TFramePB::FileKind::Text));
        // Reading the file gives three entries, not six, so the second export replaced the file
        // instead of appending to it.
        QCOMPARE(TPBCsv::readFile(first).entries.size(), size_t(3));

        deleteAllThroughProtocol(*m_main);
        const TFramePB::ImportReport report = m_pb->importFrom(first, TFramePB::FileKind::Text);
        QCOMPARE(report.added, 3);
        QCOMPARE(report.refused, 0);
        // The summary box starts with the counts that match report.added and report.refused.
        QVERIFY(boxes.texts().last().startsWith(QStringLiteral("Rehber güncellendi\n3 kayıt eklendi, 0 kayıt alınmadı.")));
        compareBooks(serviceBook(*m_main), turkishEntries());
        QCOMPARE(m_pb->model()->rowCount(), 3);
        QVERIFY(m_pb->exportTo(second, TFramePB::FileKind::Text));
        QCOMPARE(fileBytes(second), fileBytes(first));
    }

    // Only the entries are compared here, not the bytes of the two workbooks.
    void workbookRoundTripGivesEqualEntries() {
        addThroughProtocol(*m_main, turkishEntries());
        m_pb->refresh();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rehber.xlsx"));
        MessageBoxCatcher boxes;
        QVERIFY(m_pb->exportTo(path, TFramePB::FileKind::Workbook));
        deleteAllThroughProtocol(*m_main);
        const TFramePB::ImportReport report = m_pb->importFrom(path, TFramePB::FileKind::Workbook);
        QCOMPARE(report.added, 3);
        compareBooks(serviceBook(*m_main), turkishEntries());
    }

    void windows1254TextFileImportsWithTheRightLetters() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("eski.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // "Şükrü Işıkoğlu;;İzmir;0232 111 22 33;Dağıtım" in code page 1254.
        f.write("\xDD\x53\xDD\x4D;E-POSTA;ADRES;NUMARA(LAR);NOT\r\n"
                "\xDE\xFC\x6B\x72\xFC \x49\xFE\xFD\x6B\x6F\xF0\x6C\x75;;\xDDzmir;0232 111 22 33;Da\xF0\xFDt\xFDm\r\n");
        f.close();
        MessageBoxCatcher boxes;
        QCOMPARE(m_pb->importFrom(path, TFramePB::FileKind::Text).added, 1);
        // The spaced number comes back as 02321112233 and the empty e-mail stays empty. The
        // letters match the expected entry only if the file is read in that code page and not as
        // UTF-8.
        compareBooks(serviceBook(*m_main), {makeEntry("Şükrü Işıkoğlu", {"02321112233"}, "Dağıtım", "", "İzmir")});
    }

    // The header is row 1, so the first data row is "satır 2". Seven data rows give one taken and
    // six refused, and a refused row does not stop the rows after it. Row 8 is refused against row
    // 7 of the same file, so rows taken earlier from a file count as already in the book.
    void refusedRowsAreCountedNamedAndNotSent() {
        addThroughProtocol(*m_main, {makeEntry("Mevcut Kişi", {"111"})});
        m_pb->refresh();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("karisik.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("İSİM;E-POSTA;ADRES;NUMARA(LAR);NOT\r\n"
                "mevcut kişi;;;222;\r\n"                // name already in the book (letter case ignored)
                "Posta Hatalı;ali@@ornek;;333;\r\n"      // e-mail fails the check
                "Harfli;;;0212 KOVAN;\r\n"               // number with letters
                "Eksik;;333\r\n"                         // three fields
                "Numarası Kayıtlı;;;111;\r\n"            // number of another entry
                "Yeni Kişi;yeni@ornek.com;;444;not\r\n"  // taken
                "yeni kişi;;;555;\r\n");                 // same name twice in one file
        f.close();
        MessageBoxCatcher boxes;
        const TFramePB::ImportReport report = m_pb->importFrom(path, TFramePB::FileKind::Text);
        QCOMPARE(report.added, 1);
        QCOMPARE(report.refused, 6);
        const QString all = report.problems.join(u'\n');
        // Each problem text must appear somewhere in the joined list; the order is not checked.
        for (const char* part : {"karisik.csv, satır 2: \"mevcut kişi\" İsim kullanılıyor.",
                                 "karisik.csv, satır 3: \"ali@@ornek\": Geçersiz E-posta adresi.",
                                 "karisik.csv, satır 4: \"0212 KOVAN\" numarasında harf var.",
                                 "karisik.csv, satır 5: 3 alan var", "karisik.csv, satır 6: \"111\" Telefon numarası kayıtlı.",
                                 "karisik.csv, satır 8: \"yeni kişi\" İsim kullanılıyor."})
            QVERIFY2(all.contains(QString::fromUtf8(part)), qPrintable(all));
        QVERIFY(boxes.texts().last().contains(QStringLiteral("1 kayıt eklendi, 6 kayıt alınmadı.")));
        const Book book = serviceBook(*m_main);
        // Only "Mevcut Kişi" and "Yeni Kişi" are in the service, so none of the refused rows was
        // sent.
        QCOMPARE(book.entries.size(), size_t(2));
        QVERIFY(book.byName("Yeni Kişi"));
    }

    // Both files fail as a whole and are not refused row by row. fileFailed is set, nothing is
    // added, the first problem starts with the file name and the reason, and a single general
    // error box appears.
    void unreadableFilesChangeNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("reason");
        QTest::newRow("workbook that is not a ZIP") << QByteArray("İSİM;E-POSTA\r\n") << "bozuk.xlsx"
                                                    << "bozuk.xlsx: Excel çalışma kitabı (.xlsx) değil";
        QTest::newRow("text file with commas") << QByteArray("name,email,address,numbers,note\r\nAli,,,1,\r\n")
                                               << "virgul.csv" << "virgul.csv: alanlar \";\" ile ayrılmamış";
    }
    void unreadableFilesChangeNothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        QFETCH(QString, reason);
        addThroughProtocol(*m_main, {makeEntry("Kalıcı", {"777"})});
        m_pb->refresh();
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        MessageBoxCatcher boxes;
        // The kind is taken from the path through kindOfPath, so the .xlsx row goes to the
        // workbook reader, as its expected reason shows.
        const TFramePB::ImportReport report = m_pb->importFrom(path, TFramePB::kindOfPath(path));
        QVERIFY(report.fileFailed);
        QCOMPARE(report.added, 0);
        QVERIFY2(report.problems.value(0).startsWith(reason), qPrintable(report.problems.value(0)));
        QCOMPARE(boxes.texts().value(0), QStringLiteral("Dosya alınırken bir hata oluştu"));
        const Book book = serviceBook(*m_main);
        QCOMPARE(book.entries.size(), size_t(1));
        // The entry "Kalıcı" stays in the service, and the page still shows that one row.
        QCOMPARE(m_pb->model()->rowCount(), 1);
    }

    // The workbook is written directly with TPBWorkbook and then imported through the page. The
    // import runs on this thread, so the 20 ms watch timer can tick only while the import lets the
    // event loop run. Each tick looks for a visible progress dialog named PBProgress.
    void tenThousandRowWorkbookShowsProgressAndStaysResponsive() {
        std::vector<PBFileEntry> many;
        for (int i = 0; i < 10000; ++i) {
            PBFileEntry e;
            // The number is padded to five digits, so 42 gives "Kişi 00042" and all ten thousand
            // names differ.
            e.name = QStringLiteral("Kişi %1").arg(i, 5, 10, QChar(u'0'));
            // The 64-bit literal keeps 5320000000 + i exact; the last number is 5320009999, and
            // every number differs.
            e.numbers = {QString::number(5320000000LL + i)};
            many.push_back(e);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("buyuk.xlsx"));
        QString error;
        QVERIFY2(TPBWorkbook::writeFile(path, many, &error), qPrintable(error));
        int ticks = 0;
        bool progressSeen = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++ticks;
            for (QProgressDialog* p : m_pb->findChildren<QProgressDialog*>())
                progressSeen = progressSeen || (p->isVisible() && p->objectName() == QStringLiteral("PBProgress"));
        });
        watch.start(20);
        MessageBoxCatcher boxes;
        const TFramePB::ImportReport report = m_pb->importFrom(path, TFramePB::FileKind::Workbook);
        watch.stop();
        QCOMPARE(report.added, 10000);
        QVERIFY(progressSeen);
        QVERIFY(ticks > 5);  // the event loop ran while the file was read and the entries sent
        QCOMPARE(serviceBook(*m_main).entries.size(), size_t(10000));
        QCOMPARE(m_pb->model()->rowCount(), 10000);
    }

    void dialWithSeveralNumbersAsksWhichAndShowsTheLiveView() {
        // "Numarasız" has no numbers. With exactly two rows, the other row is 1 - aliRow,
        // whichever order the grid shows them in.
        addThroughProtocol(*m_main, {makeEntry("Ali", {"111", "222"}), makeEntry("Numarasız", {})});
        m_pb->refresh();
        QVERIFY(m_pb->diallingAllowed());  // connected to 127.0.0.1
        QVERIFY(waitUntil([&] { return m_main->firstLineAvailable(); }));
        const int aliRow = [&] {
            for (int r = 0; r < m_pb->grid()->model()->rowCount(); ++r)
                if (m_pb->grid()->model()->index(r, 0).data().toString() == QStringLiteral("Ali")) return r;
            return -1;
        }();
        QVERIFY(aliRow >= 0);
        m_pb->grid()->clearSelection();
        // Each selection is followed by updateActions(), so the enabled state of the actions
        // matches the row just selected.
        m_pb->grid()->setCurrentIndex(m_pb->grid()->model()->index(1 - aliRow, 0));
        m_pb->grid()->selectRow(1 - aliRow);
        m_pb->updateActions();
        QVERIFY(!m_pb->action(QStringLiteral("ActCallNumber"))->isEnabled());  // no numbers
        m_pb->grid()->clearSelection();
        m_pb->grid()->setCurrentIndex(m_pb->grid()->model()->index(aliRow, 0));
        m_pb->grid()->selectRow(aliRow);
        m_pb->updateActions();
        QVERIFY(m_pb->action(QStringLiteral("ActCallNumber"))->isEnabled());
        QVERIFY(m_pb->action(QStringLiteral("ActUpdate"))->isEnabled());

        QStringList offered;
        // Records the numbers offered, in order, and picks the second one, "222", before
        // accepting.
        auto pick = ModalAnswer::on<TFormSelTelNo>([&](TFormSelTelNo* d) {
            for (int i = 0; i < d->cbNumbers()->count(); ++i) offered << d->cbNumbers()->itemText(i);
            d->cbNumbers()->setCurrentIndex(1);
            d->accept();
        });
        m_pb->actCallNumberExecute();
        QCOMPARE(offered, (QStringList{"111", "222"}));
        // Dialling switches the window to the watch tab. The test then switches back so the
        // phone-book page is current again.
        QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabWatch));
        m_main->pageControl()->setCurrentIndex(TFormMain::TabPB);
    }

    void numberFromACallRecordJoinsAnEntryOrMakesANewOne() {
        addThroughProtocol(*m_main, {makeEntry("Ali", {"111"})});
        m_pb->refresh();
        TGlobalObjects& objects = *m_main->objects();
        {
            // The first form joins the number to an existing entry. Saving before choosing a name
            // gives one message and keeps the form open.
            TAddToPBForm form(objects, QStringLiteral("02125551234"), nullptr);
            // The form is shown so that isVisible() of PnlNew can be true later, since a child
            // widget is visible only when its window is.
            form.show();
            QCOMPARE(form.findChild<QLineEdit*>("PBNumber")->text(), QStringLiteral("02125551234"));
            MessageBoxCatcher boxes;
            form.btnSaveClick();  // no name chosen
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Rehberdeki adını listeden seçiniz")});
            auto* list = form.findChild<QComboBox*>("PBList");
            list->setCurrentIndex(list->findText(QStringLiteral("Ali")));
            form.btnSaveClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        // The new number follows the old one in Ali's list.
        QCOMPARE(serviceBook(*m_main).byName("Ali")->numbers, (std::vector<std::string>{"111", "02125551234"}));
        {
            TAddToPBForm form(objects, QStringLiteral("03124445566"), nullptr);
            form.show();
            // The second form makes a new entry. "ali" is refused because the name check ignores
            // letter case against "Ali".
            form.btnNewClick();
            QVERIFY(form.findChild<QWidget*>("PnlNew")->isVisible());
            MessageBoxCatcher boxes;
            form.findChild<QLineEdit*>("edtName")->setText(QStringLiteral("ali"));
            form.btnSaveClick();
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("\"ali\" kayıtlı")});
            form.findChild<QLineEdit*>("edtName")->setText(QStringLiteral("Veli'nin Bürosu"));
            form.btnSaveClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        // The apostrophe in "Veli'nin" is stored as a space, as in the entry dialog.
        const TPBEntry* added = serviceBook(*m_main).byName("Veli nin Bürosu");
        QVERIFY(added);
        QCOMPARE(added->numbers, std::vector<std::string>{"03124445566"});
    }
};

// Creates the application object and runs the private slots in the order they are declared, with
// init before each test function.
QTEST_MAIN(TFramePBTest)
#include "TFramePB_test.moc"
