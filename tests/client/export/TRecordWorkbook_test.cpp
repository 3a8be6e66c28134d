// The record workbook read back by an independent reader (openpyxl), and what a failed or abandoned
// export leaves behind.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "client/export/TRecordWorkbook.h"

using namespace kovan::client;

namespace {

// Builds a record from the text fields a stored record holds: dates as "yyyy/mm/dd", times and
// durations as "hh:mm:ss", the type as a number.
kovan::TKytRecord rec(int id, const char* date, const char* time, const char* duration, int type,
                      const char* number, const char* note, const char* file) {
    kovan::TKytRecord r;
    r.ID = id;
    r.STARTDATE = date;
    r.STARTTIME = time;
    r.DURATION = duration;
    r.TYPE = type;
    r.NUMBER = number;
    r.DESC = note;
    r.SoundFName = file;
    return r;
}

// Every row of the first sheet as JSON: dates as "date:YYYY-MM-DD", times as "time:HH:MM:SS", durations
// (Excel stores them as day fractions or timedeltas) as "secs:N", everything else as text.
QJsonArray readBack(const QString& path) {
    // The script sorts cells by their Python type. A datetime at midnight in a year after 1900 is
    // a date. A time keeps its number format after "|". A timedelta or a plain number is a
    // duration in whole seconds: a number is a fraction of a day, so 0.0625 gives "secs:5400". Any
    // other datetime becomes "dt:", and an empty cell becomes "".
    const char* script = R"PY(
import datetime, json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
out = []
for row in ws.iter_rows():
    cells = []
    for c in row:
        v = c.value
        if isinstance(v, datetime.datetime) and v.hour == v.minute == v.second == 0 and v.year > 1900:
            cells.append("date:" + v.strftime("%Y-%m-%d"))
        elif isinstance(v, datetime.time):
            cells.append("time:" + v.strftime("%H:%M:%S") + "|" + c.number_format)
        elif isinstance(v, datetime.timedelta):
            cells.append("secs:%d|%s" % (round(v.total_seconds()), c.number_format))
        elif isinstance(v, (int, float)):
            cells.append("secs:%d|%s" % (round(v * 86400), c.number_format))
        elif isinstance(v, datetime.datetime):
            cells.append("dt:" + v.isoformat())
        else:
            cells.append("" if v is None else str(v))
    out.append(cells)
print(json.dumps(out))
)PY";
    QProcess p;
    // Debian's interpreter, which has python3-openpyxl, even when another python3 comes first on PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    p.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), path});
    // A reader that fails to finish within 60 seconds, or exits non-zero, logs its error output
    // and returns an empty array, so the row count comparison fails instead of the test hanging.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Reads row i as text; a row index past the end gives an empty list.
QStringList rowOf(const QJsonArray& rows, int i) {
    QStringList out;
    for (const auto& v : rows.at(i).toArray()) out << v.toString();
    return out;
}

}  // namespace

class TRecordWorkbookTest : public QObject {
    Q_OBJECT
private slots:
    void writesHeaderAndRecordsWithRealDateCells();
    void refusesAFolderItCannotWrite();
    void discardingLeavesNoFile();
};

void TRecordWorkbookTest::writesHeaderAndRecordsWithRealDateCells() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("20240131.xlsx"));
    TRecordWorkbook book;
    QVERIFY2(book.open(path), qPrintable(book.errorText()));
    // The number and note have blanks around them and quotes inside. Row 1 expects the blanks
    // trimmed, the quotes kept and the number written in brackets.
    QVERIFY(book.addRecord(rec(1, "2024/01/31", "09:05:00", "00:01:30", kovan::ctIncoming, " 02125550000 ",
                               " \"acil\" ara ", "2024/01/31/1.wav"),
                           QStringLiteral(" Ayşe Çelik ")));
    // A duration over a day: 25·3600 + 1·60 + 1 = 90061 seconds. It reads back whole because the
    // "[hh]:mm:ss" format does not wrap at 24 hours.
    QVERIFY(book.addRecord(rec(2, "2023/02/28", "23:59:59", "25:01:01", kovan::ctAnsweringMachine, "", "", "2.wav"), {}));
    // A leap day, a zero duration and no file name.
    QVERIFY(book.addRecord(rec(3, "2024/02/29", "00:00:00", "00:00:00", kovan::ctUnanswered, "5", "", ""), {}));
    QVERIFY(!QFile::exists(path));  // nothing in place before it is complete
    QVERIFY2(book.close(), qPrintable(book.errorText()));
    QVERIFY(QFile::exists(path));
    // Closing moves the ".part" file into place, so no ".part" file is left beside it.
    QVERIFY(!QFile::exists(path + ".part"));
    // rows() counts records only; the header row is not included.
    QCOMPARE(book.rows(), 3);

    const QJsonArray rows = readBack(path);
    // One header row and three record rows.
    QCOMPARE(rows.size(), 4);
    QStringList header;
    for (const char* h : TRecordWorkbook::kHeaders) header << QString::fromUtf8(h);
    QCOMPARE(rowOf(rows, 0), header);
    QCOMPARE(rowOf(rows, 1), (QStringList{"date:2024-01-31", "time:09:05:00|hh:mm:ss", "secs:90|[hh]:mm:ss", "Gelen",
                                          "[02125550000]", "Ayşe Çelik", "\"acil\" ara", "2024/01/31/1.wav"}));
    QCOMPARE(rowOf(rows, 2), (QStringList{"date:2023-02-28", "time:23:59:59|hh:mm:ss", "secs:90061|[hh]:mm:ss",
                                          "Telesekreter", "[]", "", "", "2.wav"}));
    // Only the first five cells of the third record are compared.
    QCOMPARE(rowOf(rows, 3).mid(0, 5), (QStringList{"date:2024-02-29", "time:00:00:00|hh:mm:ss",
                                                    "secs:0|[hh]:mm:ss", "Cevapsız Çağrı", "[5]"}));
}

void TRecordWorkbookTest::refusesAFolderItCannotWrite() {
    QTemporaryDir dir;
    // The parent folders do not exist. open() fails with the path in its error text, and addRecord
    // and close then also fail. Neither the file nor its ".part" file appears.
    const QString path = dir.filePath(QStringLiteral("missing/sub/out.xlsx"));
    TRecordWorkbook book;
    QVERIFY(!book.open(path));
    QVERIFY(book.errorText().contains(path));
    QVERIFY(!book.addRecord(kovan::TKytRecord{}, {}));
    QVERIFY(!book.close());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + ".part"));
}

void TRecordWorkbookTest::discardingLeavesNoFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    {
        TRecordWorkbook book;
        QVERIFY(book.open(path));
        QVERIFY(book.addRecord(rec(1, "2024/01/31", "09:05:00", "00:01:30", 0, "1", "", ""), {}));
        // While the book is open, rows go to partPath(). Leaving the scope without close() must
        // remove that file, so the folder ends up empty.
        QVERIFY(QFile::exists(book.partPath()));
    }  // abandoned (cancelled, connection lost)
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
}

QTEST_MAIN(TRecordWorkbookTest)
#include "TRecordWorkbook_test.moc"
