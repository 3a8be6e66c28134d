#pragma once
// A real service whose database holds a known set of call records, for the search and results tests.
// The simulator's device is opened once (so the service makes its CHANNEL rows), the service is stopped,
// the records (and phone-book entries) are written into its SQLite database with Debian's python3, the
// recordings as real GSM 6.10 WAVE files with the shared writer, and the service is started again.
// Records made by the simulator through real calls are covered by the player tests; this way 45 and more
// records with chosen dates, types and durations take a second instead of minutes.

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <vector>

#include "client/support/ServiceFixture.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/GsmWaveWriter.h"
#include "common/model/TKytRecord.h"
#include "support/AudioSignals.h"

namespace kovan::client::test {

struct SeedRecord {
    int id = 0;
    int input = 1;  // 1 line, 2 microphone
    int type = 0;
    QString number;
    QString date;  // yyyy/mm/dd
    QString time;
    QString duration;
    QString note;
    bool flag = false;
    int fileSeconds = 0;  // > 0: a recording of a 1 kHz tone this long is written
};

struct SeedEntry {
    QString name;
    QStringList numbers;
};

inline QString debianPython() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// Runs a python snippet with the database path as argv[1] and JSON on stdin; its stdout, or a null
// QByteArray on failure.
inline QByteArray runPython(const QString& script, const QString& database, const QByteArray& input = {}) {
    QProcess p;
    p.start(debianPython(), {QStringLiteral("-c"), script, database});
    if (!p.waitForStarted(30000)) return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return {};
    }
    QByteArray out = p.readAllStandardOutput();
    if (out.isNull()) out = QByteArray("");
    return out;
}

inline bool writeToneRecording(const QString& path, int seconds) {
    QDir().mkpath(QFileInfo(path).path());
    auto writer = kovan::audio::GsmWaveWriter::createFile(QFile::encodeName(path).toStdString());
    if (!writer || !writer->open()) return false;
    kovan::audio::Gsm610Encoder enc([&](std::span<const std::uint8_t> b) { writer->write(b); });
    enc.write(kovan::test::sineWave(1000, 22050, static_cast<std::size_t>(22050 * seconds), 12000));
    enc.flush();
    return writer->close();
}

// Starts the service and fills it; false with a diagnostic on failure.
inline bool startSeeded(ServiceFixture& service, const std::vector<SeedRecord>& records,
                        const std::vector<SeedEntry>& entries, QString* why) {
    ServiceOptions options;
    options.extraIni = "AllowBanner=false\n";
    if (!service.start(options) || !service.waitDeviceOpen()) {
        *why = QString::fromStdString(service.diagnostics());
        return false;
    }
    const QString database = QString::fromStdString(service.dataFolder()) + QStringLiteral("/Kovan.db");
    // The device's two inputs get their CHANNEL rows when it is first seen.
    const bool channels = waitUntil([&] {
        return runPython(QStringLiteral("import sqlite3,sys\n"
                                        "c=sqlite3.connect(sys.argv[1])\n"
                                        "print(c.execute('SELECT COUNT(*) FROM CHANNEL').fetchone()[0])\n"),
                         database)
                   .trimmed()
                   .toInt() >= 2;
    }, 30s);
    if (!channels || !service.stopService()) {
        *why = QStringLiteral("no channels: ") + QString::fromStdString(service.diagnostics());
        return false;
    }
    QJsonArray recs;
    for (const SeedRecord& r : records) {
        QJsonObject o;
        o["id"] = r.id;
        o["input"] = r.input;
        o["type"] = r.type;
        o["number"] = r.number;
        o["date"] = r.date;
        o["time"] = r.time;
        o["duration"] = r.duration;
        o["note"] = r.note;
        o["flag"] = r.flag ? 1 : 0;
        o["file"] = r.fileSeconds > 0 ? QStringLiteral("%1.wav").arg(r.id) : QStringLiteral(".wav");
        recs.append(o);
        if (r.fileSeconds > 0 &&
            !writeToneRecording(QString::fromStdString(service.dataFolder()) + "/" + r.date + "/" +
                                    QStringLiteral("%1.wav").arg(r.id),
                                r.fileSeconds)) {
            *why = QStringLiteral("cannot write the recording of %1").arg(r.id);
            return false;
        }
    }
    QJsonArray book;
    for (const SeedEntry& e : entries) book.append(QJsonObject{{"name", e.name}, {"numbers", QJsonArray::fromStringList(e.numbers)}});
    const char* script = R"PY(
import json, sqlite3, sys
data = json.load(sys.stdin)
c = sqlite3.connect(sys.argv[1])
ch = dict(c.execute('SELECT CH_NUMBER, ID FROM CHANNEL'))
for r in data['records']:
    c.execute('INSERT INTO RECORD (ID, CH_ID, TYPE, NUMBER, STARTDATE, ENDDATE, STARTTIME, ENDTIME, DURATION, "DESC", SOUNDFNAME, FLAG) '
              'VALUES (?,?,?,?,?,?,?,?,?,?,?,?)',
              (r['id'], ch[r['input']], r['type'], r['number'], r['date'], r['date'], r['time'], r['time'],
               r['duration'], r['note'], r['file'], r['flag']))
for e in data['book']:
    cur = c.execute('INSERT INTO PHONEBOOK (PB_NAME, EMAIL, ADDRESS, NOTE) VALUES (?, "", "", "")', (e['name'],))
    for n in e['numbers']:
        c.execute('INSERT INTO PBNUMBERS (PBNUMBER, PB_ID) VALUES (?, ?)', (n, cur.lastrowid))
c.commit()
print('ok')
)PY";
    const QByteArray input = QJsonDocument(QJsonObject{{"records", recs}, {"book", book}}).toJson();
    if (runPython(QString::fromUtf8(script), database, input).trimmed() != "ok") {
        *why = QStringLiteral("seeding failed");
        return false;
    }
    if (!service.startService()) {
        *why = QString::fromStdString(service.diagnostics());
        return false;
    }
    return true;
}

}  // namespace kovan::client::test
