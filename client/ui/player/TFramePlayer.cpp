/*
 * Builds and drives the player page for one recorded call. playRecord reads the record's details
 * from the database, asks the client user to stream it, and fills the labels, length and bar from
 * the play reply. The client user's playPosition signal then moves the bar, the elapsed time and
 * the waveform mark. Seeks from the bar or the waveform go back as seek play-controls carrying a
 * byte offset. The waveform comes from a per-record cache or is fetched through the shared record
 * fetcher, written to a temporary WAVE file and handed to the cache. m_seekArmed tells a user's
 * move of the bar apart from the frame's own updates of it.
 */
#include "client/ui/player/TFramePlayer.h"

#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/mixer/TVolFrame.h"
#include "client/ui/player/TWaveform.h"
#include "client/ui/player/TWaveformView.h"
#include "client/ui/results/TRecordFetcher.h"
#include "common/model/TPhoneBook.h"
#include "common/protocol/Packets.h"
#include "common/text/Utils.h"

namespace kovan::client {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// Codes sent through playControl: seek carries a byte offset as its argument, while pause and
// resume send 0.
constexpr std::int32_t kControlSeek = 2;
constexpr std::int32_t kControlPause = 3;
constexpr std::int32_t kControlResume = 4;
}  // namespace

QString TFramePlayer::timeOfBytes(std::int64_t bytes, std::int64_t rate) {
    // A zero or negative rate, as before any successful play, would divide by zero, so zero time
    // is shown instead. Otherwise whole seconds are bytes / rate with the remainder dropped:
    // 160000 bytes at 16000 bytes per second gives 10 seconds.
    if (rate <= 0) return QStringLiteral("00:00:00");
    return q(kovan::secondsToTimeText(bytes / rate));
}

