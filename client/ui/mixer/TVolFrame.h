#pragma once
// The player's volume control: a slider and a mute button bound to the PC's sound mixer. A right click
// on the slider offers the sound devices (when there are two or more) and the lines of the selected
// device's playback output. Without a mixer both controls are disabled and their tooltip says why.
//
// Threads: GUI thread.

#include <QWidget>

#include <memory>

#include "client/ui/mixer/TMixer.h"

class QMenu;
class QSlider;
class QToolButton;

namespace kovan::client {



class TVolFrame : public QWidget {
    Q_OBJECT
public:
    // Uses the given mixer, or the PC's ALSA mixer when none is given.
    explicit TVolFrame(QWidget* parent = nullptr, std::unique_ptr<TMixer> mixer = {});
    ~TVolFrame() override;

    void initialise();
    void selectDevice(int index);
    void bindConnection(int connection);

    QSlider* volumeBar() const { return m_tbVolumeBar; }
    QToolButton* muteButton() const { return m_mute; }
    QMenu* popupMenu() const { return m_popup; }
    QMenu* deviceMenu() const { return m_deviceMenu; }
    QMenu* connectionMenu() const { return m_connectionMenu; }
    TMixer* mixer() const { return m_mixer.get(); }
    int boundConnection() const { return m_connection; }

private:
    void tbVolumeBarChange(int position);
    void MuteClick(bool checked);
    void controlChanged(int control);
    void showUnavailable();

    std::unique_ptr<TMixer> m_mixer;
    QToolButton* m_mute = nullptr;
    QSlider* m_tbVolumeBar = nullptr;
    QMenu* m_popup = nullptr;
    QMenu* m_deviceMenu = nullptr;      // only with two or more devices
    QMenu* m_connectionMenu = nullptr;  // created on the first device selection
    int m_connection = -1;
    int m_volumeControl = -1;
    int m_muteControl = -1;
    bool m_updating = false;  // the slider is being set from the mixer
};

}  // namespace kovan::client
