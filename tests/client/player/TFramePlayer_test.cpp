// The player against a real service with a call the simulator made: a line call of silence, a 1 kHz tone
// and silence again. The decoded tone reaches the sound output, seeking to the middle lands in the tone,
// pause and resume keep the stream, the end and a take-over reset the controls, and the outline shows its
// peaks where the tone is.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "client/net/CaptureSink.h"
#include "client/net/TClientUser.h"
#include "client/support/ServiceFixture.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/player/TFramePlayer.h"
#include "client/ui/player/TWaveform.h"
#include "client/ui/player/TWaveformView.h"
#include "client/ui/results/TFrameResults.h"
#include "client/ui/results/TResultsModel.h"
#include "client/ui/search/TFrameSearch.h"
#include "common/text/Utils.h"
#include "support/AudioSignals.h"

using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// Recording from 3 s to 9 s of the script: 2 s silence, 2 s tone, 2 s silence.
const char* kScript =
    "1 ring on\n"
    "1.5 cid-fsk 05321234567\n"
    "3 hook off\n"
    "3 audio 1 silence\n"
    "4 ring off\n"
    "5 audio 1 tone 1000 -12\n"
    "7 audio 1 silence\n"
    "9 hook on\n";

}  // namespace

class TFramePlayerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void timeOfBytes_data();
    void timeOfBytes();
    void playsTheToneAndSeeksToTheMiddle();
    void waveformPeaksWhereTheToneIs();
    void pauseResumesTheSameStream();
    void endAndTakeOverResetTheControls();

private:
    TFramePlayer* player() const;
    bool startPlaying();

    ServiceFixture m_service;
    std::unique_ptr<TFormMain> m_main;
    CaptureSink* m_sink = nullptr;  // owned by the connection
    int m_recordId = 0;
};

TFramePlayer* TFramePlayerTest::player() const {
    auto* search = m_main->findChild<TFrameSearch*>();
    return search && search->results() ? search->results()->player() : nullptr;
}

void TFramePlayerTest::initTestCase() {
    ServiceOptions options;
    options.script = kScript;
    options.extraIni = "AllowBanner=false\n";
    QVERIFY2(m_service.start(options), m_service.diagnostics().c_str());
    m_main = std::make_unique<TFormMain>(m_service.address(), true);
    m_main->resize(800, 560);
    m_main->show();
    QVERIFY(waitUntil([&] { return m_main->isConnectedState(); }));
    m_main->clientUser()->setAudioSinkFactory([this] {
        auto sink = std::make_unique<CaptureSink>();
        m_sink = sink.get();
        return sink;
    });
    m_main->pageControl()->setCurrentIndex(TFormMain::TabSearch);
    auto* search = m_main->findChild<TFrameSearch*>();
    QVERIFY(search);
    // Wait for the simulator's call to become a record.
    QVERIFY2(waitUntil([&] {
                 search->btnResetClick();
                 search->cBoxDateInterval->setCurrentIndex(int(TDateInterval::All));
                 search->btnSearchClick();
                 return search->results() && search->results()->model()->rowCount() > 0;
             }, 60s),
             m_service.serviceLog().c_str());
    const auto& rec = search->results()->model()->record(0);
    m_recordId = rec.ID;
    QCOMPARE(rec.NUMBER, std::string("05321234567"));
    QVERIFY(kovan::timeTextToSeconds(rec.DURATION) >= 5);
}

void TFramePlayerTest::cleanupTestCase() {
    m_main.reset();
    m_service.stop();
}

void TFramePlayerTest::timeOfBytes_data() {
    QTest::addColumn<qlonglong>("bytes");
    QTest::addColumn<qlonglong>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("one minute") << 480000LL << 8000LL << "00:01:00";
    QTest::newRow("half of it") << 240000LL << 8000LL << "00:00:30";
    QTest::newRow("whole seconds only") << 4477LL << 4478LL << "00:00:00";
    QTest::newRow("past a day") << 4478LL * 90061 << 4478LL << "25:01:01";
    QTest::newRow("no rate") << 100LL << 0LL << "00:00:00";
}

