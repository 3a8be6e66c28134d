/*
 * Main window: eight icon-only tabs along the bottom, of which only the connect tab shows until a
 * login succeeds. The constructor builds the connect and help pages directly and places the
 * TFormClientUser live view on the watch page; that view owns the connection. btnConnectClick asks
 * the view to log in, and loginResult turns the outcome into the connected or disconnected state.
 * After a successful login, a one-second single-shot timer fills in the device details. The
 * search, phone book and settings frames are created on the first switch to their tab and freed
 * whenever the connection ends. The chosen skin is an application-wide style sheet, saved to the
 * settings when the window closes.
 */
#include "client/ui/main/TFormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/live/TFormClientUser.h"
#include "client/ui/main/ClickableLabel.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/main/Texts.h"
#include "client/ui/phonebook/TFramePB.h"
#include "client/ui/search/TFrameSearch.h"
#include "client/ui/settings/TFrameSettings.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"

#ifndef KOVAN_VERSION
// Used when the build defines no version; fileVersion pads it to four parts.
#define KOVAN_VERSION "0.0.0"
#endif
#ifndef KOVAN_SOURCE_DOCS
// With no docs folder defined, the last manual candidate becomes "/index.html".
#define KOVAN_SOURCE_DOCS ""
#endif

namespace kovan::client {

namespace {

// The text constants are UTF-8 narrow strings; fromUtf8 keeps their Turkish letters intact.
QString tr8(const char* text) {
    return QString::fromUtf8(text);
}

// The program's version in four parts, most significant first.
QString fileVersion() {
    QStringList parts = QString::fromLatin1(KOVAN_VERSION).split(QLatin1Char('.'));
    while (parts.size() < 4) parts << QStringLiteral("0");
    return parts.mid(0, 4).join(QLatin1Char('.'));
}

// Returned as a prvalue, so guaranteed copy elision allows the non-copyable QSettings to come back
// by value. Every caller gets the same organisation-wide store.
QSettings clientSettings() {
    return QSettings(QStringLiteral("Kovan"));
}

// These three tables are indexed by page. They must keep the order that indices like TabSearch and
// TabPB select through m_pageWidgets.
const char* const kPageIcons[TFormMain::kPageCount] = {"connect", "watch", "search", "results",
                                                       "player",  "phonebook", "settings", "help"};
const char* const kPageHints[TFormMain::kPageCount] = {text::kHintConnect, text::kHintWatch,  text::kHintSearch,
                                                       text::kHintResult,  text::kHintPlayer, text::kHintPB,
                                                       text::kHintSettings, text::kHintHelp};
const char* const kPageNames[TFormMain::kPageCount] = {"TabConnect", "TabWatch", "TabSearch",   "TabResult",
                                                       "TabPlayer",  "TabPB",    "TabSettings", "TabHelp"};

// A page's own layout, without margins, for the frame placed on it.
QVBoxLayout* pageLayout(QWidget* page) {
    // The constructor gives every page a QVBoxLayout, so the cast succeeds for any page and
    // callers use the result without a null check.
    auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
    return layout;
}

// Skins are matched by their displayed name; anything other than the Office or Vista name gets the
// WLM sheet.
QString skinStyleSheet(const QString& skin) {
    if (skin == tr8(text::kSkinOffice))
        return QStringLiteral(
            "QWidget{background:#dfe9f5;color:#15283c}"
            "QTabBar::tab{background:#c4d7ee;border:1px solid #8aa9cf;padding:4px;min-width:48px}"
            "QTabBar::tab:selected{background:#fbfdff}"
            "QPushButton,QToolButton{background:#eef4fb;border:1px solid #8aa9cf;border-radius:3px;padding:4px}"
            "QPushButton:hover,QToolButton:hover{background:#ffe8a6}"
            "QToolButton:checked{background:#ffd36b}"
            "QLineEdit,QPlainTextEdit,QComboBox,QListWidget{background:white;border:1px solid #8aa9cf}"
            "QGroupBox{border:1px solid #8aa9cf;margin-top:14px;padding-top:6px}"
            "QGroupBox::title{subcontrol-origin:margin;left:8px;padding:0 3px}");
    if (skin == tr8(text::kSkinVista))
        return QStringLiteral(
            "QWidget{background:#f0f0f0;color:#1e1e1e}"
            "QTabBar::tab{background:qlineargradient(y1:0,y2:1,stop:0 #fdfdfd,stop:1 #d9d9d9);"
            "border:1px solid #9a9a9a;padding:4px;min-width:48px}"
            "QTabBar::tab:selected{background:white}"
            "QPushButton,QToolButton{background:qlineargradient(y1:0,y2:1,stop:0 #f6f6f6,stop:1 #dcdcdc);"
            "border:1px solid #707070;border-radius:3px;padding:4px}"
            "QToolButton:checked{background:#bee6fd}"
            "QLineEdit,QPlainTextEdit,QComboBox,QListWidget{background:white;border:1px solid #abadb3}"
            "QGroupBox{border:1px solid #d5dfe5;margin-top:14px;padding-top:6px}"
            "QGroupBox::title{subcontrol-origin:margin;left:8px;padding:0 3px}");
    // WLM: light sky blue.
    return QStringLiteral(
        "QWidget{background:#eaf3fb;color:#1b2b3a}"
        "QTabBar::tab{background:#d2e6f7;border:1px solid #9cc3e5;padding:4px;min-width:48px}"
        "QTabBar::tab:selected{background:#ffffff}"
        "QPushButton,QToolButton{background:#f7fbff;border:1px solid #9cc3e5;border-radius:4px;padding:4px}"
        "QPushButton:hover,QToolButton:hover{background:#dff0ff}"
        "QToolButton:checked{background:#9fd0f5}"
        "QLineEdit,QPlainTextEdit,QComboBox,QListWidget{background:white;border:1px solid #9cc3e5}"
        "QGroupBox{border:1px solid #9cc3e5;margin-top:14px;padding-top:6px}"
        "QGroupBox::title{subcontrol-origin:margin;left:8px;padding:0 3px}");
}

}  // namespace

// The first name is the default whenever a stored or requested skin is unknown.
QStringList TFormMain::skinNames() {
    return {tr8(text::kSkinWlm), tr8(text::kSkinOffice), tr8(text::kSkinVista)};
}

// A blank or whitespace-only address is replaced by kDefaultAddress.
TFormMain::TFormMain(const QString& address, bool autoConnect, QWidget* parent)
    : QWidget(parent),
      m_initialAddress(address.trimmed().isEmpty() ? tr8(text::kDefaultAddress) : address.trimmed()),
      m_autoConnect(autoConnect) {
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(tr8(text::kCaption));
    setWindowIcon(icon(QStringLiteral("kovan")));

    // FormCreate: the skin kept in the settings, else the first.
    QString skin = clientSettings().value(QStringLiteral("Defaults/SelectedSkin")).toString();
    // A missing value or a name no longer offered falls back to the first skin.
    if (!skinNames().contains(skin)) skin = skinNames().first();
    selectSkin(skin);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    m_pages->setTabPosition(QTabWidget::South);
    m_pages->setIconSize(QSize(28, 28));
    m_pages->setDocumentMode(true);
    layout->addWidget(m_pages);
    // Tabs carry only an icon; the page's hint appears as the tab's tool tip.
    for (int i = 0; i < kPageCount; ++i) {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QString::fromLatin1(kPageNames[i]));
        auto* pl = new QVBoxLayout(page);
        pl->setContentsMargins(0, 0, 0, 0);
        m_pageWidgets[i] = page;
        m_pages->addTab(page, icon(QString::fromLatin1(kPageIcons[i])), QString());
        m_pages->setTabToolTip(i, tr8(kPageHints[i]));
    }
    buildConnectPage();
    // Adds a bold, centred text to a page. It is used for the placeholders of the result and
    // player pages.
    auto hint = [](const char* t, const char* name, QWidget* page) {
        auto* label = new QLabel(tr8(t), page);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignCenter);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        pageLayout(page)->addWidget(label);
    };
    hint(text::kNoRecordHint, "PnlNoRecord", m_pageWidgets[TabResult]);
    hint(text::kNoPlayHint, "PnlNoPlay", m_pageWidgets[TabPlayer]);
    buildHelpPage();

    // One second, single-shot. It is started on a successful login or through startDevInfoTimer,
    // and stopped on disconnect.
    m_timerDevInfo = new QTimer(this);
    m_timerDevInfo->setObjectName(QStringLiteral("TimerDevInfo"));
    m_timerDevInfo->setInterval(1000);
    m_timerDevInfo->setSingleShot(true);
    connect(m_timerDevInfo, &QTimer::timeout, this, &TFormMain::timerDevInfoTimer);

    // The live view owns the connection; it lives as long as the window.
    m_view = new TFormClientUser(*this, m_pageWidgets[TabWatch]);
    // The object name gets a random suffix in the range 0 to 2147483646.
    m_view->setObjectName(QStringLiteral("FormClientUser%1").arg(QRandomGenerator::global()->bounded(2147483647)));
    pageLayout(m_pageWidgets[TabWatch])->addWidget(m_view);

    connect(m_pages, &QTabWidget::currentChanged, this, &TFormMain::pageControlChange);
    setDisconnectedState();
    resize(620, 400);
}

