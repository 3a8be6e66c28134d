// The small workbook reader: cell kinds, the first sheet of several, and workbooks that cannot be read.

#include <QtTest>

#include "client/io/TXlsxReader.h"
#include "tests/client/io/ZipFixture.h"

using kovan::client::TXlsxReader;
using namespace kovan::client::test;

// Each test builds its workbook in memory with the ZIP helpers and reads it under the name
// "kitap.xlsx", which begins every error message.
class TXlsxReaderTest : public QObject {
    Q_OBJECT

    static QByteArray book(const QByteArray& sheetData, const QByteArray& shared = {}) {
        // The single sheet is named "Rehber". The shared-strings part is added only when shared is
        // not empty, because workbookParts drops it otherwise.
        return makeZip(workbookParts({{QStringLiteral("Rehber"), QStringLiteral("worksheets/sheet1.xml"), sheetXml(sheetData)}},
                                     shared));
    }

    // The sheet is returned even when reading fails, with the error written to the test log.
    // Callers therefore check its contents rather than a result flag.
    static TXlsxReader::Sheet read(const QByteArray& bytes, int columns = 5) {
        TXlsxReader::Sheet sheet;
        QString error;
        const bool ok = TXlsxReader::readFirstSheet(bytes, QStringLiteral("kitap.xlsx"), columns, sheet, &error);
        if (!ok) qWarning("%s", qPrintable(error));
        return sheet;
    }

private slots:
    // Columns count from 0 and rows from 1. For example, AA is 1·26+1 = 27, minus 1 gives 26.
    // XFD1048576 gives 16383 and 1048576. Lower-case letters count the same. No letters, or four
    // letters, give column -1 while the row number is still read.
    void cellReferences_data() {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::newRow("A1") << "A1" << 0 << 1;
        QTest::newRow("E12") << "E12" << 4 << 12;
        QTest::newRow("AA3") << "AA3" << 26 << 3;
        QTest::newRow("XFD1048576") << "XFD1048576" << 16383 << 1048576;
        QTest::newRow("lower case") << "b7" << 1 << 7;
        QTest::newRow("no letters") << "12" << -1 << 12;
        QTest::newRow("four letters") << "ABCD1" << -1 << 1;
    }
    void cellReferences() {
        QFETCH(QString, ref);
        QFETCH(int, column);
        QFETCH(int, row);
        QCOMPARE(TXlsxReader::columnOfReference(ref), column);
        QCOMPARE(TXlsxReader::rowOfReference(ref), row);
    }

    // The second shared string is built from two runs, "Işık" and " Oğlu", which are joined. Its
    // rPh text must be left out.
    void everyKindOfCellReadsAsText() {
        const QByteArray shared =
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<si><t>Şükrü</t></si>"
            "<si><r><t>Işık</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> Oğlu</t></r><rPh><t>ignored</t></rPh></si>"
            "</sst>";
        // Row 1 mixes shared indices 0 and 1, an inline string, a plain number, and the same
        // number in exponent form, which must read back as the same ten digits.
        const QByteArray data =
            "<row r=\"1\">"
            "<c r=\"A1\" t=\"s\"><v>0</v></c>"
            "<c r=\"B1\" t=\"s\"><v>1</v></c>"
            "<c r=\"C1\" t=\"inlineStr\"><is><t>İç metin</t></is></c>"
            "<c r=\"D1\"><v>5321234567</v></c>"
            "<c r=\"E1\"><v>5.321234567E9</v></c>"
            "</row>"
            "<row r=\"2\">"
            "<c r=\"B2\" t=\"n\"><v>12.5</v></c>"         // A2 missing: empty
            "<c r=\"D2\" t=\"str\"><f>A1</f><v>formül</v></c>"
            "<c r=\"E2\" t=\"b\"><v>1</v></c>"
            "<c r=\"F2\" t=\"s\"><v>0</v></c>"           // beyond the columns asked for
            "</row>"
            "<row r=\"4\"><c t=\"s\"><v>9</v></c><c><v>7</v></c></row>";  // no references; string index out of range
        // Row 2: the missing A2 is empty, t="n" keeps its decimal, the formula cell gives its
        // stored value, and the boolean gives "1". Row 4: cells with no reference fill columns A
        // and B in turn, and index 9 past the two shared strings reads as empty.
        const TXlsxReader::Sheet sheet = read(book(data, shared));
        QCOMPARE(sheet.name, QStringLiteral("Rehber"));
        // Rows are keyed by their r attribute: 1, 2 and 4. Row 3 is absent from the XML and no
        // empty row is made for it.
        QCOMPARE(sheet.rows.size(), size_t(3));
        QCOMPARE(sheet.rows[0].number, 1);
        QCOMPARE(sheet.rows[0].cells,
                 (QStringList{"Şükrü", "Işık Oğlu", "İç metin", "5321234567", "5321234567"}));
        QCOMPARE(sheet.rows[1].cells, (QStringList{"", "12.5", "", "formül", "1"}));
        QCOMPARE(sheet.rows[2].number, 4);
        QCOMPARE(sheet.rows[2].cells, (QStringList{"", "7", "", "", ""}));
    }

