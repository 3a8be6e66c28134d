#pragma once
// The telephone line's settings page: start method (current, voltage, voice, manual) with its trigger
// levels and the live line-status picture and level bars, silence time, splitting, automatic gain, the
// warning announcement, the answering machine's ring count and message length, and the incoming-call
// pop-up. GUI thread only.

#include "client/ui/linesettings/TFrameChannelSetting.h"

namespace kovan::client {

class TFramePhoneSetting : public TFrameChannelSetting {
    Q_OBJECT
public:
    TFramePhoneSetting(TGlobalObjects& objects, QWidget* parent = nullptr);

    // Draws the line-status picture of that index (0 idle, 1 current on the line) when it differs from the
    // last one drawn.
    void showLineStatus(int index);
    int lineStatusShown() const { return m_lastPicture; }

    void cbWarningClick();

protected:
    void fillExtra(const TChannelProperties& r) override;
    bool checkExtra() override;
    void storeExtra(TChannelProperties& r) override;
    int buttonOfMethod(int method) const override { return method >= 0 && method <= 3 ? method : 0; }
    int methodOfButton(int button) const override { return button; }

private:
    void popupModeChanged(int mode);

    int m_lastPicture = 100;  // nothing drawn yet: the first report always draws
    QCheckBox* m_cbWarning = nullptr;
    QComboBox* m_cmbShowPopUp = nullptr;
    QLineEdit* m_edtPopupDur = nullptr;
    QLabel* m_lblPopupUnit = nullptr;
    QSpinBox* m_edtRingCount = nullptr;
    QSpinBox* m_edtTSDuration = nullptr;
};

}  // namespace kovan::client