TFormMain::~TFormMain() {
    // Frames are deleted at once, not deferred, because they hold references to this window and to
    // the view's objects. The view is deleted on the next line, before QWidget's destructor would
    // remove the remaining children.
    freeFrames(true);
    delete m_view;  // it owns the connection: gone before the pages it reports to
    m_view = nullptr;
}

void TFormMain::buildConnectPage() {
    QWidget* page = m_pageWidgets[TabConnect];
    auto* outer = pageLayout(page);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    outer->addLayout(row);
    row->addStretch(1);
    auto* form = new QFormLayout;
    row->addLayout(form);
    row->addStretch(1);
    m_edtAddress = new QLineEdit(page);
    m_edtAddress->setObjectName(QStringLiteral("edtAddress"));
    m_edtAddress->setMinimumWidth(220);
    m_edtPassword = new QLineEdit(page);
    m_edtPassword->setObjectName(QStringLiteral("edtPassword"));
    m_edtPassword->setEchoMode(QLineEdit::Password);
    form->addRow(tr8(text::kAddress), m_edtAddress);
    auto* pwRow = new QHBoxLayout;
    pwRow->addWidget(m_edtPassword);
    m_imgClue = new QLabel(page);
    m_imgClue->setObjectName(QStringLiteral("ImgClue"));
    m_imgClue->setPixmap(icon(QStringLiteral("clue")).pixmap(22, 22));
    // Hidden until loginResult reports a wrong password together with a non-empty clue.
    m_imgClue->hide();
    pwRow->addWidget(m_imgClue);
    form->addRow(tr8(text::kPassword), pwRow);
    m_btnConnect = new QPushButton(tr8(text::kConnect), page);
    m_btnConnect->setObjectName(QStringLiteral("btnConnect"));
    m_btnConnect->setIcon(icon(QStringLiteral("connect")));
    form->addRow(QString(), m_btnConnect);
    m_lblErrMsg = new QLabel(page);
    m_lblErrMsg->setObjectName(QStringLiteral("lblErrMsg"));
    m_lblErrMsg->setAlignment(Qt::AlignCenter);
    m_lblErrMsg->setStyleSheet(QStringLiteral("color:#c00000;font-weight:bold"));
    outer->addSpacing(8);
    outer->addWidget(m_lblErrMsg);
    outer->addStretch(2);
    // Return in either field acts as the button. In the connected state both fields are disabled,
    // so Return cannot trigger a disconnect.
    connect(m_btnConnect, &QPushButton::clicked, this, &TFormMain::btnConnectClick);
    connect(m_edtAddress, &QLineEdit::returnPressed, this, &TFormMain::btnConnectClick);
    connect(m_edtPassword, &QLineEdit::returnPressed, this, &TFormMain::btnConnectClick);
}