void TFramePlayerTest::timeOfBytes() {
    QFETCH(qlonglong, bytes);
    QFETCH(qlonglong, rate);
    QFETCH(QString, text);
    QCOMPARE(TFramePlayer::timeOfBytes(bytes, rate), text);
}

bool TFramePlayerTest::startPlaying() {
    // "Dinle" on the first row, as the results page's menu or Ctrl+A does.
    auto* results = m_main->findChild<TFrameSearch*>()->results();
    m_main->pageControl()->setCurrentIndex(TFormMain::TabResult);
    results->resultList()->selectRow(0);
    results->PlayRecord->trigger();
    return player() && m_main->pageControl()->currentIndex() == TFormMain::TabPlayer &&
           m_main->clientUser()->playingId() == m_recordId;
}

void TFramePlayerTest::playsTheToneAndSeeksToTheMiddle() {
    const std::size_t base = m_sink ? m_sink->sampleCount() : 0;  // what earlier plays left in the sink
    QVERIFY(startPlaying());
    TFramePlayer* p = player();
    QCOMPARE(p->recordId(), m_recordId);
    QCOMPARE(p->lblFileName->text(), QStringLiteral("%1.wav").arg(m_recordId));
    QCOMPARE(p->lblNumber->text(), QStringLiteral("05321234567"));
    QVERIFY(p->bytesPerSecond() > 0);
    const qint64 seconds = p->totalBytes() / p->bytesPerSecond();
    QVERIFY2(seconds >= 5 && seconds <= 7, qPrintable(p->lblStreamLength->text()));
    QCOMPARE(p->lblStreamLength->text(), TFramePlayer::timeOfBytes(p->totalBytes(), p->bytesPerSecond()));
    QVERIFY(!p->btPlay->isEnabled());
    QVERIFY(p->btPause->isEnabled());
    QVERIFY(p->btStop->isEnabled());
    QVERIFY(m_sink);

    // Jump to the middle of the recording through the position bar, as a click on it does. Without the
    // seek the tone would start 2 s into the stream; after it, it starts at once (but for the pieces
    // already on their way).
    QVERIFY(waitUntil([&] { return m_sink->sampleCount() > base; }));
    QSlider* bar = p->PlaybackPos;
    const QPoint middle(bar->width() / 2, bar->height() / 2);
    const std::size_t from = m_sink->sampleCount();
    QTest::mousePress(bar, Qt::LeftButton, {}, middle);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, middle);
    QVERIFY2(std::abs(bar->value() - 50) <= 3, qPrintable(QString::number(bar->value())));
    QVERIFY(waitUntil([&] { return kovan::timeTextToSeconds(p->lblStreamPos->text().left(8).toStdString()) >= seconds / 2; }, 20s));
    QVERIFY(waitUntil([&] { return m_sink->sampleCount() >= from + 22050; }, 20s));
    const std::vector<std::int16_t> all = m_sink->samples();
    std::size_t onset = from;
    while (onset < all.size() && std::abs(all[onset]) < 3000) ++onset;
    QVERIFY2(onset - base < 22050 * 7 / 4, qPrintable(QString::number(onset - base)));
    QVERIFY(onset + 1000 + 4410 <= all.size());
    const std::span<const std::int16_t> tone(all.data() + onset + 1000, 4410);
    QVERIFY2(std::abs(kovan::test::toneFrequency(tone, 22050) - 1000.0) < 15.0,
             qPrintable(QString::number(kovan::test::toneFrequency(tone, 22050))));
    // The outline's shaded part follows the position too.
    QVERIFY(p->waveform()->position() >= 0.45);
}

