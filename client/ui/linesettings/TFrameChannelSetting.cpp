/*
 * Builds the shared settings page for one input and moves one channel-settings record between the
 * channel list and the controls. The constructor lays out method radio buttons over a stack of
 * pages, one page per button, beside a right-hand options column. Subclasses append their rows to
 * that column, and FormShow then closes it with the save button and the status line. FormShow
 * copies the matching record into m_record and fills the controls, calling fillExtra. btnOKClick
 * validates through checkExtra, builds a new record from m_record plus the controls and
 * storeExtra, and replaces m_record only when the store succeeds. Live level bars are fed from
 * outside through setLineVoltage and setVoiceLevel.
 */
#include "client/ui/linesettings/TFrameChannelSetting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "client/ui/linesettings/Texts.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/settings/TKeyFilter.h"
#include "common/model/TChannelProperties.h"
#include "common/model/TItemLists.h"

// Registers the icon resource the first time any page is built; the static's initializer runs once
// per process, so later constructions skip it. It sits outside the namespace because
// Q_INIT_RESOURCE cannot be used inside one.
static void ensureLineSettingIcons() {
    static const bool done = [] {
        Q_INIT_RESOURCE(linesettings_icons);
        return true;
    }();
    (void)done;
}

namespace kovan::client {

namespace {

// Texts.h holds UTF-8 literals, so converting with fromUtf8 keeps the Turkish letters intact.
QString t8(const char* text) { return QString::fromUtf8(text); }
// Upper ends of the voltage and voice sliders and bars; live levels above them are clamped in
// setLineVoltage and setVoiceLevel.
constexpr int kVoltageMax = 60;
constexpr int kVoiceMax = 100;
// Split length offered when a record has no split set (MAX_REC_INTERVAL 0), so ticking the box
// starts from 15 minutes.
constexpr int kDefaultSplitMinutes = 15;

// A sunken, centred number label starting at "0", placed beside each slider and bar to show its
// position.
QLabel* numberPanel(QWidget* parent, const char* name) {
    auto* l = new QLabel(QStringLiteral("0"), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(36);
    return l;
}

}  // namespace

TFrameChannelSetting::TFrameChannelSetting(TGlobalObjects& objects, int channelNumber, QWidget* parent)
    : QWidget(parent), m_objects(objects), m_channelNumber(channelNumber) {
    ensureLineSettingIcons();
    // Channel 1 is the telephone line; every other number gets the microphone layout, without the
    // current and voltage methods or their pages.
    const bool line = channelNumber == 1;
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);

    auto* left = new QVBoxLayout;
    m_rgRTMethod = new QGroupBox(t8(linetext::kMethodGroup), this);
    m_rgRTMethod->setObjectName(QStringLiteral("rgRTMethod"));
    auto* radios = new QHBoxLayout(m_rgRTMethod);
    m_methodButtons = new QButtonGroup(this);
    const int methods[4] = {0, 1, 2, 3};
    // The line shows all four methods; other channels start at the third (voice), so the mic's
    // radio ids are 0 and 1 while its texts are entries 2 and 3. Radio ids equal stack page
    // indices because the pages are added below in the same order, which methodClicked relies on.
    const int firstMethod = line ? 0 : 2;
    for (int m = firstMethod; m < 4; ++m) {
        auto* r = new QRadioButton(t8(linetext::kMethods[methods[m]]), m_rgRTMethod);
        r->setObjectName(QStringLiteral("rbMethod%1").arg(m - firstMethod));  // by button: 0 is the first shown
        radios->addWidget(r);
        m_methodButtons->addButton(r, m - firstMethod);
    }
    left->addWidget(m_rgRTMethod);
    m_pageCtrlRTMethod = new QStackedWidget(this);
    m_pageCtrlRTMethod->setObjectName(QStringLiteral("PageCtrlRTMethod"));
    // Stretch 1 gives the page stack the spare height of the left column; the 3 here and the 2 for
    // the options column split the width.
    left->addWidget(m_pageCtrlRTMethod, 1);
    outer->addLayout(left, 3);