// Help page: a clickable banner and the logo above a two-page stack. The first sub-page has the
// manual and web buttons, device and version details, and an up arrow to the log. The log page has
// a down arrow back.
void TFormMain::buildHelpPage() {
    QWidget* page = m_pageWidgets[TabHelp];
    auto* outer = pageLayout(page);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(6, 6, 6, 0);
    auto* banner = new ClickableLabel(page);
    m_imageBanner = banner;
    m_imageBanner->setObjectName(QStringLiteral("ImageBanner"));
    m_imageBanner->setMinimumHeight(48);
    // Does nothing until fetchBanner has stored a link.
    connect(banner, &ClickableLabel::clicked, this, [this] {
        if (!m_bannerLink.isEmpty()) QDesktopServices::openUrl(QUrl(m_bannerLink));
    });
    auto* logo = new QLabel(page);
    logo->setObjectName(QStringLiteral("ImgLogo"));
    logo->setPixmap(icon(QStringLiteral("kovan")).pixmap(48, 48));
    top->addWidget(m_imageBanner, 1);
    top->addWidget(logo);
    outer->addLayout(top);

    m_pageCtrlHelp = new QStackedWidget(page);
    m_pageCtrlHelp->setObjectName(QStringLiteral("PageCtrlHelp"));
    outer->addWidget(m_pageCtrlHelp, 1);

    auto* help1 = new QWidget(m_pageCtrlHelp);
    help1->setObjectName(QStringLiteral("TabHelp1"));
    auto* l1 = new QVBoxLayout(help1);
    auto* buttons = new QHBoxLayout;
    auto* btnManual = new QPushButton(icon(QStringLiteral("manual")), tr8(text::kManual), help1);
    btnManual->setObjectName(QStringLiteral("btnManual"));
    auto* btnWeb = new QPushButton(icon(QStringLiteral("web")), tr8(text::kWebPage), help1);
    btnWeb->setObjectName(QStringLiteral("btnConWebPage"));
    buttons->addWidget(btnManual);
    buttons->addWidget(btnWeb);
    buttons->addStretch(1);
    l1->addLayout(buttons);
    connect(btnManual, &QPushButton::clicked, this, &TFormMain::btnManualClick);
    connect(btnWeb, &QPushButton::clicked, this, &TFormMain::btnConWebPageClick);
    auto* groups = new QHBoxLayout;
    auto* gbDevice = new QGroupBox(tr8(text::kDevice), help1);
    gbDevice->setObjectName(QStringLiteral("gbDevice"));
    auto* fd = new QFormLayout(gbDevice);
    m_lblSerial = new QLabel(gbDevice);
    m_lblSerial->setObjectName(QStringLiteral("lblSerial"));
    m_lblFirmware = new QLabel(gbDevice);
    m_lblFirmware->setObjectName(QStringLiteral("lblFirmware"));
    fd->addRow(tr8(text::kSerial), m_lblSerial);
    fd->addRow(tr8(text::kFirmware), m_lblFirmware);
    auto* gbVersions = new QGroupBox(tr8(text::kVersions), help1);
    gbVersions->setObjectName(QStringLiteral("gbVersions"));
    auto* fv = new QFormLayout(gbVersions);
    m_lblVersiyon = new QLabel(gbVersions);
    m_lblVersiyon->setObjectName(QStringLiteral("lblVersiyon"));
    m_lblVersiyon->setText(fileVersion());
    m_lblSrvVersiyon = new QLabel(gbVersions);
    m_lblSrvVersiyon->setObjectName(QStringLiteral("lblSrvVersiyon"));
    fv->addRow(tr8(text::kClient), m_lblVersiyon);
    fv->addRow(tr8(text::kServer), m_lblSrvVersiyon);
    groups->addWidget(gbDevice, 1);
    groups->addWidget(gbVersions, 1);
    l1->addLayout(groups);
    l1->addStretch(1);
    auto* btnUp = new QToolButton(help1);
    btnUp->setObjectName(QStringLiteral("btnUp"));
    btnUp->setArrowType(Qt::UpArrow);
    btnUp->setFixedHeight(12);
    btnUp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l1->addWidget(btnUp);

    auto* help2 = new QWidget(m_pageCtrlHelp);
    help2->setObjectName(QStringLiteral("TabHelp2"));
    auto* l2 = new QVBoxLayout(help2);
    auto* btnDown = new QToolButton(help2);
    btnDown->setObjectName(QStringLiteral("btnDown"));
    btnDown->setArrowType(Qt::DownArrow);
    btnDown->setFixedHeight(12);
    btnDown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l2->addWidget(btnDown);
    m_logMemo = new QPlainTextEdit(help2);
    m_logMemo->setObjectName(QStringLiteral("LogMemo"));
    m_logMemo->setReadOnly(true);
    m_logMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Only the latest 5000 lines are kept; older ones are dropped as new lines arrive.
    m_logMemo->setMaximumBlockCount(5000);
    l2->addWidget(m_logMemo, 1);
    m_pageCtrlHelp->addWidget(help1);
    m_pageCtrlHelp->addWidget(help2);
    connect(btnUp, &QToolButton::clicked, this, [this] { m_pageCtrlHelp->setCurrentIndex(1); });
    connect(btnDown, &QToolButton::clicked, this, [this] { m_pageCtrlHelp->setCurrentIndex(0); });
}

