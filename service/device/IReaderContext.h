#pragma once
// What the stream decoder (TFrameProcessor) and the command step (TDeviceCommander) need from around
// them: the reader's channels, a few settings, the clients, the log, the clock and the device. TMainBuffer
// implements it on the service's objects; tests, the fuzz target and the benchmark implement it on
// stand-ins so that bytes can be fed without a thread, a bus or a database.
//
// Threads: every call comes from the reader thread.

#include <cstdint>
#include <span>
#include <string>

#include "common/model/TChannelProperties.h"
#include "service/device/DeviceBus.h"
#include "service/device/IDeviceChannel.h"

namespace kovan {

// Unsolicited commands sent to every client about a reader's changes.
inline constexpr int kNoticePlayToLineEnded = 101;  // cmdPlayToLine: playing a file to the line ended
inline constexpr int kNoticeLineCutChanged = 220;   // cmdLineCutChanged
inline constexpr int kNoticeChannelButton = 221;    // cmdChannelButton
inline constexpr int kNoticeWarningChanged = 222;   // cmdWarningChanged
inline constexpr int kNoticeManualRecEnded = 223;   // cmdManualRecEnded

class IReaderContext {
public:
    virtual ~IReaderContext() = default;

    // Creates or removes channels until `count` exist (index 0 is line 1, index 1 the microphone).
    virtual void setChannelCount(int count) = 0;
    // Null when there is no such channel.
    virtual IDeviceChannel* channelAt(int index) = 0;

    virtual int cidType() = 0;
    virtual bool listenLine() = 0;           // LISTEN_LINE
    virtual int minRecordLength() = 0;       // MIN_RECORD_LENGTH, seconds
    virtual std::string greetingFile() = 0;  // TSFILE
    virtual std::string warningFile() = 0;   // WARNINGFILE
    virtual std::string dataFolder() = 0;

    virtual void setLine1Voltage(int volts) = 0;
    virtual void notifyClients(int code, const std::string& text) = 0;
    // Stores the settings and tells the clients through the channel property list.
    virtual void saveProperties(TChannelProperties& props) = 0;
    virtual void logEvent(const std::string& text) = 0;
    virtual void logError(const std::string& text) = 0;
    virtual void logDebug(const std::string& text) = 0;
    // A monotonic millisecond count, never 0.
    virtual std::int64_t tickMs() = 0;
    virtual DeviceStatus writeDevice(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace kovan