    // Created before the pages because buildVoicePage places it on the voice page for the line,
    // while the mic gets it in the right column below; exactly one layout takes it either way.
    m_edtIdleTime = new QLineEdit(this);
    m_edtIdleTime->setObjectName(QStringLiteral("edtIdleTime"));
    // At most three digits, so 0..999 seconds; the key filter blocks non-digits, but an empty text
    // is still possible and btnOKClick rejects it where the value is needed.
    m_edtIdleTime->setMaxLength(3);
    m_edtIdleTime->setMaximumWidth(60);
    TKeyFilter::install(m_edtIdleTime, QStringLiteral("0123456789"));

    // For the line the stack order is current (0), voltage (1), voice (2), manual (3); for the mic
    // only voice (0) and manual (1), so m_tabs[0] and m_tabs[1] stay null there.
    if (line) {
        m_tabs[0] = new QWidget(this);
        m_tabs[0]->setObjectName(QStringLiteral("TabCurrent"));
        auto* current = new QVBoxLayout(m_tabs[0]);
        auto* caption = new QLabel(t8(linetext::kCurrentState), m_tabs[0]);
        caption->setAlignment(Qt::AlignCenter);
        m_imgLineStatus = new QLabel(m_tabs[0]);
        m_imgLineStatus->setObjectName(QStringLiteral("ImgLineStatus"));
        // TFramePhoneSetting::showLineStatus draws the picture into this label at the same 102 by
        // 102 size.
        m_imgLineStatus->setFixedSize(102, 102);
        current->addWidget(caption);
        current->addWidget(m_imgLineStatus, 0, Qt::AlignHCenter);
        current->addStretch();
        m_pageCtrlRTMethod->addWidget(m_tabs[0]);
        buildVoltagePage();
    }
    buildVoicePage();
    m_tabs[3] = new QWidget(this);
    m_tabs[3]->setObjectName(QStringLiteral("TabManual"));
    auto* manual = new QVBoxLayout(m_tabs[3]);
    auto* manualHint = new QLabel(t8(linetext::kManualHint), m_tabs[3]);
    manualHint->setWordWrap(true);
    manual->addWidget(manualHint);
    manual->addStretch();
    m_pageCtrlRTMethod->addWidget(m_tabs[3]);

    auto* right = new QWidget(this);
    m_optionsLayout = new QVBoxLayout(right);
    m_optionsLayout->setContentsMargins(0, 0, 0, 0);
    // The mic's silence time sits at the top of the options column; the line's sits on its voice
    // page.
    if (!line) {
        auto* idle = new QHBoxLayout;
        idle->addWidget(new QLabel(t8(linetext::kIdleTime), right));
        idle->addWidget(m_edtIdleTime);
        idle->addWidget(new QLabel(t8(linetext::kSeconds), right));
        idle->addStretch();
        m_optionsLayout->addLayout(idle);
    }
    auto* split = new QHBoxLayout;
    m_cbMaxRec = new QCheckBox(t8(linetext::kMaxRec), right);
    m_cbMaxRec->setObjectName(QStringLiteral("cbMaxRec"));
    m_sEdtMaxRec = new QSpinBox(right);
    m_sEdtMaxRec->setObjectName(QStringLiteral("sEdtMaxRec"));
    // 1..99 minutes; a stored 0 means no splitting and is represented by the unticked box, not by
    // the spin box.
    m_sEdtMaxRec->setRange(1, 99);
    m_sEdtMaxRec->setSuffix(QStringLiteral(" ") + t8(linetext::kMinutes));
    split->addWidget(m_cbMaxRec);
    split->addWidget(m_sEdtMaxRec);
    split->addStretch();
    m_optionsLayout->addLayout(split);
    m_cbAGC = new QCheckBox(t8(linetext::kAGC), right);
    m_cbAGC->setObjectName(QStringLiteral("cbAGC"));
    m_optionsLayout->addWidget(m_cbAGC);
    outer->addWidget(right, 2);