// Returns null for an index outside 0..kPageCount-1.
QWidget* TFormMain::page(int index) const {
    return index >= 0 && index < kPageCount ? m_pageWidgets[index] : nullptr;
}

// Both accessors return null once the destructor has cleared m_view.
TGlobalObjects* TFormMain::objects() const {
    return m_view ? m_view->objects() : nullptr;
}

TClientUser* TFormMain::clientUser() const {
    return m_view ? &m_view->clientUser() : nullptr;
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show resets the form; showing the window again after hiding it keeps the
    // typed address and the state.
    if (m_shown) return;
    m_shown = true;
    // FormShow: start in the disconnected state and try the address at once.
    setDisconnectedState();
    m_edtAddress->setText(m_initialAddress);
    m_edtPassword->clear();
    // Deferred with a zero timer, so the window is painted before the connection attempt starts.
    if (m_autoConnect) QTimer::singleShot(0, this, &TFormMain::btnConnectClick);
}

void TFormMain::btnConnectClick() {
    // The button toggles: while connected it disconnects, otherwise it tries the typed address and
    // password.
    if (m_connected) {
        m_view->disconnectClient();
        setDisconnectedState();
        return;
    }
    // Disabled only for the duration of connectAndLogin. Whether the form becomes connected is
    // decided in loginResult, not here.
    m_btnConnect->setEnabled(false);
    m_view->connectAndLogin(m_edtAddress->text(), m_edtPassword->text());
    m_btnConnect->setEnabled(true);
}

