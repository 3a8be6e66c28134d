#pragma once
// The client's single window: a page control with its tabs at the bottom whose pages are the client's
// screens. It owns the live view (which owns the connection and the per-connection objects), runs the
// connect/login/disconnect flow and its messages, creates the search, phone-book and settings screens on
// their first visit and frees them when the connection ends, and shows the device, versions and log on the
// help page. GUI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QPlainTextEdit;
class QToolButton;

namespace kovan::client {

class TClientUser;
class TGlobalObjects;
class TFormClientUser;
class TFrameSearch;
class TFramePB;
class TFrameSettings;

class TFormMain : public QWidget {
    Q_OBJECT
public:
    enum Page { TabConnect = 0, TabWatch, TabSearch, TabResult, TabPlayer, TabPB, TabSettings, TabHelp, kPageCount };
    enum class LoginOutcome { None, Success, InvalidPassword, NetworkRefused, ConnectionFailed };

    // The skins offered (the first is the default).
    static QStringList skinNames();

    // address: the text the address field starts with ("Localhost" when empty). autoConnect: try to
    // connect as soon as the window shows.
    explicit TFormMain(const QString& address = {}, bool autoConnect = true, QWidget* parent = nullptr);
    ~TFormMain() override;

    // Pages, by Page index. Each page has a QVBoxLayout without margins for the frame placed on it.
    QWidget* page(int index) const;
    QTabWidget* pageControl() const { return m_pages; }
    TGlobalObjects* objects() const;
    TClientUser* clientUser() const;
    TFormClientUser* liveView() const { return m_view; }

    bool isConnectedState() const { return m_connected; }
    // Operations the other screens ask; false/0 without a live connection.
    bool firstLineAvailable() const;
    bool answeringMachineOn() const;
    bool warningAnnouncementOn() const;
    bool firstLineActive() const;
    int deviceCount() const;
    // What a screen does after asking the service to dial: the live view comes to the front.
    void showWatchPage();
    // The last signal-levels text from the service.
    QString lastLevels() const { return m_lastLevels; }

    // The connect button (also Enter in the address or password field): connects or disconnects.
    void btnConnectClick();
    LoginOutcome lastOutcome() const { return m_lastOutcome; }

    // The user guide the help page's button opens (empty when none is installed).
    static QString manualPath();

    // Skins: the selected one is kept in QSettings("Kovan") Defaults/SelectedSkin.
    QString currentSkin() const { return m_skin; }
    void selectSkin(const QString& name);

    // Called by the live view.
    void loginResult(LoginOutcome outcome, const QString& clue, const QString& serverVersion);
    void setDisconnectedState();
    void levelsReceived(const QString& text);
    void appendLog(const QString& line);
    void startDevInfoTimer();
    QTimer* devInfoTimer() const { return m_timerDevInfo; }

signals:
    // After every login outcome and every return to the disconnected state.
    void connectionStateChanged(bool connected);
    // After the device rows of the help page were refreshed.
    void deviceInfoUpdated();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildConnectPage();
    void buildHelpPage();
    void setConnectedState();
    void setTabsVisible(bool all);
    void pageControlChange(int index);
    void timerDevInfoTimer();
    void freeFrames(bool now = false);
    void btnManualClick();
    void btnConWebPageClick();
    void fetchBanner();

    QTabWidget* m_pages = nullptr;
    QWidget* m_pageWidgets[kPageCount] = {};
    TFormClientUser* m_view = nullptr;
    QPointer<TFrameSearch> m_search;
    QPointer<TFramePB> m_pb;
    QPointer<TFrameSettings> m_settings;

    // Connect page.
    QLineEdit* m_edtAddress = nullptr;
    QLineEdit* m_edtPassword = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QLabel* m_lblErrMsg = nullptr;
    QLabel* m_imgClue = nullptr;

    // Help page.
    QLabel* m_imageBanner = nullptr;
    QStackedWidget* m_pageCtrlHelp = nullptr;
    QLabel* m_lblSerial = nullptr;
    QLabel* m_lblFirmware = nullptr;
    QLabel* m_lblVersiyon = nullptr;
    QLabel* m_lblSrvVersiyon = nullptr;
    QPlainTextEdit* m_logMemo = nullptr;

    QTimer* m_timerDevInfo = nullptr;
    QString m_initialAddress;
    bool m_autoConnect = true;
    bool m_shown = false;
    bool m_connected = false;
    LoginOutcome m_lastOutcome = LoginOutcome::None;
    QString m_lastLevels;
    QString m_skin;
    QString m_bannerLink;
};

}  // namespace kovan::client