void TFramePlayerTest::waveformPeaksWhereTheToneIs() {
    TFramePlayer* p = player();
    QVERIFY(p);
    QVERIFY(waitUntil([&] { return p->waveform()->hasPeaks(); }, 30s));
    const QVector<float>& peaks = p->waveform()->peaks().peaks;
    const int n = peaks.size();
    float quietMax = 0, toneMin = 1;
    for (int i = 0; i < n; ++i) {
        const double at = double(i) / n;  // 0..1 of the recording: silence, tone from 1/3 to 2/3, silence
        if (at < 0.25 || at > 0.75) quietMax = std::max(quietMax, peaks[i]);
        if (at > 0.40 && at < 0.60) toneMin = std::min(toneMin, peaks[i]);
    }
    QVERIFY2(toneMin > 0.1f, qPrintable(QString::number(toneMin)));
    QVERIFY2(quietMax < 0.02f, qPrintable(QString::number(quietMax)));
    // Kept for the record: playing it again draws at once.
    QVERIFY(p->waveformCache()->find(m_recordId));

    // A click on the outline seeks there.
    if (m_main->clientUser()->playingId() != m_recordId) QVERIFY(startPlaying());
    const std::size_t before = m_sink->sampleCount();
    QTest::mouseClick(p->waveform(), Qt::LeftButton, {}, QPoint(p->waveform()->width() / 2, p->waveform()->height() / 2));
    QVERIFY(waitUntil([&] { return m_sink->sampleCount() >= before + 22050; }, 20s));
    QVERIFY(p->waveform()->position() >= 0.45);
}

void TFramePlayerTest::pauseResumesTheSameStream() {
    // Started this time by a double-click on the row.
    auto* results = m_main->findChild<TFrameSearch*>()->results();
    m_main->pageControl()->setCurrentIndex(TFormMain::TabResult);
    const QRect cell = results->resultList()->visualRect(results->model()->index(0, TResultsModel::NumberColumn));
    QTest::mouseClick(results->resultList()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(results->resultList()->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(m_main->pageControl()->currentIndex(), int(TFormMain::TabPlayer));
    QCOMPARE(m_main->clientUser()->playingId(), m_recordId);
    TFramePlayer* p = player();
    TClientUser* user = m_main->clientUser();
    const int reopens = user->audioReopenCount();
    QTest::mouseClick(p->btPause, Qt::LeftButton);
    QVERIFY(p->paused());
    QVERIFY(p->btPlay->isEnabled());
    QVERIFY(!p->btPause->isEnabled());
    QTest::mouseClick(p->btPlay, Qt::LeftButton);
    QVERIFY(!p->paused());
    QVERIFY(!p->btPlay->isEnabled());
    QCOMPARE(user->audioReopenCount(), reopens);  // resumed, not started again
    QCOMPARE(user->playingId(), m_recordId);
}

void TFramePlayerTest::endAndTakeOverResetTheControls() {
    TFramePlayer* p = player();
    // Stop.
    if (m_main->clientUser()->playingId() != m_recordId) QVERIFY(startPlaying());
    QTest::mouseClick(p->btStop, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return p->btPlay->isEnabled(); }));
    QCOMPARE(p->lblStreamPos->text(), QStringLiteral("00:00:00 / "));
    QCOMPARE(p->PlaybackPos->value(), 0);
    QVERIFY(!p->btPause->isEnabled() && !p->btStop->isEnabled());

    // The end of the recording.
    QVERIFY(startPlaying());
    QVERIFY(waitUntil([&] { return p->btPlay->isEnabled(); }, 30s));
    QCOMPARE(p->PlaybackPos->value(), 0);
    QCOMPARE(p->waveform()->position(), 0.0);

    // A live line takes the stream over.
    QVERIFY(startPlaying());
    QVERIFY(!p->btPlay->isEnabled());
    m_main->clientUser()->play(1, kovan::rCmdPlay::kLiveLine, {});
    QVERIFY(p->btPlay->isEnabled());
    QVERIFY(!p->btStop->isEnabled());
    m_main->clientUser()->stopPlay();
}

QTEST_MAIN(TFramePlayerTest)
#include "TFramePlayer_test.moc"
