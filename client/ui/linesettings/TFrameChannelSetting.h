#pragma once
// What the line page and the microphone page share: the channel-settings record of one input (the first
// present record with that input number), how a recording starts with its trigger levels and live level
// bars, silence time, splitting and automatic gain. TFramePhoneSetting and TFrameMicSetting add their own
// controls. GUI thread only.

#include <QWidget>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace kovan {
class TChannelProperties;
}

namespace kovan::client {

class TGlobalObjects;

class TFrameChannelSetting : public QWidget {
    Q_OBJECT
public:
    ~TFrameChannelSetting() override;

    // Every showing of the page: reload the record (when the list is stale) and fill the controls.
    void FormShow();
    // "Güncelle": checks, then stores the record through the channel list (request 3). False when a check
    // failed (its message shown) or nothing could be stored.
    bool btnOKClick();
    bool hasRecord() const { return m_record != nullptr; }
    const TChannelProperties* record() const { return m_record.get(); }

    // The live bars: the voltage bar (line only) and the voice bar; each panel shows its bar's position.
    void setLineVoltage(int level);
    void setVoiceLevel(int level);
    int lineVoltageShown() const;
    int voiceLevelShown() const;

    // The method page shown (0 current, 1 voltage, 2 voice, 3 manual).
    int methodPage() const;
    void selectMethod(int method);

protected:
    TFrameChannelSetting(TGlobalObjects& objects, int channelNumber, QWidget* parent);

    // Subclasses fill and read their own controls.
    virtual void fillExtra(const TChannelProperties&) {}
    virtual bool checkExtra() { return true; }
    virtual void storeExtra(TChannelProperties&) {}
    // The radio button index of a stored method, and the method of a radio button.
    virtual int buttonOfMethod(int method) const = 0;
    virtual int methodOfButton(int button) const = 0;
    void error(const QString& text, QWidget* focus);
    void setStatus(const QString& text);

    TGlobalObjects& m_objects;
    const int m_channelNumber;
    std::unique_ptr<TChannelProperties> m_record;

    QGroupBox* m_rgRTMethod = nullptr;
    QButtonGroup* m_methodButtons = nullptr;
    QStackedWidget* m_pageCtrlRTMethod = nullptr;
    QWidget* m_tabs[4] = {};  // TabCurrent, TabVoltage, TabVoice, TabManual (some absent)
    QVBoxLayout* m_optionsLayout = nullptr;  // the right-hand column

    QLabel* m_imgLineStatus = nullptr;
    QSlider* m_tBarLA = nullptr;
    QProgressBar* m_progressBarLA = nullptr;
    QLabel* m_pnlTBarLAPos = nullptr;
    QLabel* m_pnlLABarPosition = nullptr;
    QSlider* m_tBarVA = nullptr;
    QProgressBar* m_progressBarVA = nullptr;
    QLabel* m_pnlTBarVAPos = nullptr;
    QLabel* m_pnlVABarPosition = nullptr;
    QLineEdit* m_edtIdleTime = nullptr;
    QCheckBox* m_cbMaxRec = nullptr;
    QSpinBox* m_sEdtMaxRec = nullptr;
    QCheckBox* m_cbAGC = nullptr;
    QPushButton* m_btnOK = nullptr;
    QLabel* m_lblStatus = nullptr;

private:
    void buildVoltagePage();
    void buildVoicePage();
    void methodClicked(int button);
    void maxRecToggled(bool on);
};

}  // namespace kovan::client
