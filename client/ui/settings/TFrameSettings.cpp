/*
 * Builds and runs the settings screen, where four tab buttons select the general, phone,
 * microphone and mail pages of a stacked widget. loadSettings reloads the general parameters and
 * fills the controls from them. btnSaveClick validates, then save builds a parameter set from the
 * controls and sends it to the service when the data folder changes, or saves it through the
 * database otherwise, reloading in both cases. The phone and microphone frames are created when
 * their tab is shown and are fed the last level text received. Announcement files, the mail test
 * and the password change each go through the client user.
 */
#include "client/ui/settings/TFrameSettings.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/net/ClientErrors.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/linesettings/TFrameMicSetting.h"
#include "client/ui/linesettings/TFramePhoneSetting.h"
#include "client/ui/mail/EmailCheck.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/settings/TChangePassForm.h"
#include "client/ui/settings/TKeyFilter.h"
#include "client/ui/settings/Texts.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/protocol/PacketTypes.h"
#include "common/security/EncDec.h"

// The static local runs Q_INIT_RESOURCE only on the first call; the function sits outside the
// namespace because that macro cannot be used inside one.
static void ensureSettingsIcons() {
    static const bool done = [] {
        Q_INIT_RESOURCE(settings_icons);
        return true;
    }();
    (void)done;
}

namespace kovan::client {

namespace {

QString t8(const char* text) { return QString::fromUtf8(text); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// Keys the extension line, service number and prefix fields accept.
const QString kDialChars = QStringLiteral("0123456789#*,");
// Used only when auto delete is on but the keeping duration read back is not positive.
constexpr int kDefaultKeepDays = 365;
// Copying a large data folder takes long; the move waits for the service's answer this long.
constexpr int kMoveTimeoutMs = 30 * 60 * 1000;
// How long the mail test waits for testMailResult before the wait cursor is given back.
constexpr int kMailTestGuardMs = 3 * 60 * 1000;
// Rule boxes in their visual order (character n of the rules text is box n).
constexpr int kRuleOrder[7] = {0, 1, 2, 6, 3, 4, 5};

// A network interface other than loopback is up with an address.
bool internetConnected() {
    ifaddrs* list = nullptr;
    // A failing getifaddrs counts as no connection.
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        // Interfaces with other address families leave up false; the loop stops at the first IPv4
        // or IPv6 one, and the list is freed on every path after a successful getifaddrs.
        up = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return up;
}

// A mail server on this PC needs no outside connection.
bool localHost(const QString& host) {
    const QString h = host.trimmed().toLower();
    // Any address beginning with "127." counts, after trimming and lowering the case.
    return h == QStringLiteral("localhost") || h.startsWith(QStringLiteral("127.")) || h == QStringLiteral("::1");
}

// Declared here and defined further down.
QString withoutTrailingSlash(QString path);

}  // namespace

QString TFrameSettings::setParmsFailure(const std::string& reply) {
    if (reply.empty()) return t8(settingstext::kFailed);  // no answer in time, or the connection ended
    if (reply == "\001EDBInUse") return t8(settingstext::kDBInUse);
    if (reply == "\001ECopyDir") return t8(settingstext::kCopyDir);
    if (reply == "\001ECreateDir") return t8(settingstext::kCreateDir);
    if (reply == "\001EDBexist") return t8(settingstext::kMDBExist);
    if (reply == "\001Fl") return t8(settingstext::kFailed);
    // Any other reply means success and yields an empty text, which save reads as no failure.
    return {};
}

namespace {

QString withoutTrailingSlash(QString path) {
    path = path.trimmed();
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

}  // namespace

TFrameSettings::TFrameSettings(TFormMain& main, TGlobalObjects& objects, QWidget* parent)
    : QWidget(parent), m_main(main), m_objects(objects) {
    setObjectName(QStringLiteral("SettingsFrame"));
    ensureSettingsIcons();
    // The shared channel and user lists are reloaded when out of date, before the pages use them.
    m_objects.channels().reloadIfStale();
    m_objects.users().reloadIfStale();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* tabs = new QHBoxLayout;
    m_tabButtons = new QButtonGroup(this);
    const char* names[4] = {settingstext::kTabGeneral, settingstext::kTabPhone, settingstext::kTabMicrophone,
                            settingstext::kTabMail};
    const char* objectNames[4] = {"btnTabGeneral", "btnTabPhone", "btnTabMicrophone", "btnTabMail"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(objectNames[i]));
        b->setText(t8(names[i]));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setMinimumWidth(80);
        tabs->addWidget(b);
        // Button ids 0 to 3 match the page indexes added below, so showPage uses one number for
        // both.
        m_tabButtons->addButton(b, i);
    }
    tabs->addStretch();
    layout->addLayout(tabs);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    m_pages->addWidget(buildGeneralPage());
    m_tabPhone = new QWidget(this);
    m_tabPhone->setObjectName(QStringLiteral("TabPhone"));
    // The phone and microphone tabs start with an empty layout; tabPhoneShow and tabMicrophoneShow
    // add their frames to it.
    new QVBoxLayout(m_tabPhone);
    m_pages->addWidget(m_tabPhone);
    m_tabMicrophone = new QWidget(this);
    m_tabMicrophone->setObjectName(QStringLiteral("TabMicrophone"));
    new QVBoxLayout(m_tabMicrophone);
    m_pages->addWidget(m_tabMicrophone);
    m_pages->addWidget(buildMailPage());
    layout->addWidget(m_pages, 1);
    m_lblStatus = new QLabel(this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    layout->addWidget(m_lblStatus);

    connect(m_tabButtons, &QButtonGroup::idClicked, this, &TFrameSettings::showPage);
    // The mail test's answer comes back as this signal, some time after testSMTPSettingClick sent
    // the request.
    connect(&m_objects.clientUser(), &TClientUser::testMailResult, this, &TFrameSettings::mailTestResult);
}

TFrameSettings::~TFrameSettings() {
    // A test still waiting holds an override cursor that nothing else would restore.
    if (m_waitingMailTest) QApplication::restoreOverrideCursor();
}

QWidget* TFrameSettings::buildGeneralPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabGeneral"));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    int row = 0;
    auto label = [&](const char* text) { return new QLabel(t8(text), page); };
    auto edit = [&](const char* name, int maxLength) {
        auto* e = new QLineEdit(page);
        e->setObjectName(QString::fromLatin1(name));
        if (maxLength > 0) e->setMaxLength(maxLength);
        return e;
    };