void TFormMain::loginResult(LoginOutcome outcome, const QString& clue, const QString& serverVersion) {
    m_lastOutcome = outcome;
    // The server version and the clue are cleared first, so values from an earlier attempt never
    // remain after a failure.
    m_lblSrvVersiyon->clear();
    m_imgClue->hide();
    switch (outcome) {
    case LoginOutcome::Success:
        setConnectedState();
        m_timerDevInfo->start();
        m_lblSrvVersiyon->setText(serverVersion);
        m_lblErrMsg->clear();
        break;
    case LoginOutcome::InvalidPassword:
        if (!clue.isEmpty()) {
            m_imgClue->setToolTip(clue);
            m_imgClue->show();
        }
        m_lblErrMsg->setText(tr8(text::kInvalidPassword));
        break;
    case LoginOutcome::NetworkRefused:
        m_lblErrMsg->setText(tr8(text::kNoNetwork));
        break;
    case LoginOutcome::ConnectionFailed:
        m_lblErrMsg->setText(tr8(text::kConnectFailed));
        break;
    case LoginOutcome::None:
        break;
    }
    // Emitted for every outcome, including None, with whatever m_connected now holds.
    emit connectionStateChanged(m_connected);
}

void TFormMain::setTabsVisible(bool all) {
    // The connect tab stays visible in both states; all other tabs follow the argument.
    for (int i = 0; i < kPageCount; ++i) m_pages->setTabVisible(i, all || i == TabConnect);
}

