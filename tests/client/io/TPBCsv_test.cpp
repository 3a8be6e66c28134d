// The phone book's text file: writing, reading in UTF-8 and Windows-1254, the refusals of lines that do
// not fit, and the export that replaces an existing file.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "client/io/TPBCsv.h"
#include "client/io/TextDecoding.h"
#include "tests/client/io/PBEntryFixture.h"

using kovan::client::PBFileEntry;
using kovan::client::PBFileResult;
using kovan::client::TPBCsv;
using kovan::client::test::entry;

namespace {

// Three entries: Turkish letters in every kind of field, two numbers joined by a comma, a number
// with star and hash, empty email, address and note, and an entry with no numbers.
std::vector<PBFileEntry> turkishBook() {
    return {
        entry(QStringLiteral("Çağrı Işık"), QStringLiteral("cagri@ornek.com.tr"), QStringLiteral("Gül Sok. 5, Üsküdar"),
              {QStringLiteral("02165551234"), QStringLiteral("05321112233")}, QStringLiteral("Şube müdürü")),
        entry(QStringLiteral("İsmail Öztürk"), QString(), QString(), {QStringLiteral("*21#")}, QString()),
        entry(QStringLiteral("ğüşiöçĞÜŞİÖÇıI"), QString(), QStringLiteral("Ankara"), {}, QStringLiteral("not")),
    };
}

QByteArray withHeader(const QByteArray& lines) { return QByteArray("İSİM;E-POSTA;ADRES;NUMARA(LAR);NOT\r\n") + lines; }

void compareEntries(const std::vector<PBFileEntry>& got, const std::vector<PBFileEntry>& want) {
    // QCOMPARE returns on a size mismatch, so the loop below only indexes entries that exist in
    // both lists.
    QCOMPARE(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (!got[i].sameFields(want[i]))
            QFAIL(qPrintable(QStringLiteral("entry %1: got %2 / %3 / %4 / [%5] / %6")
                                 .arg(i)
                                 .arg(got[i].name, got[i].email, got[i].address, got[i].numbers.join(u','), got[i].note)));
    }
}

}  // namespace

