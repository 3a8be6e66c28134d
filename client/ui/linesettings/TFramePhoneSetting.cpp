/*
 * Extends the shared channel page for the telephone line (input 1) with the warning announcement,
 * the incoming-call pop-up mode and length, and the answering machine's ring count and message
 * length. The constructor appends these rows to the options column before FormShow adds the save
 * button. fillExtra, checkExtra and storeExtra plug them into the base class's load, validate and
 * save steps, and showLineStatus draws the live line-status picture on the current page.
 */
#include "client/ui/linesettings/TFramePhoneSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "client/ui/linesettings/Texts.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/settings/TKeyFilter.h"
#include "common/model/TChannelProperties.h"
#include "common/model/TGeneralParms.h"

namespace kovan::client {

namespace {
QString t8(const char* text) { return QString::fromUtf8(text); }
// Index of the auto-close entry in linetext::kPopupModes; only that mode uses a duration.
constexpr int kPopupModeAutoClose = 2;
// Stored when the duration text is not a number in 1..255.
constexpr int kDefaultPopupSeconds = 3;
constexpr int kMaxPopupSeconds = 255;  // the record keeps the seconds in one byte
}  // namespace

TFramePhoneSetting::TFramePhoneSetting(TGlobalObjects& objects, QWidget* parent)
    : TFrameChannelSetting(objects, 1, parent) {
    setObjectName(QStringLiteral("PhoneForm"));
    // The right-hand options column the base class created; the new controls share its parent.
    QWidget* host = m_cbAGC->parentWidget();
    m_cbWarning = new QCheckBox(t8(linetext::kWarning), host);
    m_cbWarning->setObjectName(QStringLiteral("cbWarning"));
    // Added here, after the base rows, so the warning and pop-up rows come before the button that
    // FormShow appends.
    m_optionsLayout->addWidget(m_cbWarning);

    auto* form = new QFormLayout;
    auto* popupRow = new QHBoxLayout;
    m_cmbShowPopUp = new QComboBox(host);
    m_cmbShowPopUp->setObjectName(QStringLiteral("cmbShowPopUp"));
    for (const char* mode : linetext::kPopupModes) m_cmbShowPopUp->addItem(t8(mode));
    m_edtPopupDur = new QLineEdit(host);
    m_edtPopupDur->setObjectName(QStringLiteral("edtPopupDur"));
    m_edtPopupDur->setMaxLength(3);
    m_edtPopupDur->setMaximumWidth(50);
    TKeyFilter::install(m_edtPopupDur, QStringLiteral("0123456789"));
    m_lblPopupUnit = new QLabel(t8(linetext::kSeconds), host);
    popupRow->addWidget(m_cmbShowPopUp);
    popupRow->addWidget(m_edtPopupDur);
    popupRow->addWidget(m_lblPopupUnit);
    popupRow->addStretch();
    form->addRow(t8(linetext::kShowPopup), popupRow);

    m_edtRingCount = new QSpinBox(host);
    m_edtRingCount->setObjectName(QStringLiteral("edtRingCount"));
    m_edtRingCount->setRange(2, 8);
    // The text field is read-only so the value changes by arrows only and always stays within
    // 2..8.
    m_edtRingCount->findChild<QLineEdit*>()->setReadOnly(true);  // arrows only
    form->addRow(t8(linetext::kRingCount), m_edtRingCount);
    m_edtTSDuration = new QSpinBox(host);
    m_edtTSDuration->setObjectName(QStringLiteral("edtTSDuration"));
    m_edtTSDuration->setRange(30, 120);
    // Stepping by 30 from 30, the arrows give 30, 60, 90 and 120 seconds.
    m_edtTSDuration->setSingleStep(30);
    m_edtTSDuration->setSuffix(QStringLiteral(" ") + t8(linetext::kSeconds));
    m_edtTSDuration->findChild<QLineEdit*>()->setReadOnly(true);
    form->addRow(t8(linetext::kTSDuration), m_edtTSDuration);
    m_optionsLayout->addLayout(form);

    connect(m_cbWarning, &QCheckBox::clicked, this, &TFramePhoneSetting::cbWarningClick);
    connect(m_cmbShowPopUp, &QComboBox::currentIndexChanged, this, &TFramePhoneSetting::popupModeChanged);
    // Hides the duration until auto-close is chosen; showLineStatus(0) draws the idle picture at
    // once because m_lastPicture starts at 100.
    popupModeChanged(0);
    showLineStatus(0);
}

void TFramePhoneSetting::popupModeChanged(int mode) {
    m_edtPopupDur->setVisible(mode == kPopupModeAutoClose);
    m_lblPopupUnit->setVisible(mode == kPopupModeAutoClose);
}

void TFramePhoneSetting::showLineStatus(int index) {
    // Skips redrawing when the same index is reported again. Any index other than 1 draws the idle
    // picture, but the index stored is the one passed.
    if (index == m_lastPicture) return;
    const QString name = index == 1 ? QStringLiteral(":/icons/line-active.svg") : QStringLiteral(":/icons/line-idle.svg");
    m_imgLineStatus->setPixmap(QIcon(name).pixmap(102, 102));
    m_imgLineStatus->setToolTip(index == 1 ? QStringLiteral("1") : QStringLiteral("0"));
    m_lastPicture = index;
}

// Wired to clicked, which only user clicks emit, so fillExtra's setChecked does not run this
// check. Ticking without a warning recording in the general parameters shows an error and unticks
// the box.
void TFramePhoneSetting::cbWarningClick() {
    if (m_cbWarning->isChecked() && m_objects.generalParms().WARNINGFILE.empty()) {
        error(t8(linetext::kNoWarningFile), nullptr);
        m_cbWarning->setChecked(false);
    }
}

void TFramePhoneSetting::fillExtra(const TChannelProperties& r) {
    m_cbWarning->setChecked(r.WARNING != 0);
    const int mode = r.SHOW_POPUP;
    // A stored mode outside 0..2 shows as the first entry.
    m_cmbShowPopUp->setCurrentIndex(mode >= 0 && mode <= 2 ? mode : 0);
    // Called directly because setCurrentIndex emits currentIndexChanged only when the index
    // changes.
    popupModeChanged(m_cmbShowPopUp->currentIndex());
    m_edtPopupDur->setText(QString::number(r.POPUP_DURATION.load()));
    // QSpinBox clamps stored values outside its range, so a TRCOUNT of 0 shows as 2.
    m_edtRingCount->setValue(r.TRCOUNT);
    m_edtTSDuration->setValue(r.TS_DURATION);
}

bool TFramePhoneSetting::checkExtra() {
    // A warning announcement cannot be combined with the manual method.
    if (methodPage() == TChannelProperties::rtManual && m_cbWarning->isChecked()) {
        error(t8(linetext::kManualWarning), nullptr);
        return false;
    }
    // The duration is checked only in auto-close mode, where it must be 1..255.
    if (m_cmbShowPopUp->currentIndex() == kPopupModeAutoClose) {
        bool ok = false;
        const int seconds = m_edtPopupDur->text().trimmed().toInt(&ok);
        if (!ok || seconds <= 0 || seconds > kMaxPopupSeconds) {
            error(t8(linetext::kBadPopup), m_edtPopupDur);
            return false;
        }
    }
    return true;
}

void TFramePhoneSetting::storeExtra(TChannelProperties& r) {
    r.WARNING = m_cbWarning->isChecked() ? 1 : 0;
    r.SHOW_POPUP = static_cast<uint8_t>(m_cmbShowPopUp->currentIndex());
    bool ok = false;
    const int seconds = m_edtPopupDur->text().trimmed().toInt(&ok);
    // Example: "0", an empty text or "300" store 3; outside auto-close mode the field is never
    // validated, so this fallback keeps the byte in range.
    r.POPUP_DURATION = static_cast<uint8_t>(ok && seconds > 0 && seconds <= kMaxPopupSeconds ? seconds : kDefaultPopupSeconds);
    r.TRCOUNT = static_cast<uint8_t>(m_edtRingCount->value());
    r.TS_DURATION = static_cast<uint8_t>(m_edtTSDuration->value());
}

}  // namespace kovan::client