void TFormMain::setConnectedState() {
    setTabsVisible(true);
    m_lblErrMsg->clear();
    m_connected = true;
    m_btnConnect->setText(tr8(text::kDisconnect));
    m_edtAddress->setEnabled(false);
    m_edtPassword->setEnabled(false);
    m_pages->setCurrentIndex(TabWatch);
    m_pageCtrlHelp->setCurrentIndex(0);
    m_lblVersiyon->setText(fileVersion());
    // The server name is appended to the title unless, upper-cased, it equals kProductWord.
    // setDisconnectedState restores the plain title, so each login appends it only once.
    if (TGlobalObjects* o = objects(); o && o->loadGeneralParms()) {
        const QString name = QString::fromStdString(o->generalParms().SERVER_NAME);
        if (name.toUpper() != tr8(text::kProductWord))
            setWindowTitle(windowTitle() + QStringLiteral("     ") + name);
    }
}

void TFormMain::setDisconnectedState() {
    // Captured before m_connected is cleared, so the signal fires only on a real change from
    // connected. The calls from the constructor and the first show therefore stay silent.
    const bool wasConnected = m_connected;
    setTabsVisible(false);
    m_lblErrMsg->clear();
    freeFrames();
    m_connected = false;
    m_btnConnect->setText(tr8(text::kConnect));
    m_edtAddress->setEnabled(true);
    m_edtPassword->setEnabled(true);
    m_edtPassword->clear();
    m_edtPassword->setFocus();
    m_lblSerial->clear();
    m_lblFirmware->clear();
    m_timerDevInfo->stop();
    m_pages->setCurrentIndex(TabConnect);
    setWindowTitle(tr8(text::kCaption));
    if (wasConnected) emit connectionStateChanged(false);
}

void TFormMain::freeFrames(bool now) {
    // Later, normally: a frame may be inside a reply wait when the connection drops under it.
    for (QWidget* w : {static_cast<QWidget*>(m_search.data()), static_cast<QWidget*>(m_pb.data()),
                       static_cast<QWidget*>(m_settings.data())}) {
        // Entries may already be null if the frame was deleted elsewhere; QPointer reports that.
        if (!w) continue;
        if (now) {
            delete w;
            continue;
        }
        w->hide();
        w->deleteLater();
    }
    // Cleared in both modes, so the next tab switch builds new frames.
    m_search.clear();
    m_pb.clear();
    m_settings.clear();
}

