#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/devsim/CommandParser.h"
#include "tools/devsim/DeviceSignals.h"
#include "tools/devsim/FrameBuilder.h"
#include "tools/devsim/InputAudio.h"
#include "tools/devsim/ScriptEvent.h"

namespace kovan::devsim {

// One simulated recording device: its line and button state, the audio of its two inputs, its
// place in the script, and the stream connection the service opened on it (at most one).
//
// The device clock starts when the service first opens the device. While a stream is open it
// advances one frame period (16 / 22050 s) per frame made, so script events fall on exact frames
// and "--fast" runs the script as fast as the service reads; while no stream is open (unplugged,
// or closed by the service) it follows the wall clock.
//
// Used only on the simulator's loop thread (SimServer), which polls fd() and calls in.
class SimDevice {
public:
    using Clock = std::chrono::steady_clock;
    using CommandHandler = std::function<void(double seconds, const DeviceCommand& command)>;

    static constexpr double kFrameRate = 22050.0 / FrameBuilder::kSamplesPerInput;
    static constexpr int kDialConfirmSuperframes = 10;
    static constexpr int kGreetingSuperframes = 1;
    // Frames made while the service does not read are dropped past this backlog, as the
    // device's FIFO would drop them.
    static constexpr std::size_t kMaxBacklog = 64 * 1024;
    static constexpr std::size_t kFastChunk = 16 * 1024;
    // Frames per batch in real time (about 16 ms, a USB latency timer's default).
    static constexpr std::uint64_t kBatchFrames = 22;
    static constexpr std::chrono::milliseconds kVoiceIdle{50};

    // number is 1-based.
    SimDevice(int number, std::string ftdiSerial, const std::array<std::uint8_t, 3>& deviceSerial,
              const Script& script, bool fast, CommandHandler onCommand);
    ~SimDevice();

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    int number() const { return m_number; }
    const std::string& ftdiSerial() const { return m_ftdiSerial; }
    bool listed() const { return m_listed; }
    bool streaming() const { return m_fd >= 0; }
    bool endReached() const { return m_endReached; }
    double clock() const;
    const DeviceSignals& signals() const { return m_signals; }

    // Takes over a stream connection answered "OK"; early holds bytes that came behind the request.
    void attach(int fd, std::span<const std::uint8_t> early, Clock::time_point now);
    void detach();

    int fd() const { return m_fd; }
    short wantedEvents() const;
    void onReadable(Clock::time_point now);
    void onWritable();

    // Runs the clock and the script up to now, makes the frames due and sends what the socket
    // takes. Returns how long the loop may wait before calling again (ms; -1 = until an event).
    int advance(Clock::time_point now);

    // Applies one event now (the script's or one posted from outside).
    void apply(const ScriptEvent& event);

private:
    void runDueEvents();
    void makeFrame(bool keep);
    void sendOutput();
    void handle(const std::vector<DeviceCommand>& commands);

    const int m_number;
    const std::string m_ftdiSerial;
    const Script& m_script;
    const bool m_fast;
    const CommandHandler m_onCommand;

    DeviceSignals m_signals;
    FrameBuilder m_builder;
    InputAudio m_line;  // input 1
    InputAudio m_mic;   // input 2
    CommandParser m_parser;

    bool m_listed = true;
    bool m_endReached = false;

    // Clock: idle seconds plus frames made while streaming.
    bool m_started = false;
    double m_idleSeconds = 0;
    std::uint64_t m_clockFrames = 0;
    Clock::time_point m_lastWall;

    // Script position.
    std::size_t m_nextEvent = 0;
    double m_loopBase = 0;

    // Stream connection.
    int m_fd = -1;
    Clock::time_point m_streamStart;
    std::uint64_t m_streamFrames = 0;
    std::vector<std::uint8_t> m_out;  // frames not yet taken by the socket, from m_outPos on
    std::size_t m_outPos = 0;
    Clock::time_point m_lastInput;
};

}  // namespace kovan::devsim