TFramePlayer::TFramePlayer(TFormMain& main, TGlobalObjects& objects, TRecordFetcher& fetcher)
    : QWidget(main.page(TFormMain::TabPlayer)), m_main(main), m_objects(objects), m_fetcher(fetcher) {
    // The frame sits inside the player tab page and its layout. That page's "PnlNoPlay" hint is
    // hidden while the frame exists and shown again by the destructor.
    QWidget* pageWidget = main.page(TFormMain::TabPlayer);
    m_pageHint = pageWidget->findChild<QWidget*>(QStringLiteral("PnlNoPlay"));
    if (m_pageHint) m_pageHint->hide();
    if (pageWidget->layout()) pageWidget->layout()->addWidget(this);

    // Value labels are made selectable, so the user can copy a file name or number out of them.
    auto valueLabel = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    lblFileName = valueLabel("lblFileName");
    lblDate = valueLabel("lblDate");
    lblTime = valueLabel("lblTime");
    lblNumber = valueLabel("lblNumber");
    lblPBName = valueLabel("lblPBName");
    lblNote = valueLabel("lblNote");
    lblNote->setWordWrap(true);
    auto* details = new QFormLayout;
    details->addRow(tr("Dosya İsmi:"), lblFileName);
    details->addRow(tr("Tarih:"), lblDate);
    details->addRow(tr("Saat:"), lblTime);
    details->addRow(tr("Telefon Numarası:"), lblNumber);
    details->addRow(tr("Rehberdeki İsim:"), lblPBName);
    details->addRow(tr("Not:"), lblNote);

    lblStreamPos = valueLabel("lblStreamPos");
    lblStreamPos->setText(QStringLiteral("00:00:00 / "));
    lblStreamLength = valueLabel("lblStreamLength");
    lblStreamLength->setText(QStringLiteral("00:00:00"));
    auto* times = new QHBoxLayout;
    times->setSpacing(0);
    times->addStretch(1);
    times->addWidget(lblStreamPos);
    times->addWidget(lblStreamLength);

    m_cache = new TWaveformCache(this);
    m_waveform = new TWaveformView(this);
    connect(m_waveform, &TWaveformView::seekRequested, this, &TFramePlayer::seekTo);
    // Cache results arrive asynchronously for any record. Only the record currently loaded is
    // drawn, so a late result for an earlier record stays in the cache without replacing what is
    // shown.
    connect(m_cache, &TWaveformCache::ready, this, [this](int id) {
        if (id == m_id && m_cache->find(id)) m_waveform->setPeaks(*m_cache->find(id));
    });
    connect(m_cache, &TWaveformCache::failed, this, [this](int id, const QString&) {
        if (id == m_id) m_waveform->clear(tr("Ses dalgası çizilemedi"));
    });

    PlaybackPos = new QSlider(Qt::Horizontal, this);
    PlaybackPos->setObjectName(QStringLiteral("PlaybackPos"));
    PlaybackPos->setRange(0, 100);
    // The event filter turns a left click on the bar into a jump to that place.
    PlaybackPos->installEventFilter(this);
    // valueChanged fires both for the user's moves and for progress' setValue. PlaybackPosChange
    // seeks only while m_seekArmed is set, and only the release handler and the click filter set
    // it.
    connect(PlaybackPos, &QSlider::valueChanged, this, &TFramePlayer::PlaybackPosChange);
    // A drag sends no seeks while it lasts; on release the final value is armed and sent once.
    connect(PlaybackPos, &QSlider::sliderReleased, this, [this] {
        m_seekArmed = true;
        PlaybackPosChange(PlaybackPos->value());
    });

    auto button = [this](const char* name, const QString& hint, QStyle::StandardPixmap pixmap) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(pixmap));
        b->setIconSize(QSize(24, 24));
        return b;
    };
    btPlay = button("btPlay", tr("Dinle"), QStyle::SP_MediaPlay);
    btPause = button("btPause", tr("Duraklat"), QStyle::SP_MediaPause);
    btStop = button("btStop", tr("Durdur"), QStyle::SP_MediaStop);
    // Pause and stop stay disabled until a play succeeds.
    btPause->setEnabled(false);
    btStop->setEnabled(false);
    connect(btPlay, &QToolButton::clicked, this, &TFramePlayer::PlayClick);
    connect(btPause, &QToolButton::clicked, this, &TFramePlayer::btPauseClick);
    connect(btStop, &QToolButton::clicked, this, &TFramePlayer::btStopClick);
    PnlVolume = new QWidget(this);
    PnlVolume->setObjectName(QStringLiteral("PnlVolume"));
    auto* volumeLayout = new QHBoxLayout(PnlVolume);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    auto* controls = new QHBoxLayout;
    controls->addWidget(btPlay);
    controls->addWidget(btPause);
    controls->addWidget(btStop);
    controls->addStretch(1);
    controls->addWidget(PnlVolume);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addLayout(details);
    layout->addStretch(1);
    layout->addLayout(times);
    layout->addWidget(m_waveform);
    layout->addWidget(PlaybackPos);
    layout->addLayout(controls);

    // playPosition reports byte positions of whatever is playing; progress drops reports that
    // belong to another record.
    connect(&objects.clientUser(), &TClientUser::playPosition, this, &TFramePlayer::progress);
}

TFramePlayer::~TFramePlayer() {
    // Pending fetches registered for this frame are dropped. The fetcher is shared with the
    // results frame and can outlive this frame.
    m_fetcher.forget(this);
    if (m_pageHint) m_pageHint->show();
}

void TFramePlayer::playRecord(std::int32_t id) {
    // A failed lookup leaves an empty record, so the labels show blank details rather than those
    // of the previous record.
    m_record = {};
    if (!m_objects.database().getRecord(id, m_record)) m_record = {};
    m_id = id;
    // PlayClick acts on the new m_id. If that same record is paused, it resumes instead of
    // starting over.
    PlayClick();
    m_main.pageControl()->setCurrentIndex(TFormMain::TabPlayer);
    // The volume frame is created on the first play and then reused.
    if (!m_volume) {
        m_volume = new TVolFrame(PnlVolume);
        PnlVolume->layout()->addWidget(m_volume);
        m_volume->initialise();
    }
}

