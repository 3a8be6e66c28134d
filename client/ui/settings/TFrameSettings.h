#pragma once
// The settings page: the service's general parameters (server name, shortest recording, announcement files
// with listening and deleting, dialling numbers, network access, automatic deletion, the data folder, the
// mail server and notification rules), the mail test, the password change of the logged-in user, and the
// "Telefon" and "Mikrofon" pages of the device inputs with their live level bars. GUI thread only.

#include <QString>
#include <QWidget>

#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace kovan::client {

class TFormMain;
class TGlobalObjects;
class TFramePhoneSetting;
class TFrameMicSetting;

class TFrameSettings : public QWidget {
    Q_OBJECT
public:
    enum Tab { TabGeneral = 0, TabPhone, TabMicrophone, TabMail };

    TFrameSettings(TFormMain& main, TGlobalObjects& objects, QWidget* parent = nullptr);
    ~TFrameSettings() override;

    void showFirstPage();
    void showPage(int tab);
    int currentPage() const;
    // Every visit of the page: the general parameters and announcement files from the service.
    void loadSettings();
    // The service's signal levels (five integers separated by chr(4)): the level bars of the shown pages.
    void levelsReceived(const QString& text);
    QString levels() const { return m_levels; }

    // "Güncelle" on either page. False when a check failed or the service refused (message shown).
    bool btnSaveClick();
    void testSMTPSettingClick();
    void btnChangePasswordClick();
    // Deleting the selected file of the answering-machine list (ts) or of the warning list.
    void deleteAnnouncement(bool ts);
    void playAnnouncement(bool ts, bool down);

    // The message of the service's answer to a save or data-folder move; empty for success.
    static QString setParmsFailure(const std::string& reply);

    TFramePhoneSetting* phoneFrame() const { return m_phone; }
    TFrameMicSetting* micFrame() const { return m_mic; }
    // Set after every mail test answer (the message shown).
    QString lastMailTestMessage() const { return m_lastMailTest; }

signals:
    void mailTestFinished(int code);
    // The busy window of a data-folder move is up and the request goes out.
    void dataFolderMoveStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildGeneralPage();
    QWidget* buildMailPage();
    void applyRuleCoupling(int changed);
    void updatePrefixVisibility();
    void autoDeleteToggled(bool on);
    void fillAnnouncements();
    void updateAnnouncementButtons();
    void tabPhoneShow();
    void tabMicrophoneShow();
    bool validate();
    bool save(const QString& requestedFolder);
    void messageBox(int iconKind, const QString& caption, const QString& text);
    void mailTestResult(int code);

    TFormMain& m_main;
    TGlobalObjects& m_objects;
    QString m_levels;
    QString m_lastMailTest;
    QString m_loadedDataFolder;
    bool m_waitingMailTest = false;

    QButtonGroup* m_tabButtons = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_tabPhone = nullptr;
    QWidget* m_tabMicrophone = nullptr;
    TFramePhoneSetting* m_phone = nullptr;
    TFrameMicSetting* m_mic = nullptr;

    QLineEdit* m_edtServerName = nullptr;
    QSpinBox* m_edtMinRecLen = nullptr;
    QComboBox* m_cbTSFile = nullptr;
    QComboBox* m_cbWarningFile = nullptr;
    QToolButton* m_btnPlayTS = nullptr;
    QToolButton* m_btnPlayWarning = nullptr;
    QToolButton* m_btnDelTS = nullptr;
    QToolButton* m_btnDelWarning = nullptr;
    QLineEdit* m_edtExtLine = nullptr;
    QLineEdit* m_edtSrvNo = nullptr;
    QLineEdit* m_edtPrefix = nullptr;
    QLabel* m_lblPrefix = nullptr;
    QCheckBox* m_cbListenLine = nullptr;
    QCheckBox* m_cbNetSupport = nullptr;
    QCheckBox* m_cbAutoDelete = nullptr;
    QSpinBox* m_edtFileKeepingDuration = nullptr;
    QLineEdit* m_edtDataFolder = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnChangePassword = nullptr;
    QLabel* m_lblStatus = nullptr;

    QLineEdit* m_edtNotifyTo = nullptr;
    QLineEdit* m_edtSMTPHost = nullptr;
    QLineEdit* m_edtSMTPPort = nullptr;
    QLineEdit* m_edtSMTPUser = nullptr;
    QLineEdit* m_edtSMTPPassword = nullptr;
    QCheckBox* m_cbSMTPAuthRequired = nullptr;
    QCheckBox* m_cbRule[7] = {};
    QLineEdit* m_edtEmailNumbers = nullptr;
    QPushButton* m_testSMTPSetting = nullptr;
    QPushButton* m_sBitBtn1 = nullptr;
};

}  // namespace kovan::client
