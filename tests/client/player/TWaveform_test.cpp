// The recording outline: peaks where the tone is, computed off the GUI thread and kept per record; the
// view turns a click into a seek.
#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "client/ui/player/TWaveform.h"
#include "client/ui/player/TWaveformView.h"
#include "common/audio/CodecDefs.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/GsmWaveWriter.h"
#include "support/AudioSignals.h"

using namespace kovan::client;

namespace {

constexpr int kRate = 22050;

// 1 s silence, 1 s of a 1 kHz tone at half scale, 1 s silence, as a GSM 6.10 recording.
QString writeToneRecording(const QString& path) {
    auto writer = kovan::audio::GsmWaveWriter::createFile(path.toStdString());
    if (!writer || !writer->open()) return {};
    kovan::audio::Gsm610Encoder enc([&](std::span<const std::uint8_t> b) { writer->write(b); });
    std::vector<std::int16_t> silence(kRate, 0);
    enc.write(silence);
    enc.write(kovan::test::sineWave(1000, kRate, kRate, 16000));
    enc.write(silence);
    enc.flush();
    writer->close();
    return path;
}

}  // namespace

class TWaveformTest : public QObject {
    Q_OBJECT
private slots:
    void peaksWhereTheToneIs();
    void unreadableFileFails();
    void computesOffTheGuiThreadAndKeepsThePeaks();
    void clickSeeksToThePlace();
};

void TWaveformTest::peaksWhereTheToneIs() {
    QTemporaryDir dir;
    const QString path = writeToneRecording(dir.filePath("1.wav"));
    QVERIFY(!path.isEmpty());
    const int slices = 300;
    const auto w = TWaveform::compute(path, slices);
    QVERIFY(w.has_value());
    QCOMPARE(w->peaks.size(), slices);
    QVERIFY(std::abs(w->seconds - 3.0) < 0.05);
    // Away from the edges (the codec rings on for tens of milliseconds), silence is quiet and the tone is loud.
    for (int i = 0; i < slices; ++i) {
        const double t = (i + 0.5) * 3.0 / slices;
        if (t < 0.9 || t > 2.15)
            QVERIFY2(w->peaks[i] < 0.1f, qPrintable(QString("slice %1 (%2 s): %3").arg(i).arg(t).arg(w->peaks[i])));
        else if (t > 1.05 && t < 1.95)
            QVERIFY2(w->peaks[i] > 0.35f && w->peaks[i] < 0.65f,
                     qPrintable(QString("slice %1 (%2 s): %3").arg(i).arg(t).arg(w->peaks[i])));
    }
}

void TWaveformTest::unreadableFileFails() {
    QTemporaryDir dir;
    QFile f(dir.filePath("bad.wav"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a wave file at all");
    f.close();
    QString error;
    QVERIFY(!TWaveform::compute(f.fileName(), 100, &error).has_value());
    QVERIFY(!error.isEmpty());
    QVERIFY(!TWaveform::compute(dir.filePath("missing.wav")).has_value());
}

void TWaveformTest::computesOffTheGuiThreadAndKeepsThePeaks() {
    QTemporaryDir dir;
    const QString path = writeToneRecording(dir.filePath("7.wav"));
    TWaveformCache cache;
    QSignalSpy ready(&cache, &TWaveformCache::ready);
    QSignalSpy failed(&cache, &TWaveformCache::failed);
    cache.request(7, path, true);
    QVERIFY(cache.pending(7));
    QVERIFY(!cache.find(7));
    cache.request(7, path, false);  // already on its way: not computed twice
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 60000);
    QCOMPARE(ready.at(0).at(0).toInt(), 7);
    QVERIFY(cache.find(7));
    QVERIFY(!cache.pending(7));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 60000);  // the fetched copy goes once it is read

    cache.request(8, dir.filePath("missing.wav"), false);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
    QCOMPARE(failed.at(0).at(0).toInt(), 8);
    QVERIFY(!cache.find(8));
    QCOMPARE(ready.count(), 1);
}

void TWaveformTest::clickSeeksToThePlace() {
    TWaveformView view;
    view.resize(402, 50);
    QSignalSpy seek(&view, &TWaveformView::seekRequested);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(201, 25));
    QCOMPARE(seek.count(), 0);  // nothing to seek in yet
    TWaveformPeaks p;
    p.peaks = QVector<float>(100, 0.5f);
    p.seconds = 10;
    view.setPeaks(p);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(201, 25));
    QCOMPARE(seek.count(), 1);
    QVERIFY(std::abs(seek.at(0).at(0).toDouble() - 0.5) < 0.01);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(1, 25));
    QCOMPARE(seek.at(1).at(0).toDouble(), 0.0);
    view.setPosition(2.0);
    QCOMPARE(view.position(), 1.0);
}

QTEST_MAIN(TWaveformTest)
#include "TWaveform_test.moc"