void TFramePlayer::PlayClick() {
    TClientUser& user = m_objects.clientUser();
    // Play on a paused stream of the same record resumes through btPauseClick instead of opening a
    // new stream.
    if (m_paused && user.playingId() == m_id) {
        btPauseClick();
        return;
    }
    // The end callback may run after this frame is deleted; the QPointer makes it do nothing then.
    QPointer<TFramePlayer> self(this);
    const kovan::rRspPlay reply = user.play(m_id, kovan::rCmdPlay::kRecording, [self] {
        if (self) self->streamEnded();
    });
    // Only a result of 1 is taken as a started stream. Any other result shows the not-found state.
    if (reply.result == 1) {
        m_paused = false;
        PlaybackPos->setEnabled(true);
        m_total = reply.totalLength;
        m_rate = reply.avgBytesPerSec;
        lblFileName->setText(q(reply.fileName));
        // A STARTDATE that parses is shown in the system's short date format; otherwise its raw
        // text is shown.
        const auto d = kovan::textToDate(m_record.STARTDATE);
        lblDate->setText(d ? QLocale::system().toString(QDate(d->year, d->month, d->day), QLocale::ShortFormat)
                           : q(m_record.STARTDATE));
        lblTime->setText(q(m_record.STARTTIME));
        lblNumber->setText(q(m_record.NUMBER));
        lblPBName->setText(q(kovan::TPhoneBook::nameOf(m_objects.phoneBook().findByNumber(m_record.NUMBER))));
        lblNote->setText(q(m_record.DESC));
        lblStreamLength->setText(timeOfBytes(m_total, m_rate));
        btPlay->setEnabled(false);
        btPause->setEnabled(true);
        btStop->setEnabled(true);
        loadWaveform();
    } else {
        // Play is disabled here as well. playRecord calls PlayClick directly, so choosing another
        // record still starts it.
        btPlay->setEnabled(false);
        PlaybackPos->setEnabled(false);
        lblFileName->setText(tr("Dosya Bulunamadı"));
        for (QLabel* l : {lblDate, lblTime, lblNumber, lblPBName, lblNote}) l->clear();
        lblStreamLength->setText(QStringLiteral("00:00:00"));
        lblStreamPos->setText(QStringLiteral("00:00:00 / "));
        m_waveform->clear();
    }
}

void TFramePlayer::loadWaveform() {
    // A cached outline is drawn at once, with the played mark back at the start.
    if (const TWaveformPeaks* peaks = m_cache->find(m_id)) {
        m_waveform->setPeaks(*peaks);
        m_waveform->setPosition(0);
        return;
    }
    m_waveform->clear(tr("Ses dalgası hazırlanıyor..."));
    // While the cache is already computing this record, the ready or failed handler connected in
    // the constructor will draw it, so nothing is fetched again.
    if (m_cache->pending(m_id)) return;
    QPointer<TFramePlayer> self(this);
    // The requested id is captured so that the reply is checked against the record still on screen
    // before it draws a failure.
    const std::int32_t id = m_id;
    m_fetcher.fetch(id, this, [self, id](const TRecordFetcher::Reply& reply) {
        if (!self) return;
        // An empty file name is the fetcher's failed answer. The failure text appears only if this
        // record is still the one shown.
        if (reply.fileName.isEmpty()) {
            if (id == self->m_id) self->m_waveform->clear(tr("Ses dalgası çizilemedi"));
            return;
        }
        // The XXXXXX is replaced with a unique part, and the .wav suffix is kept. Auto-remove is
        // off because the pool thread reads the file after this object is gone; request with
        // removeFile set deletes it afterwards.
        QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("kovan-wave-XXXXXX.wav")));
        file.setAutoRemove(false);
        // A failed open, a short write or a failed flush removes the partial file, so a truncated
        // recording is never analysed.
        if (!file.open() || file.write(reply.bytes) != reply.bytes.size() || !file.flush()) {
            file.remove();
            if (id == self->m_id) self->m_waveform->clear(tr("Ses dalgası çizilemedi"));
            return;
        }
        file.close();
        self->m_cache->request(id, file.fileName(), true);
    });
}

