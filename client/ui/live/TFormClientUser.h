#pragma once
// The live line view on the watch page, and the holder of the connection: it owns the TClientUser and the
// per-connection TGlobalObjects, logs in, dispatches the service's change notifications, line states and
// commands, and shows what happens on the telephone line (first panel) and the microphone (second panel):
// number, name, times, direction, call mark, listening in, answering machine and manual recording, and
// the incoming-call pop-up. GUI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/rChannelState.h"

class QLabel;
class QTimer;
class QToolButton;

namespace kovan {
class TChannelProperties;
class TAbstractList;
}  // namespace kovan

namespace kovan::client {

class TClientUser;
class TGlobalObjects;
class TFormMain;
class TFormNewPBEntry;
class TPopupNotifier;
class ClickableLabel;

class TFormClientUser : public QWidget {
    Q_OBJECT
public:
    // Picture indexes of the 24x24 image list.
    enum Image { imgIncoming = 0, imgOutgoing, imgMicrophone, imgListenOn, imgListenOff, imgMarked, imgNotMarked,
                 imgAnsweringMachine, kImageCount };

    TFormClientUser(TFormMain& main, QWidget* parent = nullptr);
    ~TFormClientUser() override;

    TClientUser& clientUser() const { return *m_user; }
    TGlobalObjects* objects() const { return m_objects; }
    bool tearingDown() const { return m_tearingDown; }

    // Connect and log in with the address and password; returns the outcome given to the main window.
    void connectAndLogin(const QString& address, const QString& password);
    void disconnectClient();

    // The number text rule: what the number label shows for a number text.
    static QString numberShown(const QString& numberText);
    // The pop-up note: at most 25 characters, then "...".
    static QString popupNote(const QString& note);

    // Per panel (0 line, 1 microphone), for the main window, tests and screenshots.
    QString digitsText(int panel) const;
    QString nameText(int panel) const;
    QString startTimeText(int panel) const;
    QString durationText(int panel) const;
    int directionImage(int panel) const;  // -1 when empty
    int flagImage(int panel) const;
    int volumeTag(int panel) const;       // 0 when empty, 3 listening, 4 available
    bool answeringMachineDown() const;
    bool manualRecordDown(int panel) const;
    QToolButton* answeringMachineButton() const { return m_btnTS1; }
    QToolButton* manualRecordButton(int panel) const { return panel == 0 ? m_btnMic1 : m_btnMic2; }
    // Enables the answering-machine and manual-record buttons (device information, whole-list pushes).
    void enableDeviceButtons(bool on);

    // User actions, as the clicks run them.
    void btnTS1Click(QToolButton* button);
    void imgFlagClick(int panel);
    void volumeClick(int panel);
    void nameDblClick(int panel);
    // One line state from the service; a state for a line not in the live list is ignored.
    void applyLineState(const rChannelState& state);
    // Opens the phone-book entry of a name (double-click on a name, the pop-up's link).
    void openPhoneBookEntry(const QString& name);

    TPopupNotifier& popups() const { return *m_popups; }
    int openEntryWindows() const { return static_cast<int>(m_entryWindows.size()); }
    QTimer* timeUpdater() const { return m_timeUpdater; }
    QTimer* timerEndManRec() const { return m_timerEndManRec; }

signals:
    // Every line state applied to the view.
    void lineStateApplied(int channelId);

private:
    struct Panel {
        QLabel* digits = nullptr;
        ClickableLabel* name = nullptr;
        QLabel* startTime = nullptr;
        QLabel* duration = nullptr;
        ClickableLabel* direction = nullptr;
        ClickableLabel* flag = nullptr;
        ClickableLabel* volume = nullptr;
        int directionImage = -1;
        int flagImage = -1;
        int volumeTag = 0;
        double localStart = 0.0;  // OLE date of the start on this machine's clock
    };

    QWidget* buildPanel(int index, const QString& pictureName, const QString& pictureIcon);
    void createObjects();
    void releaseObjects();
    void onChangeNotification(int kind, const QString& text, int operation);
    void onCommand(int code, const QString& param1, const QString& param2);
    void onDisconnected();
    void onListChange(const void* originator, int kind, const std::string& text, int operation);
    void onObserverCount(TAbstractList& list, int kind, int added, int count);
    void timeUpdaterTimer();
    void timerEndManRecTimer();
    void onPlaybackEnd(std::int32_t channelId);
    void resetDisplay();
    void clearPanel(int panel);
    void setImage(ClickableLabel* label, int image);
    void setVolume(int panel, int tag);
    void showIncomingPopup(const TChannelProperties& item, const rChannelState& state, const QString& number);
    void closeWindows();
    TChannelProperties* liveItem(int index) const;
    void storeChannel(TChannelProperties& item);

    TFormMain& m_main;
    std::unique_ptr<TClientUser> m_user;
    QPointer<TGlobalObjects> m_objects;
    std::vector<QPointer<TGlobalObjects>> m_retired;  // released, waiting for their deleteLater
    // Where the loggers' threads hand their lines; cleared (under its lock) when the view goes.
    struct LogRelay {
        std::mutex lock;
        TFormClientUser* view = nullptr;  // guarded by lock
    };
    std::shared_ptr<LogRelay> m_logRelay;
    bool m_tearingDown = false;
    bool m_autoListen = false;
    Panel m_panel[2];
    QToolButton* m_btnTS1 = nullptr;
    QToolButton* m_btnMic1 = nullptr;
    QToolButton* m_btnMic2 = nullptr;
    QTimer* m_timeUpdater = nullptr;
    QTimer* m_timerEndManRec = nullptr;
    TPopupNotifier* m_popups = nullptr;
    std::vector<QPointer<TFormNewPBEntry>> m_entryWindows;
    std::int32_t m_listeningChannel = -1;
};

}  // namespace kovan::client
