// The phone book as a workbook: written with libxlsxwriter and read back, a workbook written by another
// program (openpyxl), and the rows that are refused.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "client/io/TPBWorkbook.h"
#include "client/io/TXlsxReader.h"
#include "tests/client/io/ZipFixture.h"
#include "tests/client/io/PBEntryFixture.h"

using kovan::client::PBFileEntry;
using kovan::client::PBFileResult;
using kovan::client::TPBWorkbook;
using kovan::client::TXlsxReader;
using namespace kovan::client::test;

namespace {

// Three entries that cover the awkward cases: Turkish letters in every text field, two numbers in
// one entry, a number made of '*' and '#' with empty e-mail, address and note, and a one-letter
// name with no numbers at all. Each call builds a new vector, so tests can index it or take single
// entries from it freely.
std::vector<PBFileEntry> book() {
    return {
        entry(QStringLiteral("Çağrı Işık"), QStringLiteral("cagri@ornek.com.tr"), QStringLiteral("Gül Sok. 5, Üsküdar"),
              {QStringLiteral("02165551234"), QStringLiteral("05321112233")}, QStringLiteral("Şube müdürü")),
        entry(QStringLiteral("İsmail Öztürk"), QString(), QString(), {QStringLiteral("*21#")}, QString()),
        entry(QStringLiteral("Ğ"), QString(), QStringLiteral("Ankara"), {}, QStringLiteral("not")),
    };
}

// Fails the running test unless both lists are the same length and each pair matches by
// sameFields. On the first mismatch it prints the index and the five fields that were read, with
// the numbers joined by commas. QCOMPARE and QFAIL return from this helper rather than from the
// test, so the caller keeps running after a mismatch, although the test is already recorded as
// failed.
void compareEntries(const std::vector<PBFileEntry>& got, const std::vector<PBFileEntry>& want) {
    // The length is checked first so that the loop's indexing of want stays in range.
    QCOMPARE(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (!got[i].sameFields(want[i]))
            QFAIL(qPrintable(QStringLiteral("entry %1: got %2 / %3 / %4 / [%5] / %6")
                                 .arg(i)
                                 .arg(got[i].name, got[i].email, got[i].address, got[i].numbers.join(u','), got[i].note)));
    }
}

}  // namespace