void TFramePlayer::progress(int position) {
    // Reports for another record are ignored, as are reports before the length is known; an
    // m_total of 0 would also divide by zero below.
    if (m_objects.clientUser().playingId() != m_id || m_total <= 0) return;
    // setValue below emits valueChanged. Clearing the flag around it keeps this move from being
    // sent back as a seek, and restoring the flag keeps a pending click's seek armed.
    const bool armed = m_seekArmed;
    m_seekArmed = false;
    // While the user holds the slider, its value is left alone so the drag is not overridden.
    if (!PlaybackPos->isSliderDown())
        PlaybackPos->setValue(static_cast<int>(std::lround(static_cast<double>(position) / m_total * 100.0)));
    m_seekArmed = armed;
    lblStreamPos->setText(timeOfBytes(position, m_rate) + QStringLiteral(" / "));
    m_waveform->setPosition(static_cast<double>(position) / m_total);
}

void TFramePlayer::PlaybackPosChange(int position) {
    if (!m_seekArmed) return;
    m_seekArmed = false;
    // Percent to bytes with integer division: m_total 1000050 and position 40 give (1000050 / 100)
    // * 40 = 400000.
    const std::int64_t bytes = position == 0 ? 0 : (m_total / 100) * position;
    m_objects.clientUser().playControl(kControlSeek, static_cast<std::int32_t>(bytes));
}

void TFramePlayer::seekTo(double fraction) {
    if (m_total <= 0 || m_objects.clientUser().playingId() != m_id) return;
    // The fraction is clamped to 0..1 and scaled, so 0.5 of 1000000 bytes seeks to 500000. The
    // mark moves at once, before the next position report.
    const auto bytes = static_cast<std::int64_t>(std::llround(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(m_total)));
    m_waveform->setPosition(fraction);
    m_objects.clientUser().playControl(kControlSeek, static_cast<std::int32_t>(bytes));
}

bool TFramePlayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PlaybackPos && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && PlaybackPos->isEnabled()) {
            // The click jumps to its place (instead of a page step).
            QStyleOptionSlider opt;
            opt.initFrom(PlaybackPos);
            opt.orientation = Qt::Horizontal;
            opt.minimum = PlaybackPos->minimum();
            opt.maximum = PlaybackPos->maximum();
            // The value is computed from the click's x relative to the groove the current style
            // draws, so it matches the track on screen under any style.
            const QRect groove = PlaybackPos->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, PlaybackPos);
            const int value = QStyle::sliderValueFromPosition(PlaybackPos->minimum(), PlaybackPos->maximum(),
                                                              static_cast<int>(e->position().x()) - groove.x(), groove.width());
            m_seekArmed = true;
            // setValue emits valueChanged only when the value changes. A click on the current
            // value therefore calls PlaybackPosChange directly so that it still seeks.
            if (value == PlaybackPos->value()) PlaybackPosChange(value);
            else PlaybackPos->setValue(value);
            // Consuming the press stops QSlider's own page-step handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFramePlayer::btPauseClick() {
    // m_paused decides which command is sent and which of play and pause is enabled. While paused,
    // play is enabled, and PlayClick routes it back here to resume.
    if (m_paused) {
        m_paused = false;
        btPlay->setEnabled(false);
        btPause->setEnabled(true);
        m_objects.clientUser().playControl(kControlResume, 0);
    } else {
        m_paused = true;
        btPlay->setEnabled(true);
        btPause->setEnabled(false);
        m_objects.clientUser().playControl(kControlPause, 0);
    }
}

void TFramePlayer::btStopClick() {
    // This only asks for a stop. The bar and buttons are reset by streamEnded, which is run from
    // the end callback given to play.
    m_objects.clientUser().stopPlay();
}

void TFramePlayer::streamEnded() {
    // Disarming first keeps setValue(0) from being sent as a seek to the start.
    m_seekArmed = false;
    PlaybackPos->setValue(0);
    m_waveform->setPosition(0);
    lblStreamPos->setText(QStringLiteral("00:00:00 / "));
    m_paused = false;
    btPlay->setEnabled(true);
    btPause->setEnabled(false);
    btStop->setEnabled(false);
}

}  // namespace kovan::client