    m_edtServerName = edit("edtServerName", 0);
    grid->addWidget(label(settingstext::kServerName), row, 0);
    grid->addWidget(m_edtServerName, row++, 1, 1, 3);

    m_edtMinRecLen = new QSpinBox(page);
    m_edtMinRecLen->setObjectName(QStringLiteral("edtMinRecLen"));
    m_edtMinRecLen->setRange(0, 1000);
    m_edtMinRecLen->setSuffix(QStringLiteral(" ") + t8(settingstext::kSeconds));
    grid->addWidget(label(settingstext::kMinRecLen), row, 0);
    grid->addWidget(m_edtMinRecLen, row++, 1);

    // Each announcement row has a combo of files, a checkable play button and a delete button; the
    // combo gets this frame as event filter so the Delete key can remove the chosen file.
    auto fileRow = [&](const char* caption, const char* combo, const char* play, const char* del, QComboBox*& c,
                       QToolButton*& p, QToolButton*& d) {
        c = new QComboBox(page);
        c->setObjectName(QString::fromLatin1(combo));
        c->installEventFilter(this);
        p = new QToolButton(page);
        p->setObjectName(QString::fromLatin1(play));
        p->setCheckable(true);
        p->setIcon(icon(QStringLiteral("st-play")));
        p->setToolTip(t8(settingstext::kPlayHint));
        d = new QToolButton(page);
        d->setObjectName(QString::fromLatin1(del));
        d->setIcon(icon(QStringLiteral("st-delete")));
        d->setToolTip(t8(settingstext::kDeleteHint));
        grid->addWidget(label(caption), row, 0);
        grid->addWidget(c, row, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(p);
        buttons->addWidget(d);
        buttons->addStretch();
        grid->addLayout(buttons, row++, 2, 1, 2);
        connect(c, &QComboBox::currentIndexChanged, this, [this] { updateAnnouncementButtons(); });
    };
    fileRow(settingstext::kTSFile, "cbTSFile", "btnPlayTS", "btnDelTS", m_cbTSFile, m_btnPlayTS, m_btnDelTS);
    fileRow(settingstext::kWarningFile, "cbWarningFile", "btnPlayWarning", "btnDelWarning", m_cbWarningFile,
            m_btnPlayWarning, m_btnDelWarning);

    m_edtExtLine = edit("edtExtLine", 4);
    m_edtSrvNo = edit("edtSrvNo", 25);
    m_edtPrefix = edit("edtPrefix", 50);
    // Limits these three fields to kDialChars.
    for (QLineEdit* e : {m_edtExtLine, m_edtSrvNo, m_edtPrefix}) TKeyFilter::install(e, kDialChars);
    grid->addWidget(label(settingstext::kExtLine), row, 0);
    grid->addWidget(m_edtExtLine, row++, 1);
    grid->addWidget(label(settingstext::kSrvNo), row, 0);
    grid->addWidget(m_edtSrvNo, row, 1);
    m_lblPrefix = label(settingstext::kPrefix);
    grid->addWidget(m_lblPrefix, row, 2);
    // The prefix shares the service number's row and is shown only while a service number is
    // typed.
    grid->addWidget(m_edtPrefix, row++, 3);

    m_cbListenLine = new QCheckBox(t8(settingstext::kListenLine), page);
    m_cbListenLine->setObjectName(QStringLiteral("cbListenLine"));
    m_cbNetSupport = new QCheckBox(t8(settingstext::kNetSupport), page);
    m_cbNetSupport->setObjectName(QStringLiteral("cbNetSupport"));
    grid->addWidget(m_cbListenLine, row, 0, 1, 2);
    grid->addWidget(m_cbNetSupport, row++, 2, 1, 2);

    m_cbAutoDelete = new QCheckBox(t8(settingstext::kAutoDelete), page);
    m_cbAutoDelete->setObjectName(QStringLiteral("cbAutoDelete"));
    m_edtFileKeepingDuration = new QSpinBox(page);
    m_edtFileKeepingDuration->setObjectName(QStringLiteral("edtFileKeepingDuration"));
    // The spin box never goes below 1; keeping files forever is expressed by leaving auto delete
    // off.
    m_edtFileKeepingDuration->setRange(1, 1000);
    m_edtFileKeepingDuration->setValue(1);
    m_edtFileKeepingDuration->setSuffix(QStringLiteral(" ") + t8(settingstext::kDays));
    grid->addWidget(m_cbAutoDelete, row, 0);
    grid->addWidget(m_edtFileKeepingDuration, row++, 1);

    m_edtDataFolder = edit("edtDataFolder", 0);
    m_edtDataFolder->setToolTip(t8(settingstext::kDataFolderHint));
    m_edtDataFolder->setPlaceholderText(t8(settingstext::kDataFolderHint));
    grid->addWidget(label(settingstext::kDataFolder), row, 0);
    grid->addWidget(m_edtDataFolder, row++, 1, 1, 3);

    auto* buttons = new QHBoxLayout;
    m_btnChangePassword = new QPushButton(icon(QStringLiteral("clue")), t8(settingstext::kChangePassword), page);
    m_btnChangePassword->setObjectName(QStringLiteral("btnChangePassword"));
    m_btnSave = new QPushButton(t8(settingstext::kSave), page);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    buttons->addWidget(m_btnChangePassword);
    buttons->addStretch();
    buttons->addWidget(m_btnSave);
    grid->addLayout(buttons, row++, 0, 1, 4);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    connect(m_edtSrvNo, &QLineEdit::textChanged, this, [this] { updatePrefixVisibility(); });
    connect(m_cbAutoDelete, &QCheckBox::toggled, this, &TFrameSettings::autoDeleteToggled);
    connect(m_btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(m_btnChangePassword, &QPushButton::clicked, this, &TFrameSettings::btnChangePasswordClick);
    connect(m_btnDelTS, &QToolButton::clicked, this, [this] { deleteAnnouncement(true); });
    connect(m_btnDelWarning, &QToolButton::clicked, this, [this] { deleteAnnouncement(false); });
    connect(m_btnPlayTS, &QToolButton::toggled, this, [this](bool down) { playAnnouncement(true, down); });
    connect(m_btnPlayWarning, &QToolButton::toggled, this, [this](bool down) { playAnnouncement(false, down); });
    return page;
}

QWidget* TFrameSettings::buildMailPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabMail"));
    auto* outer = new QHBoxLayout(page);
    auto* form = new QFormLayout;
    auto edit = [&](const char* name, int maxLength) {
        auto* e = new QLineEdit(page);
        e->setObjectName(QString::fromLatin1(name));
        if (maxLength > 0) e->setMaxLength(maxLength);
        return e;
    };
    m_edtNotifyTo = edit("edtNotifyTo", 100);
    m_edtSMTPHost = edit("edtSMTPHost", 0);
    m_edtSMTPPort = edit("edtSMTPPort", 5);
    // The port takes digits only, at most five of them.
    TKeyFilter::install(m_edtSMTPPort, QStringLiteral("0123456789"));
    m_edtSMTPUser = edit("edtSMTPUser", 0);
    m_edtSMTPPassword = edit("edtSMTPPassword", 15);
    m_edtSMTPPassword->setEchoMode(QLineEdit::Password);
    m_cbSMTPAuthRequired = new QCheckBox(t8(settingstext::kSMTPAuth), page);
    m_cbSMTPAuthRequired->setObjectName(QStringLiteral("cbSMTPAuthRequired"));
    form->addRow(t8(settingstext::kNotifyTo), m_edtNotifyTo);
    form->addRow(t8(settingstext::kSMTPHost), m_edtSMTPHost);
    form->addRow(t8(settingstext::kSMTPPort), m_edtSMTPPort);
    form->addRow(t8(settingstext::kSMTPUser), m_edtSMTPUser);
    form->addRow(t8(settingstext::kSMTPPassword), m_edtSMTPPassword);
    form->addRow(QString(), m_cbSMTPAuthRequired);
    auto* buttons = new QHBoxLayout;
    m_testSMTPSetting = new QPushButton(t8(settingstext::kTest), page);
    m_testSMTPSetting->setObjectName(QStringLiteral("TestSMTPSetting"));
    m_testSMTPSetting->setIcon(icon(QStringLiteral("mail")));
    m_sBitBtn1 = new QPushButton(t8(settingstext::kSave), page);
    m_sBitBtn1->setObjectName(QStringLiteral("sBitBtn1"));
    buttons->addWidget(m_testSMTPSetting);
    buttons->addStretch();
    buttons->addWidget(m_sBitBtn1);
    form->addRow(buttons);
    outer->addLayout(form, 1);

    auto* group = new QGroupBox(t8(settingstext::kRulesGroup), page);
    group->setObjectName(QStringLiteral("gbRules"));
    auto* rules = new QVBoxLayout(group);
    for (int i = 0; i < 7; ++i) {
        m_cbRule[i] = new QCheckBox(t8(settingstext::kRules[i]), group);
        // Boxes are created and named by their index in the rules text, cbRule1 to cbRule7.
        m_cbRule[i]->setObjectName(QStringLiteral("cbRule%1").arg(i + 1));
    }
    m_edtEmailNumbers = new QLineEdit(group);
    m_edtEmailNumbers->setObjectName(QStringLiteral("edtEmailNumbers"));
    m_edtEmailNumbers->setMaxLength(100);
    m_edtEmailNumbers->setPlaceholderText(t8(settingstext::kEmailNumbers));
    // Boxes are added in kRuleOrder, so box 6 appears third; the numbers field follows the second
    // visible box and a separator follows the fourth.
    for (int k = 0; k < 7; ++k) {
        rules->addWidget(m_cbRule[kRuleOrder[k]]);
        if (k == 1) {
            auto* numbers = new QHBoxLayout;
            numbers->addSpacing(20);
            numbers->addWidget(new QLabel(t8(settingstext::kEmailNumbers), group));
            numbers->addWidget(m_edtEmailNumbers, 1);
            rules->addLayout(numbers);
        }
        if (k == 3) {
            auto* sep = new QFrame(group);
            sep->setFrameShape(QFrame::HLine);
            sep->setFrameShadow(QFrame::Sunken);
            rules->addWidget(sep);
        }
    }
    rules->addStretch();
    outer->addWidget(group, 1);

    // Rules 0 and 1 exclude each other through applyRuleCoupling.
    connect(m_cbRule[0], &QCheckBox::toggled, this, [this] { applyRuleCoupling(0); });
    connect(m_cbRule[1], &QCheckBox::toggled, this, [this] { applyRuleCoupling(1); });
    connect(m_testSMTPSetting, &QPushButton::clicked, this, &TFrameSettings::testSMTPSettingClick);
    connect(m_sBitBtn1, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    return page;
}

// ---- Pages ------------------------------------------------------------------------------------------------

void TFrameSettings::showFirstPage() { showPage(TabGeneral); }

int TFrameSettings::currentPage() const { return m_pages->currentIndex(); }

void TFrameSettings::showPage(int tab) {
    // The tab button is checked too, for calls that do not come from a click.
    if (QAbstractButton* b = m_tabButtons->button(tab)) b->setChecked(true);
    m_pages->setCurrentIndex(tab);
    if (tab == TabPhone) tabPhoneShow();
    if (tab == TabMicrophone) tabMicrophoneShow();
}

void TFrameSettings::tabPhoneShow() {
    // Without a device the frame is deleted, so the tab stays empty and a later show builds a new
    // frame.
    if (m_main.deviceCount() == 0) {
        delete m_phone;
        m_phone = nullptr;
        return;
    }
    if (!m_phone) {
        m_phone = new TFramePhoneSetting(m_objects, m_tabPhone);
        m_tabPhone->layout()->addWidget(m_phone);
    }
    m_phone->FormShow();
    // Replays the last level text so the frame does not wait for the next one.
    if (!m_levels.isEmpty()) levelsReceived(m_levels);
}

void TFrameSettings::tabMicrophoneShow() {
    if (m_main.deviceCount() == 0) {
        delete m_mic;
        m_mic = nullptr;
        return;
    }
    if (!m_mic) {
        m_mic = new TFrameMicSetting(m_objects, m_tabMicrophone);
        m_tabMicrophone->layout()->addWidget(m_mic);
    }
    m_mic->FormShow();
    if (!m_levels.isEmpty()) levelsReceived(m_levels);
}

void TFrameSettings::levelsReceived(const QString& text) {
    // Stored even when empty, so tabs shown later replay it; an empty text is not passed to the
    // frames.
    m_levels = text;
    if (text.isEmpty()) return;
    // Fields are separated by character 4: fields 0, 1 and 4 go to the phone frame's
    // setLineVoltage, setVoiceLevel and showLineStatus, and field 3 to the microphone frame; a
    // missing or non-numeric field reads as 0.
    const QStringList parts = text.split(QChar(4));
    auto value = [&](int i) { return parts.value(i).trimmed().toInt(); };
    if (m_phone) {
        m_phone->setLineVoltage(value(0));
        m_phone->setVoiceLevel(value(1));
        m_phone->showLineStatus(value(4));
    }
    if (m_mic) m_mic->setVoiceLevel(value(3));
}

// ---- Loading ----------------------------------------------------------------------------------------------

void TFrameSettings::loadSettings() {
    m_lblStatus->clear();
    // The parameters are fetched again, so the controls show what is stored now.
    m_objects.loadGeneralParms();
    const TGeneralParms& p = m_objects.generalParms();
    fillAnnouncements();
    m_edtServerName->setText(qs(p.SERVER_NAME));
    m_edtMinRecLen->setValue(p.MIN_RECORD_LENGTH);
    m_edtExtLine->setText(qs(p.EXT_LINE_NO));
    m_edtSrvNo->setText(qs(p.SERVICE_NO));
    m_edtPrefix->setText(qs(p.PREFIX));
    m_cbListenLine->setChecked(p.LISTEN_LINE);
    m_cbNetSupport->setChecked(p.ALLOW_NETWORK);
    // A keeping duration of 0 means auto delete is off, and the spin box then keeps its previous
    // value.
    m_cbAutoDelete->setChecked(p.FILE_KEEPING_DURATION != 0);
    if (p.FILE_KEEPING_DURATION != 0) m_edtFileKeepingDuration->setValue(p.FILE_KEEPING_DURATION);
    // Called directly because setChecked emits toggled only when the state changes.
    autoDeleteToggled(m_cbAutoDelete->isChecked());
    m_loadedDataFolder = qs(p.dataFolder);
    m_edtDataFolder->setText(m_loadedDataFolder);
    m_edtNotifyTo->setText(qs(p.NOTIFY_TO));
    m_edtSMTPHost->setText(qs(p.SMTP_HOST));
    m_edtSMTPPort->setText(qs(p.SMTP_PORT));
    m_edtSMTPUser->setText(qs(p.SMTP_USER));
    m_edtSMTPPassword->setText(qs(p.SMTP_PASSWORD));
    m_cbSMTPAuthRequired->setChecked(p.SMTP_AuthRequired);
    for (int i = 0; i < 7; ++i) {
        // Signals are blocked so applyRuleCoupling does not act on half-loaded boxes; character i
        // of EMAIL_RULES sets box i, and a missing character leaves the box off.
        const QSignalBlocker block(m_cbRule[i]);
        m_cbRule[i]->setChecked(static_cast<int>(p.EMAIL_RULES.size()) > i && p.EMAIL_RULES[static_cast<size_t>(i)] == '1');
    }
    // Both call-information rules stored: only the one with the sound file stays.
    if (m_cbRule[0]->isChecked() && m_cbRule[1]->isChecked()) {
        const QSignalBlocker block(m_cbRule[0]);
        m_cbRule[0]->setChecked(false);
    }
    m_edtEmailNumbers->setText(qs(p.EMAIL_NUMBERS));
    // -1 changes no box; it only enables the numbers field when rule 0 or 1 is on.
    applyRuleCoupling(-1);
    updatePrefixVisibility();
    // A visible device tab is refreshed with the new values.
    if (currentPage() == TabPhone) tabPhoneShow();
    if (currentPage() == TabMicrophone) tabMicrophoneShow();
}

void TFrameSettings::fillAnnouncements() {
    const TGeneralParms& p = m_objects.generalParms();
    const QString listText = qs(m_objects.clientUser().listAnnouncements());
    // Entry 0 is blank and stands for no file, so any index above 0 is a real file.
    QStringList names{QString()};
    for (const QString& n : listText.split(QChar(4), Qt::SkipEmptyParts)) names.append(n);
    for (auto [combo, selected] : {std::pair{m_cbTSFile, qs(p.TSFILE)}, std::pair{m_cbWarningFile, qs(p.WARNINGFILE)}}) {
        // Blocked so currentIndexChanged does not fire for each change; the buttons are updated
        // once afterwards.
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(names);
        // indexOf gives -1 for a stored name missing from the service's list, leaving no item
        // chosen; an empty stored name picks the blank entry.
        combo->setCurrentIndex(names.indexOf(selected));
    }
    updateAnnouncementButtons();
}

void TFrameSettings::updateAnnouncementButtons() {
    m_btnPlayTS->setEnabled(m_cbTSFile->currentIndex() > 0);
    m_btnDelTS->setEnabled(m_cbTSFile->currentIndex() > 0);
    m_btnPlayWarning->setEnabled(m_cbWarningFile->currentIndex() > 0);
    m_btnDelWarning->setEnabled(m_cbWarningFile->currentIndex() > 0);
}

void TFrameSettings::applyRuleCoupling(int changed) {
    // Turning one rule on turns the other off; that setChecked emits toggled and runs this again
    // with the other index, which finds only one box checked and stops.
    if (changed == 0 && m_cbRule[0]->isChecked() && m_cbRule[1]->isChecked()) m_cbRule[1]->setChecked(false);
    if (changed == 1 && m_cbRule[1]->isChecked() && m_cbRule[0]->isChecked()) m_cbRule[0]->setChecked(false);
    m_edtEmailNumbers->setEnabled(m_cbRule[0]->isChecked() || m_cbRule[1]->isChecked());
}

void TFrameSettings::updatePrefixVisibility() {
    const bool on = !m_edtSrvNo->text().isEmpty();
    m_edtPrefix->setVisible(on);
    m_lblPrefix->setVisible(on);
}

void TFrameSettings::autoDeleteToggled(bool on) { m_edtFileKeepingDuration->setVisible(on); }

// ---- Saving -----------------------------------------------------------------------------------------------

void TFrameSettings::messageBox(int iconKind, const QString& caption, const QString& text) {
    // iconKind is a QMessageBox::Icon value passed as an int.
    QMessageBox box(static_cast<QMessageBox::Icon>(iconKind), caption, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("SettingsMessage"));
    box.exec();
}

bool TFrameSettings::validate() {
    auto fail = [this](const QString& text, int page, QWidget* focus) {
        messageBox(QMessageBox::Critical, t8(settingstext::kErrorCaption), text);
        // The stored settings are reloaded, so the controls drop the edits before the page is
        // shown and the field focused.
        loadSettings();
        if (page >= 0) showPage(page);
        if (focus) focus->setFocus();
        return false;
    };
    QLineEdit* mail[4] = {m_edtNotifyTo, m_edtSMTPHost, m_edtSMTPUser, m_edtSMTPPassword};
    bool anyMail = false;
    // The four mail fields are all-or-none: text in any of them makes all four required.
    for (QLineEdit* e : mail) anyMail = anyMail || !e->text().isEmpty();
    if (anyMail) {
        for (QLineEdit* e : mail)
            if (e->text().trimmed().isEmpty()) return fail(t8(settingstext::kFillMail), TabMail, e);
        // NotifyTo is a comma-separated list; an empty part, such as the one after a trailing
        // comma, fails like an invalid address.
        for (const QString& address : m_edtNotifyTo->text().split(u',')) {
            if (address.trimmed().isEmpty() || !isValidEmail(address.trimmed()))
                return fail(t8(settingstext::kInvalidMail), TabMail, m_edtNotifyTo);
        }
    }
    // A file must be chosen while the main form reports that the feature playing it is on.
    if (m_cbTSFile->currentIndex() <= 0 && m_main.answeringMachineOn())
        return fail(t8(settingstext::kNoTSFile), -1, m_cbTSFile);
    if (m_cbWarningFile->currentIndex() <= 0 && m_main.warningAnnouncementOn())
        return fail(t8(settingstext::kNoWarningFile), -1, m_cbWarningFile);
    return true;
}

bool TFrameSettings::btnSaveClick() {
    m_lblStatus->clear();
    if (!validate()) return false;
    const QString requested = withoutTrailingSlash(m_edtDataFolder->text());
    // An empty folder field keeps the folder loaded last.
    return save(requested.isEmpty() ? m_loadedDataFolder : requested);
}

bool TFrameSettings::save(const QString& requestedFolder) {
    // Starts from the current parameters, so values no control shows are sent back unchanged.
    TGeneralParms p = m_objects.generalParms();
    p.SERVER_NAME = ss(m_edtServerName->text().trimmed());
    p.NOTIFY_TO = ss(m_edtNotifyTo->text().trimmed());
    p.SMTP_HOST = ss(m_edtSMTPHost->text().trimmed());
    p.SMTP_PORT = ss(m_edtSMTPPort->text().trimmed());
    p.SMTP_USER = ss(m_edtSMTPUser->text().trimmed());
    p.SMTP_PASSWORD = ss(m_edtSMTPPassword->text().trimmed());
    p.EMAIL_NUMBERS = ss(m_edtEmailNumbers->text().trimmed());
    p.TSFILE = ss(m_cbTSFile->currentText());
    p.WARNINGFILE = ss(m_cbWarningFile->currentText());
    // The dial fields are stored untrimmed; their key filter already limits what they hold.
    p.EXT_LINE_NO = ss(m_edtExtLine->text());
    p.SERVICE_NO = ss(m_edtSrvNo->text());
    p.PREFIX = ss(m_edtPrefix->text());
    p.FILE_KEEPING_DURATION = m_cbAutoDelete->isChecked() ? m_edtFileKeepingDuration->value() : 0;
    // Only reached if the value read back is not positive; the spin box minimum is 1.
    if (m_cbAutoDelete->isChecked() && p.FILE_KEEPING_DURATION <= 0) p.FILE_KEEPING_DURATION = kDefaultKeepDays;
    p.MIN_RECORD_LENGTH = m_edtMinRecLen->value();
    p.LISTEN_LINE = m_cbListenLine->isChecked();
    p.ALLOW_NETWORK = m_cbNetSupport->isChecked();
    p.SMTP_AuthRequired = m_cbSMTPAuthRequired->isChecked();
    // Seven characters, '1' or '0', one per box index, in the form loadSettings reads.
    std::string rules(7, '0');
    for (int i = 0; i < 7; ++i) rules[static_cast<size_t>(i)] = m_cbRule[i]->isChecked() ? '1' : '0';
    p.EMAIL_RULES = rules;
    p.dataFolder = ss(requestedFolder);

    // The folder counts as moved only when it differs, ignoring case, from the loaded folder
    // without its trailing slash.
    const bool moving = requestedFolder.compare(withoutTrailingSlash(m_loadedDataFolder), Qt::CaseInsensitive) != 0;
    QString failure;
    if (moving) {
        // The service copies the whole data folder before it answers: a busy window meanwhile.
        QProgressDialog busy(t8(settingstext::kMoving), QString(), 0, 0, this);
        busy.setObjectName(QStringLiteral("MoveProgress"));
        busy.setWindowModality(Qt::WindowModal);
        busy.setMinimumDuration(0);
        busy.setCancelButton(nullptr);
        busy.setValue(0);
        busy.show();
        // Emitted before the blocking request, so other parts can react while the service copies.
        emit dataFolderMoveStarted();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Blocks for up to kMoveTimeoutMs; an empty reply after a timeout or a lost connection
        // maps to the general failure text.
        const std::string reply = m_objects.clientUser().request(cmdSetParms, p.toText(), {}, kMoveTimeoutMs);
        QApplication::restoreOverrideCursor();
        busy.close();
        failure = setParmsFailure(reply);
    } else {
        try {
            m_objects.database().saveGeneralParms(p);
        } catch (const KytErrDBInUse&) {
            failure = t8(settingstext::kDBInUse);
        } catch (const KytErrCopyDir&) {
            failure = t8(settingstext::kCopyDir);
        } catch (const KytErrCreateDir&) {
            failure = t8(settingstext::kCreateDir);
        } catch (const KytErrMDBExist&) {
            failure = t8(settingstext::kMDBExist);
        } catch (const KytException&) {
            failure = t8(settingstext::kFailed);
        }
    }
    // The failure is shown before the reload, which runs in either case.
    if (!failure.isEmpty()) messageBox(QMessageBox::Warning, t8(settingstext::kErrorCaption), failure);
    // The reload makes the controls show the stored state; after a move, m_loadedDataFolder then
    // holds the folder the parameters report, which the message below shows.
    loadSettings();
    if (failure.isEmpty()) {
        if (moving) {
            messageBox(QMessageBox::Information, t8(settingstext::kInfoCaption),
                       t8(settingstext::kMoved).arg(m_loadedDataFolder));
        }
        m_lblStatus->setText(t8(settingstext::kSaved));
    }
    return failure.isEmpty();
}

// ---- Mail test --------------------------------------------------------------------------------------------

void TFrameSettings::testSMTPSettingClick() {
    if (m_edtNotifyTo->text().trimmed().isEmpty()) {
        messageBox(QMessageBox::Critical, t8(settingstext::kErrorCaption), t8(settingstext::kEnterMail));
        m_edtNotifyTo->setFocus();
        return;
    }
    // A mail server on this PC is tested without checking the network.
    if (!localHost(m_edtSMTPHost->text()) && !internetConnected()) {
        messageBox(QMessageBox::Critical, t8(settingstext::kErrorCaption), t8(settingstext::kCheckInternet));
        return;
    }
    // Nine fields, each followed by a comma: the SMTP user appears twice and the server name is
    // appended to the test message.
    const QStringList fields{m_edtSMTPHost->text(),
                             m_edtSMTPPort->text(),
                             m_edtSMTPUser->text(),
                             m_edtSMTPPassword->text(),
                             m_cbSMTPAuthRequired->isChecked() ? QStringLiteral("true") : QStringLiteral("false"),
                             m_edtNotifyTo->text(),
                             m_edtSMTPUser->text(),
                             t8(settingstext::kTestMessage) + m_edtServerName->text(),
                             QString()};
    QString text;
    for (const QString& f : fields) text += f + u',';
    // The cursor is pushed only once, even when the test is started again while waiting, to match
    // the single restore.
    if (!m_waitingMailTest) QApplication::setOverrideCursor(Qt::WaitCursor);
    m_waitingMailTest = true;
    m_lblStatus->setText(t8(settingstext::kTesting));
    m_objects.clientUser().testMail(ss(text));
    // Should the answer never come, the cursor still comes back.
    QTimer::singleShot(kMailTestGuardMs, this, [this] {
        if (!m_waitingMailTest) return;
        m_waitingMailTest = false;
        QApplication::restoreOverrideCursor();
        m_lblStatus->clear();
    });
}

void TFrameSettings::mailTestResult(int code) {
    // Answers that arrive after the guard gave up, or with no test waiting, are ignored.
    if (!m_waitingMailTest) return;
    m_waitingMailTest = false;
    QApplication::restoreOverrideCursor();
    m_lblStatus->clear();
    // Code 0 shows the success text, 1 the check-internet text, and any other code the failure
    // text.
    m_lastMailTest = code == 0   ? t8(settingstext::kTestOk)
                     : code == 1 ? t8(settingstext::kCheckInternet)
                                 : t8(settingstext::kTestFailed);
    // Emitted before the modal message, so listeners get the result without waiting for the box to
    // close.
    emit mailTestFinished(code);
    messageBox(code == 0 ? QMessageBox::Information : QMessageBox::Warning, t8(settingstext::kInfoCaption), m_lastMailTest);
}

// ---- Announcement files -----------------------------------------------------------------------------------

void TFrameSettings::playAnnouncement(bool ts, bool down) {
    QToolButton* button = ts ? m_btnPlayTS : m_btnPlayWarning;
    QComboBox* list = ts ? m_cbTSFile : m_cbWarningFile;
    TClientUser& user = m_objects.clientUser();
    if (!down) {
        // A released button only stops playback.
        user.stopPlay();
        return;
    }
    QToolButton* other = ts ? m_btnPlayWarning : m_btnPlayTS;
    if (other->isChecked()) {
        // Blocked so that raising the other button does not call stopPlay for the stream about to
        // start.
        const QSignalBlocker block(other);
        other->setChecked(false);
    }
    // OnPlaybackEnd: the stream ended (or another replaced it): both buttons come up.
    QPointer<TFrameSettings> self(this);
    // Plays by combo index, where index 0 is the blank entry.
    const rRspPlay reply = user.play(list->currentIndex(), rCmdPlay::kAnnouncement, [self] {
        if (!self) return;
        for (QToolButton* b : {self->m_btnPlayTS, self->m_btnPlayWarning}) {
            const QSignalBlocker block(b);
            b->setChecked(false);
        }
    });
    // Any result other than 1 raises the button again without emitting toggled.
    if (reply.result != 1) {
        const QSignalBlocker block(button);
        button->setChecked(false);
    }
}

void TFrameSettings::deleteAnnouncement(bool ts) {
    QComboBox* list = ts ? m_cbTSFile : m_cbWarningFile;
    const QString file = list->currentText();
    const TGeneralParms& p = m_objects.generalParms();
    // A file used by a feature the main form reports as on cannot be deleted; the reload puts the
    // combos back.
    if (!file.isEmpty() && file == qs(p.TSFILE) && m_main.answeringMachineOn()) {
        messageBox(QMessageBox::Warning, t8(settingstext::kWarningCaption), t8(settingstext::kDeleteTSOn));
        return loadSettings();
    }
    if (!file.isEmpty() && file == qs(p.WARNINGFILE) && m_main.warningAnnouncementOn()) {
        messageBox(QMessageBox::Warning, t8(settingstext::kWarningCaption), t8(settingstext::kDeleteWarningOn));
        return loadSettings();
    }
    // With no file chosen only the reload runs.
    if (file.isEmpty()) return loadSettings();
    QMessageBox confirm(QMessageBox::Question, t8(settingstext::kConfirmCaption),
                        t8(settingstext::kConfirmDelete).arg(file), QMessageBox::Ok | QMessageBox::Cancel, this);
    confirm.setObjectName(QStringLiteral("SettingsConfirm"));
    // Cancelling also just reloads.
    if (confirm.exec() != QMessageBox::Ok) return loadSettings();
    const std::string reply = m_objects.clientUser().request(cmdDeleteAnnouncement, ss(file));
    // "1" means deleted; the lists are refilled from the service while keeping the stored choices.
    if (reply == "1") {
        fillAnnouncements();
    } else {
        messageBox(QMessageBox::Critical, t8(settingstext::kErrorCaption), t8(settingstext::kDeleteFailed));
    }
}

bool TFrameSettings::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_cbTSFile || watched == m_cbWarningFile) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        deleteAnnouncement(watched == m_cbTSFile);
        // The key press is consumed so the combo does not act on it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Password ---------------------------------------------------------------------------------------------

void TFrameSettings::btnChangePasswordClick() {
    TClientUser& user = m_objects.clientUser();
    // Nothing happens without a connection.
    if (!user.isConnected()) return;
    TUserList& users = m_objects.users();
    users.reloadIfStale();
    TUser* found = users.findByName(ss(user.userName()));
    TChangePassForm dialog(this);
    // The clue picture appears only when the user has a clue.
    if (found) dialog.setCurrentClue(qs(found->CLUE));
    // The dialog opens again after each rejected attempt until the user cancels, the user is no
    // longer in the list, or the connection ends.
    while (dialog.exec() == QDialog::Accepted) {
        found = users.findByName(ss(user.userName()));
        if (!found) return;
        // The service checks the old password (it never sends what it keeps of one) and stores the new
        // one's verifier, made here.
        if (user.changeOwnPassword(ss(dialog.oldPassword()), ss(dialog.newPassword()), ss(dialog.clue()))) {
            m_lblStatus->setText(t8(settingstext::kPasswordChanged));
            return;
        }
        if (!user.isConnected()) return;
        messageBox(QMessageBox::Warning, dialog.windowTitle(), t8(settingstext::kInvalidPassword));
    }
}

}  // namespace kovan::client