// Every file these tests write goes into a QTemporaryDir, which is removed with its contents when
// each test returns. The openpyxl case needs an interpreter at a fixed path and fails rather than
// skips when it is missing.
class TPBWorkbookTest : public QObject {
    Q_OBJECT
private slots:
    // Reads the written file twice. The first pass reads the raw first sheet, to check the header
    // labels and that the two numbers of the first entry share one cell joined by ';'. The second
    // pass reads it as a phone book, expecting nothing refused and every entry equal to what was
    // written.
    void writtenWorkbookHasTheHeaderRowAndReadsBackEqual() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rehber.xlsx"));
        QString error;
        QVERIFY2(TPBWorkbook::writeFile(path, book(), &error), qPrintable(error));
        TXlsxReader::Sheet sheet;
        // 5 is the number of columns asked for, matching the five header labels compared next.
        QVERIFY2(TXlsxReader::readFirstSheetFile(path, 5, sheet, &error), qPrintable(error));
        QCOMPARE(sheet.rows.at(0).cells, (QStringList{"İsim", "E-Posta", "Adres", "Numara(lar)", "Not"}));
        // value(3) gives an empty string, not an assertion, if the row came back shorter than four
        // cells.
        QCOMPARE(sheet.rows.at(1).cells.value(3), QStringLiteral("02165551234;05321112233"));
        const PBFileResult r = TPBWorkbook::readFile(path);
        QVERIFY2(r.readable(), qPrintable(r.fileError));
        QCOMPARE(r.refused, 0);
        compareEntries(r.entries, book());
        // source is the sheet row the entry came from: the header fills row 1, so the first entry
        // is row 2.
        QCOMPARE(r.entries[0].source, 2);
    }

    // A second write to the same path with one entry must leave only that entry. The folder must
    // then list only the workbook, so no file used during the write is left behind once writeFile
    // returns.
    void writingReplacesAnExistingWorkbookAndLeavesNoTemporaryFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rehber.xlsx"));
        QString error;
        QVERIFY(TPBWorkbook::writeFile(path, book(), &error));
        QVERIFY(TPBWorkbook::writeFile(path, {book()[1]}, &error));
        compareEntries(TPBWorkbook::readFile(path).entries, {book()[1]});
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"rehber.xlsx"});
    }

    // The subfolder "yok" is never created, so the target cannot be opened. The error text must
    // contain the full path.
    void writingIntoAMissingFolderFails() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("yok/rehber.xlsx"));
        QString error;
        QVERIFY(!TPBWorkbook::writeFile(path, book(), &error));
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    // The workbook comes from a separate Python process, so the reader meets a file not made by
    // libxlsxwriter. Expected results: the text numbers lose their spaces and dashes and split on
    // ';'. The note keeps its surrounding spaces. The numeric cell arrives as its digits. The row
    // with an empty name yields no entry.
    void workbookWrittenByOpenpyxlImports() {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python)) QFAIL("needs /usr/bin/python3 with python3-openpyxl (scripts/install-deps.sh)");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("openpyxl.xlsx"));
        // Two sheets (the phone book first), a number cell, a blank cell, and a row after the first empty
        // name that must not be read.
        const QString script = QStringLiteral(
            "import sys, openpyxl\n"
            "wb = openpyxl.Workbook()\n"
            "ws = wb.active\n"
            "ws.title = 'Rehber'\n"
            "ws.append(['İsim', 'E-Posta', 'Adres', 'Numara(lar)', 'Not'])\n"
            "ws.append(['Şükrü Işık', 'sukru@ornek.com', 'İzmir', '0232 111 22 33; 0532-111-22-33', ' çay ocağı '])\n"
            "ws.append(['Gül', None, None, 5321112233, None])\n"
            "ws.append([None, None, None, '999', None])\n"
            "ws.append(['Okunmaz', None, None, '888', None])\n"
            "other = wb.create_sheet('Diğer')\n"
            "other.append(['Başka', None, None, '777', None])\n"
            "wb.save(sys.argv[1])\n");
        QProcess p;
        // With -c the script runs inline, and the path that follows it becomes sys.argv[1].
        p.start(python, {QStringLiteral("-c"), script, path});
        // waitForFinished returns false on a timeout or if the process never started. A missing
        // openpyxl module instead gives a nonzero exit code, with Python's stderr as the failure
        // text.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const PBFileResult r = TPBWorkbook::readFile(path);
        QVERIFY2(r.readable(), qPrintable(r.fileError));
        compareEntries(r.entries,
                       {entry(QStringLiteral("Şükrü Işık"), QStringLiteral("sukru@ornek.com"), QStringLiteral("İzmir"),
                              {QStringLiteral("02321112233"), QStringLiteral("05321112233")}, QStringLiteral(" çay ocağı ")),
                        entry(QStringLiteral("Gül"), QString(), QString(), {QStringLiteral("5321112233")}, QString())});
    }

    // The sheet XML is written by hand and read from memory under the name "r.xlsx", which begins
    // each problem message. Row 2: the e-mail's ';' and quote turn into spaces, and a comma splits
    // the numbers. Row 3: its number holds letters, so the whole row is refused and reported with
    // its row number. Row 4: it has only a name and is still kept.
    void rowsThatDoNotFitAreRefusedByRow() {
        const QByteArray data =
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>İsim</t></is></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Ali</t></is></c><c r=\"B2\" t=\"inlineStr\"><is><t>a;b'c</t></is></c>"
            "<c r=\"D2\" t=\"inlineStr\"><is><t>111, 222</t></is></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Veli</t></is></c><c r=\"D3\" t=\"inlineStr\"><is><t>0212 KOVAN</t></is></c></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>Ayşe</t></is></c></row>";
        // One sheet and no shared-strings part, so every cell is an inline string.
        const QByteArray bytes =
            makeZip(workbookParts({{QStringLiteral("R"), QStringLiteral("worksheets/sheet1.xml"), sheetXml(data)}}, {}));
        const PBFileResult r = TPBWorkbook::read(bytes, QStringLiteral("r.xlsx"));
        QVERIFY2(r.readable(), qPrintable(r.fileError));
        QCOMPARE(r.entries.size(), size_t(2));
        QCOMPARE(r.entries[0].email, QStringLiteral("a b c"));  // the phone book's separators never get in
        QCOMPARE(r.entries[0].numbers, (QStringList{"111", "222"}));
        QCOMPARE(r.entries[1].name, QStringLiteral("Ayşe"));
        // Two entries plus one refusal account for all three data rows.
        QCOMPARE(r.refused, 1);
        QCOMPARE(r.problems, QStringList{QStringLiteral("r.xlsx, satır 3: \"0212 KOVAN\" numarasında harf var.")});
    }

    // A sheet in UTF-16 may hold half of a surrogate pair: it reads as U+FFFD (whole pairs stay), so the
    // entry is written and read back unchanged instead of the half turning into '?'.
    void halfOfASurrogatePairReadsAsAReplacementCharacterAndSurvivesAWrite() {
        // The name holds a lone high surrogate 0xDB8E, then a whole pair 0xD83D 0xDE00, then a
        // lone low surrogate 0xDC00 at the end. Both lone halves must come back as U+FFFD while
        // the pair stays.
        const QString name = QStringLiteral("Ali ") + QChar(0xDB8E) + QStringLiteral(" Veli ") + QChar(0xD83D) +
                             QChar(0xDE00) + QChar(0xDC00);
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet "
                           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                           "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>İsim</t></is></c></row>"
                           "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>%1</t></is></c>"
                           "<c r=\"D2\" t=\"inlineStr\"><is><t>111</t></is></c></row></sheetData></worksheet>")
                .arg(name);
        // The units are copied raw so the unpaired halves reach the reader exactly as they are.
        // The XML declaration names UTF-16 to match.
        QByteArray utf16("\xFF\xFE");  // little-endian with its byte order mark, unit by unit
        for (const QChar c : xml) {
            utf16.append(static_cast<char>(c.unicode() & 0xFF));
            utf16.append(static_cast<char>(c.unicode() >> 8));
        }
        const PBFileResult r = TPBWorkbook::read(
            makeZip(workbookParts({{QStringLiteral("R"), QStringLiteral("worksheets/sheet1.xml"), utf16}}, {})),
            QStringLiteral("r.xlsx"));
        QVERIFY2(r.readable(), qPrintable(r.fileError));
        QCOMPARE(r.entries.size(), size_t(1));
        const QString expected = QStringLiteral("Ali ") + QChar(QChar::ReplacementCharacter) + QStringLiteral(" Veli ") +
                                 QChar(0xD83D) + QChar(0xDE00) + QChar(QChar::ReplacementCharacter);
        QCOMPARE(r.entries[0].name, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("again.xlsx"));
        QString error;
        // The decoded entries are written with writeFile and read back, and must compare equal, so
        // the replacement characters and the whole pair survive a round trip.
        QVERIFY2(TPBWorkbook::writeFile(path, r.entries, &error), qPrintable(error));
        compareEntries(TPBWorkbook::readFile(path).entries, r.entries);
    }

    // The file holds one line of semicolon-separated text instead of a ZIP. readFile must call it
    // unreadable, give a message that starts with the file name, and yield no entries.
    void aWorkbookThatIsNotOneGivesItsMessage() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sahte.xlsx"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("İSİM;E-POSTA;ADRES;NUMARA(LAR);NOT\r\n");
        f.close();
        const PBFileResult r = TPBWorkbook::readFile(path);
        QVERIFY(!r.readable());
        QVERIFY2(r.fileError.startsWith(QStringLiteral("sahte.xlsx: Excel çalışma kitabı (.xlsx) değil")), qPrintable(r.fileError));
        QVERIFY(r.entries.empty());
    }
};

// No widgets are made, so the test runs under a QCoreApplication.
QTEST_GUILESS_MAIN(TPBWorkbookTest)
#include "TPBWorkbook_test.moc"