    void theFirstSheetOfTheWorkbookIsRead() {
        // Workbook order decides, not the part names: the first sheet lives in sheet2.xml.
        const QByteArray first = sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>birinci</t></is></c></row>");
        const QByteArray second = sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ikinci</t></is></c></row>");
        const QByteArray bytes = makeZip(workbookParts(
            {{QStringLiteral("Bir"), QStringLiteral("worksheets/sheet2.xml"), first},
             {QStringLiteral("İki"), QStringLiteral("worksheets/sheet1.xml"), second}},
            {}));
        // Asking for one column gives rows of one cell, so the row compares with a one-item list.
        const TXlsxReader::Sheet sheet = read(bytes, 1);
        QCOMPARE(sheet.name, QStringLiteral("Bir"));
        QCOMPARE(sheet.rows.at(0).cells, QStringList{"birinci"});
    }

    // Each case pairs bytes with a piece of the expected message, and the test only checks that
    // the error contains it. The cases are: text that is not a ZIP, no bytes at all, a ZIP with no
    // workbook parts, a workbook listing no sheet, a listed sheet whose part is gone, unclosed XML
    // in the sheet or in the shared strings, and a ZIP cut in half.
    void workbooksThatCannotBeRead_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a zip") << QByteArray("İSİM;E-POSTA\r\nAli;;\r\n")
                                   << QStringLiteral("kitap.xlsx: Excel çalışma kitabı (.xlsx) değil");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("kitap.xlsx: dosya boş.");
        QTest::newRow("zip without a sheet")
            << makeZip({{QStringLiteral("readme.txt"), QByteArray("merhaba")}})
            << QStringLiteral("kitap.xlsx: çalışma kitabında çalışma sayfası yok.");
        QTest::newRow("workbook naming no worksheet")
            << makeZip(workbookParts({}, {})) << QStringLiteral("çalışma sayfası yok");
        QTest::newRow("sheet part missing")
            << [] {
                   ZipParts p = workbookParts({{QStringLiteral("A"), QStringLiteral("worksheets/sheet1.xml"), QByteArray()}}, {});
                   // workbookParts puts the sheet parts first, so erasing begin() removes
                   // xl/worksheets/sheet1.xml while workbook.xml and its relationships still name
                   // it.
                   p.erase(p.begin());
                   return makeZip(p);
               }()
            << QStringLiteral("çalışma sayfası yok");
        QTest::newRow("broken sheet xml")
            << makeZip(workbookParts({{QStringLiteral("A"), QStringLiteral("worksheets/sheet1.xml"),
                                        QByteArray("<worksheet><sheetData><row><c><v>1</v></row></sheetData>")}},
                                      {}))
            << QStringLiteral("kitap.xlsx: çalışma kitabının \"xl/worksheets/sheet1.xml\" bölümü okunamadı");
        QTest::newRow("broken shared strings")
            << book("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "<sst><si><t>x</si>")
            << QStringLiteral("\"xl/sharedStrings.xml\" bölümü okunamadı");
        QByteArray cut = book("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
        // Removing the second half takes away the ZIP's central directory at the end of the file,
        // so the bytes are reported as not being a workbook at all.
        cut.chop(cut.size() / 2);
        QTest::newRow("cut short") << cut << QStringLiteral("Excel çalışma kitabı (.xlsx) değil");
    }
    // Besides the message, the sheet must be left without rows, so nothing from a broken workbook
    // reaches the caller.
    void workbooksThatCannotBeRead() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        TXlsxReader::Sheet sheet;
        QString error;
        QVERIFY(!TXlsxReader::readFirstSheet(bytes, QStringLiteral("kitap.xlsx"), 5, sheet, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(sheet.rows.empty());
    }

    // Ten thousand rows, each with a name in A and a number in D. The callback counts its calls
    // and returns done <= total. At least ten calls are expected for this size. The last row's
    // number is 5320000000 + 10000 = 5320010000, which must come back as plain digits.
    void tenThousandRowsReadWithProgress() {
        QByteArray data;
        for (int r = 1; r <= 10000; ++r)
            data += QStringLiteral("<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>Kişi %1</t></is></c><c r=\"D%1\"><v>%2</v></c></row>")
                        .arg(r)
                        .arg(5320000000LL + r)
                        .toUtf8();
        int calls = 0;
        TXlsxReader::Sheet sheet;
        QString error;
        QVERIFY(TXlsxReader::readFirstSheet(book(data), QStringLiteral("b.xlsx"), 5, sheet, &error,
                                            [&](qint64 done, qint64 total) {
                                                ++calls;
                                                return done <= total;
                                            }));
        QCOMPARE(sheet.rows.size(), size_t(10000));
        QCOMPARE(sheet.rows.back().cells.value(0), QStringLiteral("Kişi 10000"));
        QCOMPARE(sheet.rows.back().cells.value(3), QStringLiteral("5320010000"));
        QVERIFY(calls >= 10);
    }
};

QTEST_GUILESS_MAIN(TXlsxReaderTest)
#include "TXlsxReader_test.moc"
