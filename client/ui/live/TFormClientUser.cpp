/*
 * Shows the live state of the telephone line and the microphone in two panels and drives the
 * client connection behind them. It owns the TClientUser connection and a TGlobalObjects set of
 * lists, which is replaced after every disconnect. Line states fill the panels, change
 * notifications and service commands are applied to the lists, and changes to channel settings are
 * mirrored into the live list. The panel buttons toggle answering machine and manual recording by
 * storing an edited copy of the live record. Log lines from the logger's thread reach the main
 * form only through a shared relay whose view pointer the destructor clears under its lock.
 */
#include "client/ui/live/TFormClientUser.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/live/TPopupNotifier.h"
#include "client/ui/live/Texts.h"
#include "client/ui/mail/TGetEmailForm.h"
#include "client/ui/main/ClickableLabel.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/main/Texts.h"
#include "client/ui/phonebook/TFormNewPBEntry.h"
#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"
#include "common/platform/OleDate.h"
#include "common/protocol/PacketTypes.h"

namespace kovan::client {

namespace {

QString tr8(const char* text) {
    return QString::fromUtf8(text);
}

// Current system time as an OLE date in days, the unit of the times in line states.
double nowOle() {
    return toOleDate(std::chrono::system_clock::now());
}

// "hh:nn:ss" of a time of day (OLE date) or of a length in days.
QString hms(double oleDays) {
    // Negative lengths, such as from a local clock behind the service, show as 00:00:00.
    if (oleDays < 0) oleDays = 0;
    // Rounded to whole seconds, then whole days dropped: 0.5 gives 43200 s, "12:00:00"; 1.25 days
    // gives "06:00:00".
    const long long total = static_cast<long long>(oleDays * 86400.0 + 0.5);
    const long long seconds = total % 86400;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void errorBox(QWidget* parent, const char* message) {
    QMessageBox::critical(parent, tr8(text::kError), tr8(message));
}

// Applies a change the service reported, without sending it back.
void applyChange(TAbstractList& list, const std::string& text, int operation) {
    // coStale only marks the list so its next reloadIfStale fetches it. A whole list is loaded
    // with observer notifications also suppressed, so no per-item changes are reported; an unknown
    // operation changes nothing but still pairs the begin and end calls.
    list.beginSuppression(TAbstractList::smStore);
    switch (operation) {
    case coStale: list.markStale(); break;
    case coAdded: list.addFromText(nullptr, text); break;
    case coChanged: list.updateFromText(nullptr, text); break;
    case coDeleted: list.removeFromText(nullptr, text); break;
    case coWholeList:
        list.beginSuppression(TAbstractList::smNotify);
        list.loadFromText(text);
        list.endSuppression(TAbstractList::smNotify);
        break;
    default: break;
    }
    list.endSuppression(TAbstractList::smStore);
}

}  // namespace

// Marker positions are 1-based, 0 when absent. Any Z gives nothing; X…Y gives what lies between
// ("X5551234Y" gives "5551234") and X without Y nothing; otherwise T…t, or all before t when T is
// absent ("555t" gives "555"), and nothing for T alone; otherwise a leading + or - is dropped
// ("+555" gives "555"); anything else gives nothing.
QString TFormClientUser::numberShown(const QString& t) {
    auto pos = [&](QChar c) { return static_cast<int>(t.indexOf(c)) + 1; };  // 1-based, 0 when absent
    // With 1-based marker positions, mid(a, …) starts just after the first marker and b - a - 1
    // counts the characters between the two; zero or fewer gives an empty string.
    auto range = [&](int a, int b) { return b - a - 1 > 0 ? t.mid(a, b - a - 1) : QString(); };
    const int X = pos(QLatin1Char('X')), Y = pos(QLatin1Char('Y')), T = pos(QLatin1Char('T')),
              tt = pos(QLatin1Char('t')), Z = pos(QLatin1Char('Z'));
    if (Z > 0) return {};
    if (X > 0) return Y > 0 ? range(X, Y) : QString();
    if (T > 0 || tt > 0) return range(T, tt);
    if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) return t.mid(1);
    return {};
}

// Notes over 25 characters are cut to 25 and given "...", so 28 characters show as 25 plus the
// dots.
QString TFormClientUser::popupNote(const QString& note) {
    return note.size() > 25 ? note.left(25) + QStringLiteral("...") : note;
}

TFormClientUser::TFormClientUser(TFormMain& main, QWidget* parent)
    : QWidget(parent), m_main(main), m_user(std::make_unique<TClientUser>()),
      m_logRelay(std::make_shared<LogRelay>()) {
    // The relay is shared with the logger callback built in createObjects; it points at this view
    // until the destructor clears it.
    m_logRelay->view = this;
    m_user->setUserName(QStringLiteral("admin"));
    m_user->setForceAudio(true);
    // Objects first; the panels and timers must exist before resetDisplay and enableDeviceButtons
    // at the end, which use the labels, buttons and m_timerEndManRec.
    createObjects();
    connect(m_user.get(), &TClientUser::changeNotification, this, &TFormClientUser::onChangeNotification);
    connect(m_user.get(), &TClientUser::lineState, this, &TFormClientUser::applyLineState);
    connect(m_user.get(), &TClientUser::disconnected, this, &TFormClientUser::onDisconnected);
    connect(m_user.get(), &TClientUser::command, this, &TFormClientUser::onCommand);
    // Socket errors are logged only while objects exist; the service's text is appended only for
    // positive codes.
    connect(m_user.get(), &TClientUser::socketError, this, [this](const QString&, int code, const QString& text) {
        if (!m_objects) return;
        std::string line = text::kConnectFailed;
        if (code > 0) line += text.toStdString();
        m_objects->logger().error(line);
    });
    connect(m_user.get(), &TClientUser::mailResult, this, [this](int code) {
        QMessageBox::information(this, tr8(text::kInformation), TGetEmailForm::mailResultText(code));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(buildPanel(0, tr8(text::kLine), QStringLiteral("telephone")));
    layout->addWidget(buildPanel(1, tr8(text::kMicrophone), QStringLiteral("mic-big")));

    m_timeUpdater = new QTimer(this);
    m_timeUpdater->setObjectName(QStringLiteral("TimeUpdater"));
    // Once a second the duration of each active line is refreshed.
    m_timeUpdater->setInterval(1000);
    connect(m_timeUpdater, &QTimer::timeout, this, &TFormClientUser::timeUpdaterTimer);
    m_timeUpdater->start();
    m_timerEndManRec = new QTimer(this);
    m_timerEndManRec->setObjectName(QStringLiteral("TimerEndManRec"));
    // Single-shot delay between the end of a manual recording and the mail prompt.
    m_timerEndManRec->setInterval(500);
    m_timerEndManRec->setSingleShot(true);
    connect(m_timerEndManRec, &QTimer::timeout, this, &TFormClientUser::timerEndManRecTimer);

    m_popups = new TPopupNotifier(this);
    connect(m_popups, &TPopupNotifier::linkClicked, this, &TFormClientUser::openPhoneBookEntry);
    // Starts blank with the device buttons disabled until a login finds live lines.
    resetDisplay();
    enableDeviceButtons(false);
}

TFormClientUser::~TFormClientUser() {
    // Nothing of this view may run while it goes: no signal, no log line from a logger thread.
    QObject::disconnect(m_user.get(), nullptr, this, nullptr);
    {
        std::lock_guard g(m_logRelay->lock);
        m_logRelay->view = nullptr;
    }
    // Pop-ups and open phone-book windows go before the connection and the objects they may use.
    m_popups->closeAll();
    for (auto& w : m_entryWindows)
        if (w) delete w.data();
    m_user->disconnectFromService();
    // The logger is detached before the objects that own it are deleted; retired sets whose
    // deleteLater has not run yet are deleted here, while the QPointers of those already gone are
    // null and skipped.
    m_user->setLogger(nullptr);
    delete m_objects.data();
    for (auto& old : m_retired) delete old.data();
}

// Index 0 builds the line panel and 1 the microphone panel, with object names numbered 1 and 2.
// Its labels go into m_panel[index]; the line gets the answering-machine and manual-record
// buttons, the microphone only a manual-record button.
QWidget* TFormClientUser::buildPanel(int index, const QString& caption, const QString& pictureIcon) {
    const QString n = QString::number(index + 1);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PnlChn") + n);
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#PnlChn%1{border:1px solid #9cc3e5;border-radius:4px}").arg(n));
    auto* row = new QHBoxLayout(panel);
    auto* picture = new QLabel(panel);
    picture->setObjectName(index == 0 ? QStringLiteral("ImgTel") : QStringLiteral("ImgMic"));
    picture->setPixmap(icon(pictureIcon).pixmap(48, 48));
    picture->setToolTip(caption);
    row->addWidget(picture, 0, Qt::AlignVCenter);

    Panel& p = m_panel[index];
    auto* inner = new QGridLayout;
    p.digits = new QLabel(panel);
    p.digits->setObjectName(QStringLiteral("lblDigits") + n);
    QFont big = p.digits->font();
    big.setBold(true);
    // The number is bold at 1.5 times the default size.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    p.digits->setFont(big);
    p.digits->setMinimumWidth(160);
    p.name = new ClickableLabel(panel);
    p.name->setObjectName(QStringLiteral("lblName") + n);
    p.name->setCursor(Qt::PointingHandCursor);
    p.startTime = new QLabel(panel);
    p.startTime->setObjectName(QStringLiteral("lblStartTime") + n);
    p.duration = new QLabel(panel);
    p.duration->setObjectName(QStringLiteral("lblDuration") + n);
    QFont mono = p.duration->font();
    mono.setBold(true);
    p.duration->setFont(mono);
    p.direction = new ClickableLabel(panel);
    p.direction->setObjectName(QStringLiteral("ImgDirection") + n);
    p.flag = new ClickableLabel(panel);
    p.flag->setObjectName(QStringLiteral("ImgFlag") + n);
    p.volume = new ClickableLabel(panel);
    p.volume->setObjectName(QStringLiteral("ImgVolume") + n);
    for (QLabel* l : {static_cast<QLabel*>(p.direction), static_cast<QLabel*>(p.flag),
                      static_cast<QLabel*>(p.volume)})
        l->setFixedSize(24, 24);
    inner->addWidget(p.digits, 0, 0, 1, 3);
    inner->addWidget(p.name, 1, 0, 1, 3);
    inner->addWidget(p.startTime, 2, 0);
    inner->addWidget(p.duration, 2, 1);
    auto* pics = new QHBoxLayout;
    pics->addWidget(p.direction);
    pics->addWidget(p.flag);
    pics->addWidget(p.volume);
    pics->addStretch(1);
    inner->addLayout(pics, 3, 0, 1, 3);
    inner->setColumnStretch(2, 1);
    row->addLayout(inner, 1);
    // The lambdas carry the panel index, so one handler serves both panels.
    connect(p.flag, &ClickableLabel::clicked, this, [this, index] { imgFlagClick(index); });
    connect(p.volume, &ClickableLabel::clicked, this, [this, index] { volumeClick(index); });
    connect(p.name, &ClickableLabel::doubleClicked, this, [this, index] { nameDblClick(index); });

    auto makeButton = [&](const QString& name, const QString& hint, const QString& iconName) {
        auto* b = new QToolButton(panel);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFixedSize(64, 64);
        b->setIcon(icon(iconName));
        b->setIconSize(QSize(40, 40));
        row->addWidget(b, 0, Qt::AlignVCenter);
        // Every button goes to btnTS1Click, which tells them apart by pointer.
        connect(b, &QToolButton::clicked, this, [this, b] { btnTS1Click(b); });
        return b;
    };
    if (index == 0) {
        m_btnTS1 = makeButton(QStringLiteral("btnTS1"), tr8(text::kHintTS), QStringLiteral("tam"));
        m_btnMic1 = makeButton(QStringLiteral("btnMic1"), tr8(text::kHintManualRec), QStringLiteral("record"));
    } else {
        m_btnMic2 = makeButton(QStringLiteral("btnMic2"), tr8(text::kHintManualRec), QStringLiteral("record"));
    }
    return panel;
}

void TFormClientUser::createObjects() {
    auto hook = [this](TAbstractList& list, int kind, int added, int) {
        // Registering with a list subscribes to its change kind and loads it.
        if (added <= 0 || !m_user->isConnected()) return;
        // The kind is a bit position in the subscription mask, so kind 2 subscribes with 4;
        // nothing happens while disconnected or when no registrant was added.
        m_user->subscribe(static_cast<std::uint8_t>(1u << kind));
        list.reload();
        list.resetIteration();
    };
    // Runs on the logger's thread: posts the line to the view while the view exists.
    auto logLine = [relay = m_logRelay](const std::string& line) {
        // The relay is captured by value, so it outlives the view, and the lock makes the
        // destructor's clear wait for a post in progress. The queued call uses the view as its
        // context, so Qt drops it if the view is gone before it runs.
        std::lock_guard g(relay->lock);
        if (!relay->view) return;
        TFormClientUser* view = relay->view;
        const QString text = QString::fromStdString(line);
        QMetaObject::invokeMethod(view, [view, text] { view->m_main.appendLog(text); }, Qt::QueuedConnection);
    };
    m_objects = new TGlobalObjects(*m_user, hook, logLine);
    // The connection logs through the logger of the current object set; releaseObjects detaches it
    // first.
    m_user->setLogger(&m_objects->logger());
}

// Retires the set instead of deleting it at once: deleteLater lets queued calls still using it
// finish, and m_retired keeps it for the destructor in case the event loop never gets there.
// Entries already deleted are pruned first, so the vector holds only pending ones.
void TFormClientUser::releaseObjects() {
    if (!m_objects) return;
    m_user->setLogger(nullptr);
    TGlobalObjects* old = m_objects;
    m_objects.clear();
    std::erase_if(m_retired, [](const QPointer<TGlobalObjects>& o) { return o.isNull(); });
    m_retired.emplace_back(old);
    old->deleteLater();
}

// Connects only when not yet connected; an empty address then returns without reporting a login
// result. Result 1 is success and 2 a refused network; any other result while still connected is a
// wrong password with its clue, and a lost connection is a failed connection. Every failure
// disconnects.
void TFormClientUser::connectAndLogin(const QString& address, const QString& password) {
    m_user->setAddress(address);
    m_user->setPassword(password);
    if (!m_user->isConnected()) {
        if (address.trimmed().isEmpty()) return;
        if (m_objects) m_objects->logger().information(text::kConnecting);
        m_user->connectToService();
    }
    const rRspLogin reply = m_user->login();
    TFormMain::LoginOutcome outcome;
    QString clue;
    if (reply.result == 1) {
        outcome = TFormMain::LoginOutcome::Success;
        m_objects->logger().information(text::kLoginDone);
        // Subscribe to the three list kinds at once, before any list is loaded: the service marks a kind
        // stale for the rest of the session when a change of it comes while this connection is not yet
        // subscribed, and the loads below take a round trip each.
        m_user->subscribe((1u << lkLiveChannels) | (1u << lkChannelProperties) | (1u << lkUsers));
        // One observer for all three lists sends their changes to onListChange, which acts only on
        // channel settings.
        auto observer = [this](const void* originator, int kind, const std::string& t, int op) {
            onListChange(originator, kind, t, op);
        };
        m_objects->channels().addObserver(observer, this);
        m_objects->users().addObserver(observer, this);
        m_objects->liveChannels().addObserver(observer, this);
        // Asks for the current line states once the lists are wired up.
        m_user->send(cmdSendLineStates);
        m_user->subscribe((1u << ckLevels) | (1u << ckUnused5) | (1u << ckLogLines));
    } else if (reply.result == 2) {
        outcome = TFormMain::LoginOutcome::NetworkRefused;
        m_user->disconnectFromService();
    } else if (m_user->isConnected()) {
        outcome = TFormMain::LoginOutcome::InvalidPassword;
        clue = QString::fromStdString(reply.passwordClue);
        m_user->disconnectFromService();
    } else {
        outcome = TFormMain::LoginOutcome::ConnectionFailed;
        if (m_objects) m_objects->logger().information(text::kLoginFailed);
        m_user->disconnectFromService();
    }
    m_main.loginResult(outcome, clue, QString::fromStdString(reply.version));
    if (outcome == TFormMain::LoginOutcome::Success) {
        // The device buttons are enabled only when the service reported at least one live line.
        enableDeviceButtons(m_objects && m_objects->liveChannels().count() > 0);
    }
}

void TFormClientUser::disconnectClient() {
    m_user->disconnectFromService();
}

// After a disconnect the whole object set is replaced: windows close, listening stops, the live
// list is emptied with store and notify both suppressed, the main form goes to its disconnected
// state, and a fresh set waits for the next login.
void TFormClientUser::onDisconnected() {
    if (m_objects) m_objects->logger().information(text::kDisconnected);
    closeWindows();
    m_listeningChannel = -1;
    m_autoListen = false;
    if (!m_objects) return;
    // Level reports arriving during this teardown are dropped (see ckLevels).
    m_tearingDown = true;
    m_objects->liveChannels().beginSuppression(TAbstractList::smBoth);
    m_objects->liveChannels().loadFromText({});
    m_objects->liveChannels().endSuppression(TAbstractList::smBoth);
    m_main.setDisconnectedState();
    releaseObjects();
    createObjects();
    resetDisplay();
    enableDeviceButtons(false);
    m_tearingDown = false;
}

void TFormClientUser::closeWindows() {
    m_popups->closeAll();
    // Last opened first, letting what is pending run in between.
    while (!m_entryWindows.empty()) {
        QPointer<TFormNewPBEntry> w = m_entryWindows.back();
        m_entryWindows.pop_back();
        if (w) {
            w->close();
            // Lets the close run, including the window's closedWithResult handler that prunes
            // m_entryWindows, before the next one; the entry is popped first, so that pruning
            // cannot affect it.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
}

// Null when there are no objects or the index is outside the live list.
TChannelProperties* TFormClientUser::liveItem(int index) const {
    if (!m_objects || index < 0 || index >= m_objects->liveChannels().count()) return nullptr;
    return m_objects->liveChannels().channelAt(index);
}

void TFormClientUser::enableDeviceButtons(bool on) {
    m_btnTS1->setEnabled(on);
    m_btnMic1->setEnabled(on);
    m_btnMic2->setEnabled(on);
}

void TFormClientUser::resetDisplay() {
    m_timerEndManRec->stop();
    clearPanel(0);
    clearPanel(1);
    for (Panel& p : m_panel) {
        p.digits->clear();
        p.name->clear();
    }
}

// A negative image clears the label; any other is taken from liveImage.
void TFormClientUser::setImage(ClickableLabel* label, int image) {
    if (image < 0) label->clear();
    else label->setPixmap(liveImage(image));
}

// A tag of 0 means no listen icon, which volumeClick treats as not listenable.
void TFormClientUser::setVolume(int panel, int tag) {
    Panel& p = m_panel[panel];
    p.volumeTag = tag;
    setImage(p.volume, tag == 0 ? -1 : tag);
}

void TFormClientUser::clearPanel(int panel) {
    Panel& p = m_panel[panel];
    setVolume(panel, 0);
    p.directionImage = -1;
    p.flagImage = -1;
    setImage(p.direction, -1);
    setImage(p.flag, -1);
    p.duration->clear();
    p.startTime->clear();
}

// The first live line uses panel 0 and every other index panel 1. The state is copied into the
// live record before the panel is filled.
void TFormClientUser::applyLineState(const rChannelState& state) {
    if (!m_objects) return;
    TLiveChannelList& live = m_objects->liveChannels();
    const int index = live.indexOfId(state.channelId);
    if (index < 0) return;  // a line this client does not know
    TChannelProperties* item = live.channelAt(index);
    item->changeLiveState([&](rChannelState& s) { s = state; });
    const int panelIndex = index == 0 ? 0 : 1;
    Panel& p = m_panel[panelIndex];
    // Moves the start onto the local clock: with sentAt 10:00:05, startTime 10:00:00 and local now
    // 10:00:07, localStart is 10:00:02 and the duration reads 00:00:05 at once.
    p.localStart = nowOle() - state.sentAt + state.startTime;

    if (panelIndex == 0) {
        m_btnMic1->setChecked(item->MANUALREC.load() == 1);
        m_btnTS1->setChecked(item->TS.load() == 1);
        // The line's buttons are disabled while lineCut is non-zero.
        m_btnMic1->setEnabled(item->lineCut.load() == 0);
        m_btnTS1->setEnabled(item->lineCut.load() == 0);
    } else {
        m_btnMic2->setChecked(item->MANUALREC.load() == 1);
    }
    const QString digits = QString::fromStdString(state.digits);
    const bool outgoing = digits.startsWith(QLatin1Char('+'));
    const QString number = numberShown(digits);
    p.digits->setText(number);
    const QString name = QString::fromStdString(state.name);
    // An empty name clears the label; a name is shown only with a non-blank number, otherwise the
    // previous text stays.
    if (name.isEmpty()) p.name->clear();
    else if (!number.trimmed().isEmpty()) p.name->setText(name);

    // A pop-up only for the line, with a shown number, not outgoing (no leading +), no Z, a Y
    // marker and state 0.
    if (panelIndex == 0 && !number.isEmpty() && !outgoing && !digits.contains(QLatin1Char('Z')) &&
        digits.contains(QLatin1Char('Y')) && state.state == 0)
        showIncomingPopup(*item, state, number);

    // A non-zero state is an active call: times, flag, direction and a listen icon are shown.
    if (state.state != 0) {
        p.duration->setText(hms(nowOle() - p.localStart));
        p.startTime->setText(hms(p.localStart));
        // The off icon is added only when no icon is shown, so an ongoing listen keeps its on
        // icon.
        if (p.volumeTag == 0) setVolume(panelIndex, imgListenOff);
        p.flagImage = (state.marked == 1 || item->CallFlag.load()) ? imgMarked : imgNotMarked;
        setImage(p.flag, p.flagImage);
        if (panelIndex == 0)
            p.directionImage = state.answeredByMachine == 1 ? imgAnsweringMachine : outgoing ? imgOutgoing : imgIncoming;
        else
            p.directionImage = imgMicrophone;
        setImage(p.direction, p.directionImage);
    } else {
        // When the line goes idle while being listened to, playback stops; the panel clears and
        // the call flag resets.
        if (p.volumeTag == imgListenOn) {
            m_user->stopPlay();
            m_listeningChannel = -1;
        }
        clearPanel(panelIndex);
        item->CallFlag = false;
    }
    emit lineStateApplied(state.channelId);
}

void TFormClientUser::showIncomingPopup(const TChannelProperties& item, const rChannelState& state,
                                        const QString& number) {
    // SHOW_POPUP 0 is off; 2 closes after POPUP_DURATION seconds, and any other non-zero value
    // passes 0 as the duration.
    const int mode = item.SHOW_POPUP.load();
    if (mode == 0) return;
    const QString note = popupNote(QString::fromStdString(state.note));
    // The fractional part of sentAt is its time of day; exact midnight shows no time.
    QString time = hms(state.sentAt - static_cast<long long>(state.sentAt));
    if (time == QStringLiteral("00:00:00")) time.clear();
    // Uses the name label that applyLineState has just set.
    m_popups->show(tr8(text::kIncomingCall), m_panel[0].name->text(), note, number, time,
                   mode == 2 ? item.POPUP_DURATION.load() : 0);
}

void TFormClientUser::timeUpdaterTimer() {
    if (!m_objects) return;
    // Only the first two live lines, one per panel.
    for (int i = 0; i < 2; ++i) {
        TChannelProperties* item = liveItem(i);
        if (item && item->liveState().state != 0) m_panel[i].duration->setText(hms(nowOle() - m_panel[i].localStart));
    }
}

// Stores an edited copy through the settings list. If the update fails, the copy goes to the
// database directly and is mirrored into the live list, so the panel follows without waiting.
void TFormClientUser::storeChannel(TChannelProperties& item) {
    TChannelPropertyList& channels = m_objects->channels();
    channels.reloadIfStale();
    if (!channels.update(this, item)) {
        // Not in the settings copy (yet): send it anyway and mirror it into the live list.
        m_objects->database().updateChannel(item);
        onListChange(this, lkChannelProperties, item.toText(), coChanged);
    }
}

// Checkable buttons toggle themselves on click, so each early return flips the check back.
void TFormClientUser::btnTS1Click(QToolButton* button) {
    if (!m_objects || m_objects->liveChannels().count() == 0) {
        button->setChecked(!button->isChecked());
        return;
    }
    // Only btnMic2 belongs to the second live line.
    const int index = button == m_btnMic2 ? 1 : 0;
    TChannelProperties* live = liveItem(index);
    if (!live) {
        button->setChecked(!button->isChecked());
        return;
    }
    TChannelProperties item(*live);
    if (button == m_btnTS1) {
        // Switching the answering machine on needs a TS file in the general parameters and a
        // non-manual method; either failure shows an error and stores it off.
        item.TS = item.TS.load() ? 0 : 1;
        if (item.TS.load() == 1) {
            if (m_objects->generalParms().TSFILE.empty()) {
                errorBox(this, text::kNoTsFile);
                item.TS = 0;
            } else if (item.RECORD_TYPE.load() == TChannelProperties::rtManual) {
                errorBox(this, text::kTsManual);
                item.TS = 0;
            }
        }
        // The button shows the state being stored, not the click.
        button->setChecked(item.TS.load() == 1);
    } else {
        item.MANUALREC = item.MANUALREC.load() ? 0 : 1;
        button->setChecked(item.MANUALREC.load() == 1);
    }
    storeChannel(item);
}

// Toggles the call flag on a copy and stores it. The icon changes only while a call shows one, and
// stays marked while the line state itself is marked.
void TFormClientUser::imgFlagClick(int panel) {
    TChannelProperties* live = liveItem(panel);
    if (!live) return;
    TChannelProperties item(*live);
    item.CallFlag = !item.CallFlag.load();
    storeChannel(item);
    Panel& p = m_panel[panel];
    if (p.flagImage >= 0) {
        const bool marked = item.CallFlag.load() || live->liveState().marked == 1;
        p.flagImage = marked ? imgMarked : imgNotMarked;
        setImage(p.flag, p.flagImage);
    }
}

// Nothing happens without a listen icon or a live record. A click on the channel being played
// stops it and clears auto-listen; otherwise an active line starts playing.
void TFormClientUser::volumeClick(int panel) {
    Panel& p = m_panel[panel];
    if (p.volumeTag == 0) return;
    TChannelProperties* item = liveItem(panel);
    if (!item) return;
    const std::int32_t id = item->id();
    if (m_user->playingId() == id && m_listeningChannel == id) {
        m_autoListen = false;
        setVolume(panel, imgListenOff);
        m_listeningChannel = -1;
        m_user->stopPlay();
        return;
    }
    if (item->liveState().state == 0) return;
    setVolume(panel, imgListenOn);
    m_listeningChannel = id;
    // The end callback captures the id rather than the item, since the item may be gone when it
    // runs.
    m_user->play(id, rCmdPlay::kLiveLine, [this, id] { onPlaybackEnd(id); });
    // When play did not take, the listening mark is undone and the icon shows off, or none if the
    // line has gone idle.
    if (m_user->playingId() != id) {
        m_listeningChannel = -1;
        setVolume(panel, item->liveState().state != 0 ? imgListenOff : 0);
    }
}

// Clears the listening mark for that id, then shows the off icon for an active line or none for an
// idle one; an id no longer in the live list only clears the mark.
void TFormClientUser::onPlaybackEnd(std::int32_t channelId) {
    if (!m_objects) return;
    const int index = m_objects->liveChannels().indexOfId(channelId);
    if (m_listeningChannel == channelId) m_listeningChannel = -1;
    if (index < 0) return;
    const int panel = index == 0 ? 0 : 1;
    if (m_objects->liveChannels().channelAt(index)->liveState().state == 0) setVolume(panel, 0);
    else setVolume(panel, imgListenOff);
}

void TFormClientUser::nameDblClick(int panel) {
    openPhoneBookEntry(m_panel[panel].name->text());
}

// Reloads the phone book and opens the entry whose name matches; a blank name or no objects does
// nothing.
void TFormClientUser::openPhoneBookEntry(const QString& name) {
    if (name.trimmed().isEmpty() || !m_objects) return;
    m_objects->reloadPhoneBook();
    const TPBEntry* entry = m_objects->phoneBook().findByName(name.toStdString());
    if (!entry) {
        errorBox(this, text::kPBEntryError);
        return;
    }
    // Non-modal and deleted on close; its QPointer in m_entryWindows nulls itself when it goes,
    // and closedWithResult removes it together with any null entries.
    auto* dialog = new TFormNewPBEntry(*m_objects, entry, tr8(text::kEntryUpdateCaption), nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    QPointer<TFormNewPBEntry> handle(dialog);
    connect(dialog, &TFormNewPBEntry::closedWithResult, this, [this, dialog] {
        std::erase_if(m_entryWindows, [dialog](const QPointer<TFormNewPBEntry>& w) { return w == dialog || !w; });
    });
    m_entryWindows.push_back(handle);
    dialog->show();
}

void TFormClientUser::onListChange(const void*, int kind, const std::string& itemText, int operation) {
    // Changes to the settings copy are mirrored into the live list when that line is present.
    if (kind != lkChannelProperties || !m_objects) return;
    // Parsed only for its id.
    TChannelProperties parsed;
    parsed.fromText(itemText);
    TLiveChannelList& live = m_objects->liveChannels();
    // Lines not in the live list are ignored, and added items are never mirrored.
    if (live.indexOfId(parsed.id()) < 0) return;
    // Store suppression keeps the live list from sending the mirrored change to the service.
    live.beginSuppression(TAbstractList::smStore);
    if (operation == coChanged) live.updateFromText(this, itemText);
    else if (operation == coDeleted) live.remove(this, parsed.id());
    live.endSuppression(TAbstractList::smStore);
}

void TFormClientUser::onChangeNotification(int kind, const QString& text, int operation) {
    if (!m_objects) return;
    const std::string t = text.toStdString();
    switch (kind) {
    case ckLiveLines:
        applyChange(m_objects->liveChannels(), t, operation);
        // A whole live list resets both panels and enables the device buttons when at least one
        // line is present.
        if (operation == coWholeList) {
            resetDisplay();
            enableDeviceButtons(m_objects->liveChannels().count() > 0);
            m_main.startDevInfoTimer();
        }
        break;
    case ckChannelSettings: {
        applyChange(m_objects->channels(), t, operation);
        // A settings change also updates the live copy with the same id; an add is applied there
        // as a change.
        if (operation == coAdded || operation == coChanged || operation == coDeleted) {
            TChannelProperties parsed;
            parsed.fromText(t);
            TLiveChannelList& live = m_objects->liveChannels();
            if (live.indexOfId(parsed.id()) >= 0) {
                if (operation == coDeleted) {
                    live.beginSuppression(TAbstractList::smStore);
                    live.remove(nullptr, parsed.id());
                    live.endSuppression(TAbstractList::smStore);
                } else {
                    applyChange(live, t, coChanged);
                }
            }
        }
        break;
    }
    case ckUsers:
        applyChange(m_objects->users(), t, operation);
        break;
    case ckLevels:
        // Level reports are dropped when stale and while onDisconnected tears the lists down.
        if (operation != coStale && !m_tearingDown) m_main.levelsReceived(text);
        break;
    case ckUnused5:
        break;
    case ckLogLines:
        if (operation != coStale) m_main.appendLog(text);
        break;
    default:
        // Unknown kinds are only logged.
        m_objects->logger().information(text::kUnknownNotification);
        break;
    }
}

// The record text is param1, or param2 when param1 is empty. Codes outside
// cmdLineCutChanged..cmdManualRecEnded are ignored before parsing.
void TFormClientUser::onCommand(int code, const QString& param1, const QString& param2) {
    if (!m_objects) return;
    const std::string t = (param1.isEmpty() ? param2 : param1).toStdString();
    if (code < cmdLineCutChanged || code > cmdManualRecEnded) return;
    TChannelProperties parsed;
    parsed.fromText(t);
    TChannelPropertyList& channels = m_objects->channels();
    switch (code) {
    case cmdLineCutChanged:
        if (m_objects->liveChannels().indexOfId(parsed.id()) >= 0) {
            applyChange(m_objects->liveChannels(), t, coChanged);
            // The line's buttons follow at once, not only with the next line state.
            if (m_objects->liveChannels().indexOfId(parsed.id()) == 0) {
                m_btnTS1->setEnabled(parsed.lineCut.load() == 0);
                m_btnMic1->setEnabled(parsed.lineCut.load() == 0);
            }
        }
        break;
    case cmdChannelButton:
        // For the line, an answering machine switched on without a TS file is stored as off after
        // an error.
        if (parsed.CH_NUMBER.load() == 1 && parsed.TS.load() == 1 && m_objects->generalParms().TSFILE.empty()) {
            errorBox(this, text::kNoTsFile);
            parsed.TS = 0;
        }
        applyChange(channels, parsed.toText(), coChanged);
        // When the settings list does not hold the id, the record is mirrored into the live list
        // directly.
        if (channels.indexOfId(parsed.id()) < 0) onListChange(this, lkChannelProperties, parsed.toText(), coChanged);
        break;
    case cmdWarningChanged:
        // Only a record with input number 2 takes effect: warning on starts listening to panel 0
        // when it shows the off icon and sets auto-listen, warning off stops it when it shows the
        // on icon.
        if (parsed.CH_NUMBER.load() != 2) break;
        if (parsed.WARNING.load() == 1 && m_panel[0].volumeTag == imgListenOff) {
            m_autoListen = true;
            volumeClick(0);
        } else if (parsed.WARNING.load() == 0 && m_panel[0].volumeTag == imgListenOn) {
            volumeClick(0);
        }
        break;
    case cmdManualRecEnded:
        applyChange(channels, t, coChanged);
        if (channels.indexOfId(parsed.id()) < 0) onListChange(this, lkChannelProperties, t, coChanged);
        // The mail prompt follows after the timer's delay.
        m_timerEndManRec->start();
        break;
    default:
        break;
    }
}

// Brings the main window forward, then asks for mail addresses; without a NOTIFY_TO address in the
// general parameters only an error is shown, and a cancel or an empty address list sends nothing.
void TFormClientUser::timerEndManRecTimer() {
    m_timerEndManRec->stop();
    QWidget* top = window();
    top->showNormal();
    top->raise();
    top->activateWindow();
    if (!m_objects) return;
    if (QString::fromStdString(m_objects->generalParms().NOTIFY_TO).trimmed().isEmpty()) {
        errorBox(this, text::kCheckMailSettings);
        return;
    }
    m_main.showWatchPage();
    TGetEmailForm form(*m_objects, this);
    if (form.exec() != QDialog::Accepted) return;
    const QString addresses = form.addresses();
    if (addresses.isEmpty()) return;
    m_user->mailRecording(TGetEmailForm::mailRequestText(addresses, form.note(), 2147483647));
}

// Read-only views of the panels and buttons; panel must be 0 (line) or 1 (microphone).
QString TFormClientUser::digitsText(int panel) const {
    return m_panel[panel].digits->text();
}
QString TFormClientUser::nameText(int panel) const {
    return m_panel[panel].name->text();
}
QString TFormClientUser::startTimeText(int panel) const {
    return m_panel[panel].startTime->text();
}
QString TFormClientUser::durationText(int panel) const {
    return m_panel[panel].duration->text();
}
int TFormClientUser::directionImage(int panel) const {
    return m_panel[panel].directionImage;
}
int TFormClientUser::flagImage(int panel) const {
    return m_panel[panel].flagImage;
}
int TFormClientUser::volumeTag(int panel) const {
    return m_panel[panel].volumeTag;
}
bool TFormClientUser::answeringMachineDown() const {
    return m_btnTS1->isChecked();
}
bool TFormClientUser::manualRecordDown(int panel) const {
    return panel == 0 ? m_btnMic1->isChecked() : m_btnMic2->isChecked();
}

}  // namespace kovan::client
