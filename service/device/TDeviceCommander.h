#pragma once
// The commands of one device reader: on every poll of its read loop one command step sends either one
// packet of the pending transfer (a voice file or a digits command) or, with nothing pending, a status
// update carrying the lines' settings. Also the dial confirmation (every status frame), the write
// accounting that stops commands after 100 failed writes in a row, and the requests of other threads.
//
// Threads: commandStep(), sendUpdate() and dialConfirmation() run on the reader thread.
// RequestDeviceAction(), RequestPlaybackStop() and setAction() come from connection and channel threads;
// m_requestLock makes them atomic with respect to a whole command step, so a request never replaces the text
// of a transfer that has just started. The flag accessors may be read from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "service/device/DeviceCommands.h"
#include "service/device/IReaderContext.h"
#include "service/device/TDeviceAction.h"
#include "service/device/TDeviceFlags.h"

namespace kovan {

class TDeviceCommander {
public:
    static constexpr int kWriteErrorCountdown = 100;
    // A dial round ends when more status frames than this were seen (51 frames, about 1.2 s).
    static constexpr int kDialRoundFrames = 50;
    static constexpr int kDialSends = 10;

    TDeviceCommander(IReaderContext& context, TDeviceFlags& flags);
    ~TDeviceCommander();
    TDeviceCommander(const TDeviceCommander&) = delete;
    TDeviceCommander& operator=(const TDeviceCommander&) = delete;

    // Reader thread. The poll runs a step only while this holds.
    bool commandsEnabled() const { return m_writeCountdown.load() > 0; }
    // One step: digits for action 3, a voice packet for 1, 2 and 4, an update otherwise. Nothing while the
    // reader has no channels.
    void commandStep();
    // Writes an update with the current settings now.
    void sendUpdate();
    // Every status frame, with its bit 5.
    void dialConfirmation(bool confirmed);

    // Any thread. False while a transfer runs; otherwise the text (digits or a file path) and the action
    // are stored for the next command step.
    bool RequestDeviceAction(const std::string& text, TDeviceAction action);
    // Ends a client's playback at the next command step.
    void RequestPlaybackStop();
    // The device's greeting request and line 1's warning announcement set the action directly.
    void setAction(TDeviceAction action);

    TDeviceAction action() const { return static_cast<TDeviceAction>(m_action.load()); }
    bool warningActive() const { return m_warningActive.load(); }
    bool sending() const { return m_sending.load(); }
    bool stopRequested() const { return m_stopRequested.load(); }
    int writeCountdown() const { return m_writeCountdown.load(); }
    bool dialWaiting() const { return m_dialWaiting.load(); }
    int dialRetries() const { return m_dialRetries.load(); }

private:
    // Callers hold m_requestLock.
    void sendDigits();
    void sendVoice();
    void openTransferFile(TDeviceAction action);
    std::string announcementPath(const std::string& name, const char* missingText);
    void finishTransfer(TDeviceAction action);
    void closeFile();
    void write(std::span<const std::uint8_t> bytes, const char* failureText);
    DeviceCommands::UpdateSettings currentSettings();

    IReaderContext& m_context;
    TDeviceFlags& m_flags;

    std::mutex m_requestLock;
    std::atomic<std::int32_t> m_action{daNone};  // written under m_requestLock
    std::string m_text;                          // guarded by m_requestLock: file path or digits
    std::atomic<bool> m_sending{false};          // written under m_requestLock
    std::atomic<bool> m_stopRequested{
        false};  // written under m_requestLock (or alone by RequestPlaybackStop)
    std::atomic<bool> m_warningActive{false};  // written under m_requestLock

    // Voice transfer; guarded by m_requestLock (used by the command step only).
    std::FILE* m_file = nullptr;
    std::string m_filePath;
    long long m_fileSize = 0;
    long long m_filePosition = 0;
    std::size_t m_bytesRead = 0;
    bool m_fileNotOpen = true;

    // Dialling; guarded by m_requestLock.
    std::atomic<bool> m_dialWaiting{false};
    bool m_dialConfirmed = false;
    int m_dialStatusCount = 0;
    std::atomic<int> m_dialRetries{0};

    std::atomic<int> m_writeCountdown{kWriteErrorCountdown};  // reader thread

    // Output buffers, reader thread only: one update, one voice packet and one digits command.
    std::array<std::uint8_t, DeviceCommands::kUpdateSize> m_update{};
    std::array<std::uint8_t, DeviceCommands::kVoicePacketSize> m_voice{};
    std::array<std::uint8_t, DeviceCommands::kMaxDigitsSize> m_digits{};
};

}  // namespace kovan