void TFormMain::pageControlChange(int index) {
    TGlobalObjects* o = objects();
    if (!m_view || !o) return;
    // No frame is created while the view is tearing down. An existing phone book frame is still
    // refreshed, and existing settings are still loaded.
    const bool tearing = m_view->tearingDown();
    switch (index) {
    case TabSearch:
        if (!m_search && !tearing) {
            m_search = new TFrameSearch(*this, *o, m_pageWidgets[TabSearch]);
            m_search->setObjectName(QStringLiteral("SearchFrame"));
            pageLayout(m_pageWidgets[TabSearch])->addWidget(m_search);
        }
        break;
    case TabPB:
        if (m_pb) {
            m_pb->refresh();
        } else if (!tearing) {
            m_pb = new TFramePB(*this, *o, m_pageWidgets[TabPB]);
            m_pb->setObjectName(QStringLiteral("PBFrame"));
            pageLayout(m_pageWidgets[TabPB])->addWidget(m_pb);
            m_pb->initialise();
        }
        break;
    case TabSettings:
        if (!m_settings && !tearing) {
            m_settings = new TFrameSettings(*this, *o, m_pageWidgets[TabSettings]);
            m_settings->setObjectName(QStringLiteral("SettingsFrame"));
            pageLayout(m_pageWidgets[TabSettings])->addWidget(m_settings);
            m_settings->showFirstPage();
        }
        // Settings are reloaded on every visit to the tab, including the one that just created the
        // frame.
        if (m_settings) m_settings->loadSettings();
        break;
    default:
        break;
    }
}

void TFormMain::levelsReceived(const QString& text) {
    // The latest text is kept even when no settings frame exists to receive it.
    m_lastLevels = text;
    if (m_settings) m_settings->levelsReceived(text);
}

void TFormMain::appendLog(const QString& line) {
    m_logMemo->appendPlainText(line);
}

void TFormMain::startDevInfoTimer() {
    m_timerDevInfo->start();
}

void TFormMain::timerDevInfoTimer() {
    // The labels are cleared before the reload, so a failed or empty device list leaves them
    // blank.
    m_timerDevInfo->stop();
    m_lblSerial->clear();
    m_lblFirmware->clear();
    TGlobalObjects* o = objects();
    if (m_connected && o && !m_view->tearingDown()) {
        TZelDeviceList devices(&o->database());
        o->database().loadDeviceList(devices);
        if (devices.count() > 0) {
            const TZelDevice* first = devices.deviceAt(0);
            // The device serial is preferred; when it is empty, the FTDI serial is shown instead.
            const std::string serial = first->deviceSerial.empty() ? first->ftdiSerial : first->deviceSerial;
            m_lblSerial->setText(QString::fromStdString(serial));
            m_lblFirmware->setText(QString::number(first->firmware));
        }
    }
    // Device buttons are enabled only when a serial was found, so an empty device list or a
    // disconnected state disables them.
    m_view->enableDeviceButtons(!m_lblSerial->text().isEmpty());
    if (m_connected && objects() && m_view->clientUser().bannerAllowed()) fetchBanner();
    // Emitted after every tick, whether or not any device was found.
    emit deviceInfoUpdated();
}

void TFormMain::fetchBanner() {
    // The banner is a picture and a link named in the client's settings; a missing or broken picture
    // leaves the page as it is.
    QSettings s = clientSettings();
    const QString file = s.value(QStringLiteral("Defaults/BannerFile")).toString();
    // Without a configured picture file the banner and its link are left unchanged.
    if (file.isEmpty()) return;
    QPixmap picture(file);
    if (picture.isNull()) return;
    m_imageBanner->setPixmap(picture.scaledToHeight(48, Qt::SmoothTransformation));
    m_bannerLink = s.value(QStringLiteral("Defaults/BannerLink")).toString();
}

// Reads only the first live channel, and reports false when disconnected or when there are no
// channels.
bool TFormMain::firstLineAvailable() const {
    TGlobalObjects* o = objects();
    if (!m_connected || !o || o->liveChannels().count() == 0) return false;
    // True unless the first channel's lineCut is exactly 1.
    return o->liveChannels().channelAt(0)->lineCut.load() != 1;
}

bool TFormMain::answeringMachineOn() const {
    return m_connected && m_view && m_view->answeringMachineDown();
}