    // The subclass adds its rows; the button and the status line go last (see FormShow).
    m_btnOK = new QPushButton(t8(linetext::kSave), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_lblStatus = new QLabel(this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setWordWrap(true);

    // idClicked passes the radio's id, which is also the stack index, so a click switches the page
    // directly.
    connect(m_methodButtons, &QButtonGroup::idClicked, this, &TFrameChannelSetting::methodClicked);
    connect(m_cbMaxRec, &QCheckBox::toggled, this, &TFrameChannelSetting::maxRecToggled);
    // The lambda drops btnOKClick's bool result, which only direct callers use.
    connect(m_btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // Hidden until a record with splitting is shown or the box is ticked; maxRecToggled keeps the
    // two in step.
    m_sEdtMaxRec->hide();
}

TFrameChannelSetting::~TFrameChannelSetting() = default;

// Built only for the line. The slider holds the stored trigger level (OFFHOOK); the bar and its
// panel show the live level from setLineVoltage.
void TFrameChannelSetting::buildVoltagePage() {
    m_tabs[1] = new QWidget(this);
    m_tabs[1]->setObjectName(QStringLiteral("TabVoltage"));
    auto* grid = new QGridLayout(m_tabs[1]);
    grid->addWidget(new QLabel(t8(linetext::kVoltagePage), m_tabs[1]), 0, 0, 1, 3);
    m_tBarLA = new QSlider(Qt::Horizontal, m_tabs[1]);
    m_tBarLA->setObjectName(QStringLiteral("TBarLA"));
    m_tBarLA->setRange(0, kVoltageMax);
    m_tBarLA->setTickPosition(QSlider::TicksBelow);
    m_tBarLA->setTickInterval(10);
    m_progressBarLA = new QProgressBar(m_tabs[1]);
    m_progressBarLA->setObjectName(QStringLiteral("ProgressBarLA"));
    m_progressBarLA->setRange(0, kVoltageMax);
    m_progressBarLA->setValue(0);
    m_progressBarLA->setTextVisible(false);
    m_pnlTBarLAPos = numberPanel(m_tabs[1], "PnlTBarLAPos");
    m_pnlLABarPosition = numberPanel(m_tabs[1], "PnlLABarPosition");
    grid->addWidget(new QLabel(t8(linetext::kTrigger), m_tabs[1]), 1, 0);
    grid->addWidget(m_tBarLA, 1, 1);
    grid->addWidget(m_pnlTBarLAPos, 1, 2);
    grid->addWidget(new QLabel(t8(linetext::kLive), m_tabs[1]), 2, 0);
    grid->addWidget(m_progressBarLA, 2, 1);
    grid->addWidget(m_pnlLABarPosition, 2, 2);
    grid->setRowStretch(3, 1);
    // Keeps the panel in step while the user drags; FormShow also sets it directly, since setValue
    // emits nothing when the value is unchanged.
    connect(m_tBarLA, &QSlider::valueChanged, m_pnlTBarLAPos, [this](int v) { m_pnlTBarLAPos->setNum(v); });
    m_pageCtrlRTMethod->addWidget(m_tabs[1]);
}

// Built for both channels: the slider holds the stored trigger level (DESIBEL) and the bar shows
// levels from setVoiceLevel. For the line the silence-time row goes into row 3, so row 4 takes the
// spare height.
void TFrameChannelSetting::buildVoicePage() {
    m_tabs[2] = new QWidget(this);
    m_tabs[2]->setObjectName(QStringLiteral("TabVoice"));
    auto* grid = new QGridLayout(m_tabs[2]);
    grid->addWidget(new QLabel(t8(linetext::kVoicePage), m_tabs[2]), 0, 0, 1, 3);
    m_tBarVA = new QSlider(Qt::Horizontal, m_tabs[2]);
    m_tBarVA->setObjectName(QStringLiteral("TBarVA"));
    m_tBarVA->setRange(0, kVoiceMax);
    m_tBarVA->setTickPosition(QSlider::TicksBelow);
    m_tBarVA->setTickInterval(10);
    m_progressBarVA = new QProgressBar(m_tabs[2]);
    m_progressBarVA->setObjectName(QStringLiteral("ProgressBarVA"));
    m_progressBarVA->setRange(0, kVoiceMax);
    m_progressBarVA->setValue(0);
    m_progressBarVA->setTextVisible(false);
    m_pnlTBarVAPos = numberPanel(m_tabs[2], "PnlTBarVAPos");
    m_pnlVABarPosition = numberPanel(m_tabs[2], "PnlVABarPosition");
    grid->addWidget(new QLabel(t8(linetext::kTrigger), m_tabs[2]), 1, 0);
    grid->addWidget(m_tBarVA, 1, 1);
    grid->addWidget(m_pnlTBarVAPos, 1, 2);
    grid->addWidget(new QLabel(t8(linetext::kLive), m_tabs[2]), 2, 0);
    grid->addWidget(m_progressBarVA, 2, 1);
    grid->addWidget(m_pnlVABarPosition, 2, 2);
    if (m_channelNumber == 1) {
        auto* idle = new QHBoxLayout;
        idle->addWidget(new QLabel(t8(linetext::kIdleTime), m_tabs[2]));
        idle->addWidget(m_edtIdleTime);
        idle->addWidget(new QLabel(t8(linetext::kSeconds), m_tabs[2]));
        idle->addStretch();
        grid->addLayout(idle, 3, 0, 1, 3);
    }
    grid->setRowStretch(4, 1);
    connect(m_tBarVA, &QSlider::valueChanged, m_pnlTBarVAPos, [this](int v) { m_pnlTBarVAPos->setNum(v); });
    m_pageCtrlRTMethod->addWidget(m_tabs[2]);
}

void TFrameChannelSetting::methodClicked(int button) { m_pageCtrlRTMethod->setCurrentIndex(button); }

// Maps the visible stack index back to a stored method number through the subclass; for the mic,
// page 1 becomes method 3 (manual).
int TFrameChannelSetting::methodPage() const { return methodOfButton(m_pageCtrlRTMethod->currentIndex()); }

// The subclass picks the radio for a stored method and that id is also the page index, so the
// radios and the page agree; checking one button of the exclusive group unchecks the others.
void TFrameChannelSetting::selectMethod(int method) {
    const int button = buttonOfMethod(method);
    if (QAbstractButton* b = m_methodButtons->button(button)) b->setChecked(true);
    m_pageCtrlRTMethod->setCurrentIndex(button);
}

void TFrameChannelSetting::maxRecToggled(bool on) {
    m_sEdtMaxRec->setVisible(on);
    if (on && m_sEdtMaxRec->value() < 1) m_sEdtMaxRec->setValue(kDefaultSplitMinutes);
}

void TFrameChannelSetting::setStatus(const QString& text) { m_lblStatus->setText(text); }

// Modal critical box; the given widget gets focus once it closes, so the user lands on the field
// at fault.
void TFrameChannelSetting::error(const QString& text, QWidget* focus) {
    QMessageBox box(QMessageBox::Critical, t8(linetext::kErrorCaption), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("LineSettingMessage"));
    box.exec();
    if (focus) focus->setFocus();
}

void TFrameChannelSetting::FormShow() {
    // The button and the status line close the right-hand column once the subclass has added its rows.
    if (m_optionsLayout->indexOf(m_btnOK) < 0) {
        m_optionsLayout->addStretch();
        m_optionsLayout->addWidget(m_btnOK, 0, Qt::AlignRight);
        m_optionsLayout->addWidget(m_lblStatus);
    }
    // Clears the message of an earlier save.
    setStatus({});
    TChannelPropertyList& list = m_objects.channels();
    // Reloads only when the list is marked stale; the search below runs under the list's lock so a
    // reload cannot change the records while they are read.
    list.reloadIfStale();
    // Dropped first so that, when the input has no record now, nothing from an earlier showing
    // remains and save stays disabled.
    m_record.reset();
    {
        auto lock = list.lockList();
        for (int i = 0; i < list.count(); ++i) {
            const TChannelProperties* p = list.channelAt(i);
            // The first present record with this input number wins and later duplicates are
            // ignored; it is copied, so edits never touch the list's item.
            if (p->present == 1 && p->CH_NUMBER == m_channelNumber) {
                m_record = std::make_unique<TChannelProperties>(*p);
                break;
            }
        }
    }
    m_btnOK->setEnabled(m_record != nullptr);
    if (!m_record) {
        setStatus(t8(linetext::kNoRecord));
        return;
    }
    const TChannelProperties& r = *m_record;
    selectMethod(r.RECORD_TYPE);
    // The voltage slider exists only on the line page.
    if (m_tBarLA) m_tBarLA->setValue(r.OFFHOOK);
    m_tBarVA->setValue(r.DESIBEL);
    // Set explicitly because valueChanged does not fire when the slider already held the value.
    if (m_pnlTBarLAPos) m_pnlTBarLAPos->setNum(m_tBarLA->value());
    m_pnlTBarVAPos->setNum(m_tBarVA->value());
    m_edtIdleTime->setText(QString::number(r.IDLETIME.load()));
    const int split = r.MAX_REC_INTERVAL;
    // Example: MAX_REC_INTERVAL 0 shows the box unticked with 15 ready; 20 ticks it and shows 20.
    m_sEdtMaxRec->setValue(split > 0 ? split : kDefaultSplitMinutes);
    m_cbMaxRec->setChecked(split > 0);
    // Set explicitly because toggled fires only when the checked state changes, so maxRecToggled
    // may not have run.
    m_sEdtMaxRec->setVisible(split > 0);
    m_cbAGC->setChecked(r.CONTROL != 0);
    // The subclass fills its own controls last, from the same copy.
    fillExtra(r);
}

bool TFrameChannelSetting::btnOKClick() {
    // Nothing to save when FormShow found no record.
    if (!m_record) return false;
    const int method = methodPage();
    const bool line = m_channelNumber == 1;
    // Silence time is required for the mic with every method, and for the line only when it starts
    // on voice level.
    if ((!line || method == TChannelProperties::rtVoiceLevel) && m_edtIdleTime->text().trimmed().isEmpty()) {
        error(t8(linetext::kEnterIdleTime), m_edtIdleTime);
        return false;
    }
    // Subclass checks run before anything is built; on failure they have already shown their
    // message.
    if (!checkExtra()) return false;

    // Starts from the record last loaded or saved, so fields without a control here keep their
    // values.
    TChannelProperties r(*m_record);
    r.MAX_REC_INTERVAL = m_cbMaxRec->isChecked() ? m_sEdtMaxRec->value() : 0;
    r.CONTROL = m_cbAGC->isChecked() ? 1 : 0;
    storeExtra(r);
    const int idle = m_edtIdleTime->text().trimmed().toInt();
    // For the line, fields the chosen method does not use are reset to fixed values. Example:
    // voltage method with the slider at 40 stores OFFHOOK 40, DESIBEL 15 and IDLETIME 5, whatever
    // the voice page shows.
    if (line) {
        r.OFFHOOK = 15;
        r.DESIBEL = 15;
        r.IDLETIME = 5;
        r.RECORD_TYPE = method;
        if (method == TChannelProperties::rtLineVoltage) r.OFFHOOK = m_tBarLA->value();
        if (method == TChannelProperties::rtVoiceLevel) {
            r.DESIBEL = m_tBarVA->value();
            r.IDLETIME = idle;
        }
    } else {
        // The mic has no voltage trigger, so OFFHOOK is always 15 while the voice level and
        // silence time always come from the controls; any method other than voice is stored as
        // manual.
        r.OFFHOOK = 15;
        r.DESIBEL = m_tBarVA->value();
        r.IDLETIME = idle;
        r.RECORD_TYPE = method == TChannelProperties::rtVoiceLevel ? TChannelProperties::rtVoiceLevel
                                                                    : TChannelProperties::rtManual;
    }
    // On failure m_record keeps its old values, so the next save starts again from what was last
    // stored.
    if (!m_objects.channels().update(this, r)) {
        setStatus(QString());
        error(QStringLiteral("İşlem başarısız."), nullptr);
        return false;
    }
    *m_record = r;
    setStatus(t8(linetext::kSaved));
    return true;
}

// The bar is null for the mic, so its voltage reports are ignored. Values are clamped to the bar's
// range: 75 shows 60, -3 shows 0, and the panel shows the clamped number.
void TFrameChannelSetting::setLineVoltage(int level) {
    if (!m_progressBarLA) return;
    m_progressBarLA->setValue(std::clamp(level, m_progressBarLA->minimum(), m_progressBarLA->maximum()));
    m_pnlLABarPosition->setNum(m_progressBarLA->value());
}

// Clamped the same way to 0..100.
void TFrameChannelSetting::setVoiceLevel(int level) {
    m_progressBarVA->setValue(std::clamp(level, m_progressBarVA->minimum(), m_progressBarVA->maximum()));
    m_pnlVABarPosition->setNum(m_progressBarVA->value());
}

// 0 when the page has no voltage bar, as for the mic.
int TFrameChannelSetting::lineVoltageShown() const { return m_progressBarLA ? m_progressBarLA->value() : 0; }
int TFrameChannelSetting::voiceLevelShown() const { return m_progressBarVA->value(); }

}  // namespace kovan::client
