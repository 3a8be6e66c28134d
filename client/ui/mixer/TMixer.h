#pragma once
// What the volume control needs of the PC's sound mixer: devices, the playback destination line of the
// selected device and that line's source connections, each with an optional volume control (0..100)
// and mute control, and a notification when a control changes outside the program. Connection −1 is
// the destination line itself. Control identifiers are ≥ 0; absent controls are −1.
//
// Threads: GUI thread.

#include <QObject>
#include <QString>

namespace kovan::client {

class TMixer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TMixer() override;

    virtual int deviceCount() const = 0;
    virtual QString deviceName(int index) const = 0;
    // Opens the device; false when it cannot be opened (then no destination line).
    virtual bool selectDevice(int index) = 0;
    virtual bool hasDestination() const = 0;
    virtual QString destinationName() const = 0;
    virtual int connectionCount() const = 0;
    virtual QString connectionName(int connection) const = 0;
    virtual int volumeControl(int connection) const = 0;
    virtual int muteControl(int connection) const = 0;
    virtual int volume(int control) const = 0;
    virtual void setVolume(int control, int percent) = 0;
    virtual bool muted(int control) const = 0;
    virtual void setMuted(int control, bool muted) = 0;
    // Why there is no mixer to bind, for the control's tooltip; empty when there is one.
    virtual QString unavailableReason() const = 0;

signals:
    void controlChanged(int control);
};

}  // namespace kovan::client