bool TFormMain::warningAnnouncementOn() const {
    TGlobalObjects* o = objects();
    if (!m_connected || !o || o->liveChannels().count() == 0) return false;
    // True only when the first channel's WARNING value is exactly 1.
    return o->liveChannels().channelAt(0)->WARNING.load() == 1;
}

bool TFormMain::firstLineActive() const {
    TGlobalObjects* o = objects();
    if (!m_connected || !o || o->liveChannels().count() == 0) return false;
    return o->liveChannels().channelAt(0)->liveState().state != 0;
}

// Reloads the device list from the database on each call; returns 0 when disconnected.
int TFormMain::deviceCount() const {
    TGlobalObjects* o = objects();
    if (!m_connected || !o) return 0;
    TZelDeviceList devices(&o->database());
    o->database().loadDeviceList(devices);
    return devices.count();
}

void TFormMain::showWatchPage() {
    if (m_connected) m_pages->setCurrentIndex(TabWatch);
}

void TFormMain::selectSkin(const QString& name) {
    // An unknown name is replaced by the first skin. The Fusion style is set only when the factory
    // can create it, and the sheet then applies to the whole application.
    m_skin = skinNames().contains(name) ? name : skinNames().first();
    if (auto* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    qApp->setStyleSheet(skinStyleSheet(m_skin));
}

void TFormMain::contextMenuEvent(QContextMenuEvent* event) {
    // Stands in for the system menu's skin choice.
    QMenu menu(this);
    QMenu* skins = menu.addMenu(tr8(text::kSkin));
    for (const QString& name : skinNames()) {
        QAction* a = skins->addAction(name);
        a->setCheckable(true);
        // The check mark shows the current skin. A choice applies at once; it is saved only in
        // closeEvent.
        a->setChecked(name == m_skin);
        connect(a, &QAction::triggered, this, [this, name] { selectSkin(name); });
    }
    menu.exec(event->globalPos());
}

void TFormMain::closeEvent(QCloseEvent* event) {
    QSettings s = clientSettings();
    // sync writes the skin before the window goes away.
    s.setValue(QStringLiteral("Defaults/SelectedSkin"), m_skin);
    s.sync();
    // Frames are freed deferred here, as in a normal disconnect; the destructor later deletes only
    // those still tracked.
    if (m_view && m_connected) m_view->disconnectClient();
    freeFrames();
    QWidget::closeEvent(event);
}

QString TFormMain::manualPath() {
    // The user guide installed with the client (or, in a build tree, the one in the sources). The
    // program's folder comes from the kernel, so this works before the application object exists.
    const QString appDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    // Candidates are tried in order, and the first existing one is returned as a canonical path
    // with links and ".." resolved.
    const QStringList candidates = {
        appDir + QStringLiteral("/Yardım/index.html"),
        appDir + QStringLiteral("/../share/doc/kovan/manual/index.html"),
        QStringLiteral("/usr/share/doc/kovan/manual/index.html"),
        QString::fromUtf8(KOVAN_SOURCE_DOCS) + QStringLiteral("/index.html"),
    };
    for (const QString& path : candidates)
        if (QFileInfo::exists(path)) return QFileInfo(path).canonicalFilePath();
    return {};
}

void TFormMain::btnManualClick() {
    // Opened with the desktop's default viewer; without a guide nothing happens.
    const QString path = manualPath();
    if (!path.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TFormMain::btnConWebPageClick() {
    QSettings s = clientSettings();
    // A Turkish locale reads WebPageTr, any other locale reads WebPage. Each falls back to its
    // built-in address when the key is absent.
    const bool turkish = QLocale().language() == QLocale::Turkish;
    const QString url = turkish ? s.value(QStringLiteral("Defaults/WebPageTr"), QStringLiteral("https://kovan.example/tr")).toString()
                                : s.value(QStringLiteral("Defaults/WebPage"), QStringLiteral("https://kovan.example/")).toString();
    QDesktopServices::openUrl(QUrl(url));
}

}  // namespace kovan::client