class TPBCsvTest : public QObject {
    Q_OBJECT
private slots:
    void writesHeaderAndOneLinePerEntryWithCrLf() {
        const QByteArray bytes = TPBCsv::write(turkishBook());
        // Each piece keeps its "\r". Because the text ends with CR LF, splitting on LF leaves an
        // empty last piece.
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 5);  // header, three entries, and nothing after the last CR LF
        QCOMPARE(lines[0], QByteArray("İSİM;E-POSTA;ADRES;NUMARA(LAR);NOT\r"));
        QCOMPARE(lines[1], QByteArray("Çağrı Işık;cagri@ornek.com.tr;Gül Sok. 5, Üsküdar;02165551234,05321112233;Şube müdürü\r"));
        // Empty fields are written as nothing between semicolons, so every line still has five
        // fields.
        QCOMPARE(lines[2], QByteArray("İsmail Öztürk;;;*21#;\r"));
        QCOMPARE(lines[4], QByteArray());
    }

    void roundTripIsByteIdentical() {
        const QByteArray first = TPBCsv::write(turkishBook());
        // The file name given here only appears in messages.
        const PBFileResult read = TPBCsv::read(first, QStringLiteral("rehber.csv"));
        QVERIFY2(read.readable(), qPrintable(read.fileError));
        QCOMPARE(read.refused, 0);
        compareEntries(read.entries, turkishBook());
        // Writing what was read gives back the same bytes, so nothing is lost or changed in either
        // direction.
        QCOMPARE(TPBCsv::write(read.entries), first);
        QCOMPARE(read.entries[1].source, 3);  // line numbers count the header
    }

    void readsWindows1254Letters() {
        // "Şükrü Işıkoğlu;;İzmir;0232 111 22 33;Dağıtım" in code page 1254: not valid UTF-8.
        const QByteArray bytes = QByteArray("\xDD\x53\xDD\x4D;E-POSTA;ADRES;NUMARA(LAR);NOT\r\n") +
                                 QByteArray("\xDE\xFC\x6B\x72\xFC \x49\xFE\xFD\x6B\x6F\xF0\x6C\x75;;\xDDzmir;0232 111 22 33;Da\xF0\xFDt\xFDm\r\n");
        QVERIFY(!kovan::client::isValidUtf8(bytes));
        const PBFileResult r = TPBCsv::read(bytes, QStringLiteral("eski.csv"));
        QVERIFY2(r.readable(), qPrintable(r.fileError));
        // The blanks inside the number are dropped when it is read.
        compareEntries(r.entries, {entry(QStringLiteral("Şükrü Işıkoğlu"), QString(), QStringLiteral("İzmir"),
                                         {QStringLiteral("02321112233")}, QStringLiteral("Dağıtım"))});
    }

    void utf8WithByteOrderMarkReadsAsUtf8() {
        // A leading UTF-8 byte-order mark is skipped, so the name reads without it.
        const QByteArray bytes = "\xEF\xBB\xBF" + withHeader("Gökçe;;;123;\r\n");
        const PBFileResult r = TPBCsv::read(bytes, QStringLiteral("bom.csv"));
        QCOMPARE(r.entries.size(), size_t(1));
        QCOMPARE(r.entries[0].name, QStringLiteral("Gökçe"));
    }

    // Each row is one data line read after the header. The test checks which entries it yields,
    // how many groups were refused, and a fragment of the first problem message.
    void linesAndTheirEntries_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("names");      // entries taken, in order
        QTest::addColumn<QStringList>("numbers");    // numbers of the first entry, when any
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("problem");        // part of the message, empty when none

        QTest::newRow("five fields") << QByteArray("Ali;a@b.co;Adres;111,222;Not") << QStringList{"Ali"}
                                     << QStringList{"111", "222"} << 0 << QString();
        // A line may hold several groups of five fields, and each group gives one entry.
        QTest::newRow("ten fields give two entries")
            << QByteArray("Ali;;;111;;Veli;;;222;") << QStringList{"Ali", "Veli"} << QStringList{"111"} << 0 << QString();
        // A line with eight fields is taken as one entry when the fields past the fifth are empty.
        QTest::newRow("trailing empty columns of a spreadsheet")
            << QByteArray("Ali;;;111;;;;") << QStringList{"Ali"} << QStringList{"111"} << 0 << QString();
        // Plus, blanks, brackets, dash and dot are removed. Digits, star and hash stay, and the
        // blanks around " *22# " are trimmed.
        QTest::newRow("written number keeps digits, star and hash")
            << QByteArray("Ali;;;+90 (212) 555-12.34, *22# ;") << QStringList{"Ali"}
            << QStringList{"902125551234", "*22#"} << 0 << QString();
        QTest::newRow("empty numbers dropped") << QByteArray("Ali;;;111,, ,222;") << QStringList{"Ali"}
                                               << QStringList{"111", "222"} << 0 << QString();
        // The apostrophe in the name becomes a blank. The note "it's" is not checked.
        QTest::newRow("apostrophe becomes a blank") << QByteArray("O'Neil;;;1;it's") << QStringList{"O Neil"}
                                                    << QStringList{"1"} << 0 << QString();
        QTest::newRow("seven fields refused") << QByteArray("Ali;;;111;;Veli;x") << QStringList{} << QStringList{} << 1
                                              << QStringLiteral("satır 2: 7 alan var");
        QTest::newRow("three fields refused") << QByteArray("Ali;111;not") << QStringList{} << QStringList{} << 1
                                              << QStringLiteral("3 alan var");
        QTest::newRow("number with letters refused")
            << QByteArray("Ali;;;0212 ABC 45;") << QStringList{} << QStringList{} << 1
            << QStringLiteral("\"0212 ABC 45\" numarasında harf var");
        // The first group is refused and the second kept. The entry numbers checked are therefore
        // those of Veli.
        QTest::newRow("only the bad group of a line refused")
            << QByteArray("Ali;;;12a;;Veli;;;222;") << QStringList{"Veli"} << QStringList{"222"} << 1
            << QStringLiteral("\"12a\" numarasında harf var");
        // A name made only of blanks counts as empty.
        QTest::newRow("empty name refused") << QByteArray(" ;a@b.co;;111;") << QStringList{} << QStringList{} << 1
                                            << QStringLiteral("isim boş");
        // A 300-character note is refused; the limit lies somewhere below that length.
        QTest::newRow("over-long note refused")
            << QByteArray("Ali;;;1;") + QByteArray(300, 'x') << QStringList{} << QStringList{} << 1
            << QStringLiteral("\"Not\" alanı çok uzun");
    }

    void linesAndTheirEntries() {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, names);
        QFETCH(QStringList, numbers);
        QFETCH(int, refused);
        QFETCH(QString, problem);
        const PBFileResult r = TPBCsv::read(withHeader(line + "\r\n"), QStringLiteral("kayit.csv"));
        QVERIFY2(r.readable(), qPrintable(r.fileError));
        QStringList got;
        for (const PBFileEntry& e : r.entries) got.append(e.name);
        QCOMPARE(got, names);
        if (!r.entries.empty()) QCOMPARE(r.entries[0].numbers, numbers);
        QCOMPARE(r.refused, refused);
        // One problem message is given for each refused group.
        QCOMPARE(r.problems.size(), refused);
        if (!problem.isEmpty()) {
            QVERIFY2(r.problems.value(0).startsWith(QStringLiteral("kayit.csv, satır 2: ")), qPrintable(r.problems.value(0)));
            QVERIFY2(r.problems.value(0).contains(problem), qPrintable(r.problems.value(0)));
        }
    }

    void readingStopsAtTheFirstEmptyLine() {
        // A line holding only blanks ends the reading, so "Veli" after it is never read.
        const PBFileResult r = TPBCsv::read(withHeader("Ali;;;1;\r\n   \r\nVeli;;;2;\r\n"), QStringLiteral("x.csv"));
        QCOMPARE(r.entries.size(), size_t(1));
        QCOMPARE(r.entries[0].name, QStringLiteral("Ali"));
    }

    void unixLineEndsRead() {
        // Lines ending in LF alone are read. The first line is skipped as the header whatever it
        // says.
        const PBFileResult r = TPBCsv::read("baslik;;;;\nAli;;;1;\nVeli;;;2;\n", QStringLiteral("x.csv"));
        QCOMPARE(r.entries.size(), size_t(2));
        // A trailing empty note field reads as an empty string.
        QCOMPARE(r.entries[1].note, QString());
    }

    void filesThatCannotBeReadGiveOneMessageAndNoEntries_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("rehber.csv: dosya boş.");
        // Comma- or tab-separated files are refused as a whole with one message. They yield no
        // entries, rather than one refusal per line.
        QTest::newRow("comma separated")
            << QByteArray("name,email,address,numbers,note\r\nAli,a@b.co,x,111,y\r\n")
            << QStringLiteral("rehber.csv: alanlar \";\" ile ayrılmamış");
        QTest::newRow("tab separated") << QByteArray("İSİM\tE-POSTA\r\nAli\t\t\t1\t\r\n")
                                       << QStringLiteral("alanlar \";\" ile ayrılmamış");
    }

    void filesThatCannotBeReadGiveOneMessageAndNoEntries() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const PBFileResult r = TPBCsv::read(bytes, QStringLiteral("rehber.csv"));
        QVERIFY(!r.readable());
        QVERIFY2(r.fileError.contains(message), qPrintable(r.fileError));
        QVERIFY(r.entries.empty());
    }

    void missingFileNamesThePath() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("yok.csv"));
        // A file that cannot be opened names its path in the file error.
        const PBFileResult r = TPBCsv::readFile(path);
        QVERIFY(!r.readable());
        QVERIFY2(r.fileError.contains(path), qPrintable(r.fileError));
    }

    void writingReplacesAnExistingFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rehber.csv"));
        QString error;
        QVERIFY(TPBCsv::writeFile(path, turkishBook(), &error));
        // Exported twice to the same file: the file holds the book once, so importing it adds each entry once.
        QVERIFY(TPBCsv::writeFile(path, turkishBook(), &error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The second export replaced the first: the file holds exactly the bytes of one write, not
        // two.
        QCOMPARE(f.readAll(), TPBCsv::write(turkishBook()));
        compareEntries(TPBCsv::readFile(path).entries, turkishBook());
    }

    void writingIntoAMissingFolderFailsWithThePath() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("yok/rehber.csv"));
        QString error;
        QVERIFY(!TPBCsv::writeFile(path, turkishBook(), &error));
        // The error starts with its text followed by the path, and no file is left behind.
        QVERIFY2(error.startsWith(QStringLiteral("Dosya oluşturulamadı : ") + path), qPrintable(error));
        QVERIFY(!QFile::exists(path));
    }

    void progressIsReportedAndCanStopTheReading() {
        QByteArray lines;
        // 3000 lines make the input long enough for progress to be reported at least three times.
        for (int i = 0; i < 3000; ++i) lines += QByteArray("Kişi ") + QByteArray::number(i) + ";;;" + QByteArray::number(i) + ";\r\n";
        int calls = 0;
        qint64 last = -1;
        bool increasing = true;
        const PBFileResult all = TPBCsv::read(withHeader(lines), QStringLiteral("b.csv"), [&](qint64 done, qint64) {
            // The first call passes because last starts at -1. Any later call whose count fails to
            // grow clears increasing for good.
            increasing = increasing && done > last;
            last = done;
            ++calls;
            return true;
        });
        QCOMPARE(all.entries.size(), size_t(3000));
        QVERIFY(calls >= 3);
        QVERIFY(increasing);
        // A callback that returns false stops the reading. The result is unreadable and keeps no
        // entries, not even those read before the stop, and its error says "durduruldu".
        const PBFileResult stopped = TPBCsv::read(withHeader(lines), QStringLiteral("b.csv"), [](qint64, qint64) { return false; });
        QVERIFY(!stopped.readable());
        QVERIFY(stopped.entries.empty());
        QVERIFY(stopped.fileError.contains(QStringLiteral("durduruldu")));
    }
};

QTEST_GUILESS_MAIN(TPBCsvTest)
#include "TPBCsv_test.moc"
