#pragma once
// What the main thread needs from the pieces that are built around it: the client server, the device
// readers, the channels, the recording file handler and the events thread. Each piece implements its
// interface; the main thread owns them, creates them in its start-up order through TServiceParts and frees
// them in its release order. A part that is not given is simply absent (no devices are read, no clients are
// served), and the main thread says so in the log at start-up.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/model/TChannelProperties.h"

namespace kovan {

class TMainThread;
class TFileHandler;
class TEventsThread;

// The client server (listener and its connections).
class IClientServer {
public:
    virtual ~IClientServer() = default;
    virtual void start() = 0;
    // Closes the server socket and every connection.
    virtual void deactivate() = 0;
    // List-change observer: a change of kind `kind` made by `originator` (excluded from the broadcast).
    virtual void broadcastChange(const void* originator, int kind, const std::string& text, int operation) = 0;
    // Sends a channel's live state to every logged-in connection (the sent-at time is set per send).
    virtual void pushLineState(const TChannelProperties& channel) = 0;
    // An unsolicited command to every logged-in connection (codes 97, 101, 220–223): code and text.
    virtual void sendToAll(int code, const std::string& text) = 0;
    // Level report (kind 4) and log line (kind 6).
    virtual void broadcastLevels(const std::string& text) = 0;
    virtual void broadcastLogLine(const std::string& line) = 0;
    // One line for the foreground status display: the client port's state; empty when there is nothing
    // to tell.
    virtual std::string listenStatus() const { return {}; }
};

// A channel as the main thread sees it.
class ILiveChannel {
public:
    virtual ~ILiveChannel() = default;
    virtual TChannelProperties& properties() = 0;
    virtual std::string name() const = 0;
};

// The device readers.
class IDeviceManager {
public:
    virtual ~IDeviceManager() = default;
    // Starts readers for newly listed devices, deletes ended ones.
    virtual void deviceCheck() = 0;
    virtual int deviceCount() const = 0;
    // Line current of the first reader (false without readers).
    virtual bool firstLineCurrent() const = 0;
    // The reader handled its channel removal message: let it go on.
    virtual void acknowledgeRemoval(void* reader) = 0;
    // Terminates every reader and waits for them, last to first.
    virtual void shutdown() = 0;
    // The attached devices as a list text of TZelDevice items (command 93).
    virtual std::string deviceListText() const { return {}; }
};

// Factories the program entry fills with the pieces it has.
struct TServiceParts {
    std::function<std::unique_ptr<IClientServer>(TMainThread&)> makeClientServer;
    std::function<std::unique_ptr<TFileHandler>(TMainThread&)> makeFileHandler;
    std::function<std::unique_ptr<TEventsThread>(TMainThread&)> makeEventsThread;
    std::function<std::unique_ptr<IDeviceManager>(TMainThread&)> makeDeviceManager;
};

// The four level texts and the highest sound level of the current 500 ms window, written by readers and
// channels, read by the level broadcast. Display values only: each is read and written whole.
struct TSharedLevels {
    std::atomic<int> line1Voltage{0};
    std::atomic<int> line1Level{0};
    std::atomic<int> line2Voltage{0};
    std::atomic<int> line2Level{0};
    std::atomic<int> highestLevel{0};

    void reset() {
        line1Voltage = line1Level = line2Voltage = line2Level = 0;
        highestLevel = 0;
    }
};

}  // namespace kovan
