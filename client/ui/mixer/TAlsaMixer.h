#pragma once
// The PC's sound mixer through ALSA's simple-mixer API. Devices are the sound cards that have playback
// controls; the destination line is the card's "Master" element, else "Headphone", else "Speaker", else
// its first element with a playback volume; the line's connections are the card's other playback
// elements (PCM, Front, ...). A volume control is an element's playback volume mapped to 0..100, a mute
// control its playback switch (switch off = muted). Changes made elsewhere (alsamixer, the desktop's
// volume applet) arrive through the mixer's poll descriptors and are reported as controlChanged.
//
// Threads: GUI thread.

#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "client/ui/mixer/TMixer.h"

struct _snd_mixer;
struct _snd_mixer_elem;

namespace kovan::client {

class TAlsaMixer : public TMixer {
    Q_OBJECT
public:
    explicit TAlsaMixer(QObject* parent = nullptr);
    ~TAlsaMixer() override;

    int deviceCount() const override { return static_cast<int>(m_cards.size()); }
    QString deviceName(int index) const override;
    bool selectDevice(int index) override;
    bool hasDestination() const override { return m_destination >= 0; }
    QString destinationName() const override;
    int connectionCount() const override { return static_cast<int>(m_connections.size()); }
    QString connectionName(int connection) const override;
    int volumeControl(int connection) const override;
    int muteControl(int connection) const override;
    int volume(int control) const override;
    void setVolume(int control, int percent) override;
    bool muted(int control) const override;
    void setMuted(int control, bool muted) override;
    QString unavailableReason() const override { return m_reason; }

private:
    struct Card {
        int number;     // ALSA card number (hw:N)
        QString name;   // long name shown in the menu
    };
    void listCards();
    void closeMixer();
    void handleEvents();
    _snd_mixer_elem* element(int control) const;
    int elementOf(int connection) const;  // index into m_elements, −1 when none
    static int elementChanged(_snd_mixer_elem* elem, unsigned int mask);

    std::vector<Card> m_cards;
    _snd_mixer* m_mixer = nullptr;
    std::vector<_snd_mixer_elem*> m_elements;  // playback elements of the open card
    int m_destination = -1;                   // index into m_elements
    std::vector<int> m_connections;           // indices into m_elements
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
    QString m_reason;
};

}  // namespace kovan::client
