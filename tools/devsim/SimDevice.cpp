/*
 * Drives one simulated device from SimServer's loop: advance keeps the clock, runs due script
 * events through runDueEvents and apply, and has makeFrame fill both inputs and build frames into
 * m_out, which sendOutput pushes without blocking. onReadable feeds the service's bytes to the
 * command parser and handle reacts to each command. attach and detach open and close the stream,
 * detach also restarting idle timing.
 */
#include "tools/devsim/SimDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace kovan::devsim {
namespace {

// 16 / 22050 s, about 0.726 ms per frame.
constexpr double kFramePeriod = 1.0 / SimDevice::kFrameRate;
// While no stream is open, wall-clock event times are checked at least this often.
constexpr int kIdleWaitMaxMs = 50;

}  // namespace

// The script is kept by reference, so it must outlive every device built on it.
SimDevice::SimDevice(int number, std::string ftdiSerial, const std::array<std::uint8_t, 3>& deviceSerial,
                     const Script& script, bool fast, CommandHandler onCommand)
    : m_number(number),
      m_ftdiSerial(std::move(ftdiSerial)),
      m_script(script),
      m_fast(fast),
      m_onCommand(std::move(onCommand)),
      m_builder(deviceSerial) {}

SimDevice::~SimDevice() { detach(); }

// Example: 2 s detached plus 22050 streamed frames gives 2 + 22050 × 16 / 22050 = 18 s.
double SimDevice::clock() const { return m_idleSeconds + static_cast<double>(m_clockFrames) * kFramePeriod; }

void SimDevice::attach(int fd, std::span<const std::uint8_t> early, Clock::time_point now) {
    detach();
    // Only the first attach starts the clock; later ones find m_lastWall already set by detach.
    if (!m_started) {
        m_started = true;
        m_lastWall = now;
    }
    m_fd = fd;
    // Each connection counts its own frames against m_streamStart, with empty output and a fresh
    // parser.
    m_streamStart = now;
    m_streamFrames = 0;
    m_out.clear();
    m_outPos = 0;
    m_parser.reset();
    m_lastInput = now;
    // Bytes that came with the open request are handled now, or those commands would be lost.
    if (!early.empty()) {
        std::vector<DeviceCommand> commands;
        m_parser.feed(early, commands);
        handle(commands);
    }
}

void SimDevice::detach() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        // Idle time is measured from the close.
        m_lastWall = Clock::now();
    }
    m_out.clear();
    m_outPos = 0;
}

short SimDevice::wantedEvents() const {
    if (m_fd < 0) {
        return 0;
    }
    return static_cast<short>(POLLIN | (m_outPos < m_out.size() ? POLLOUT : 0));
}

void SimDevice::apply(const ScriptEvent& event) {
    switch (event.verb) {
    case ScriptVerb::Ring: m_signals.ringing = event.active; break;
    case ScriptVerb::Hook:
        m_signals.offHook = event.active;
        m_signals.voltageOverride.reset();
        break;
    case ScriptVerb::LineCut: m_signals.lineCut = event.active; break;
    case ScriptVerb::Voltage: m_signals.voltageOverride = static_cast<std::uint8_t>(event.value); break;
    case ScriptVerb::CidFsk:
    case ScriptVerb::CidDtmf: m_line.overlay(event.samples); break;
    case ScriptVerb::Chars:
        for (const char c : event.text) {
            m_signals.pendingChars.push_back(static_cast<std::uint8_t>(c));
        }
        break;
    case ScriptVerb::Audio: {
        InputAudio& input = event.value == 2 ? m_mic : m_line;
        switch (event.audio) {
        case AudioKind::Silence: input.setSilence(); break;
        case AudioKind::Tone: input.setTone(event.frequency, event.level); break;
        case AudioKind::Noise: input.setNoise(event.level); break;
        case AudioKind::File: input.play(event.samples); break;
        }
        break;
    }
    case ScriptVerb::MicButton: m_signals.micButton = event.active; break;
    case ScriptVerb::TamButton: m_signals.tamButton = event.active; break;
    case ScriptVerb::GreetingRequest: m_signals.greetingSuperframes = kGreetingSuperframes; break;
    case ScriptVerb::Unplug:
        m_listed = false;
        detach();
        break;
    // Replug only relists the device; streaming resumes only when the service opens it again.
    case ScriptVerb::Replug: m_listed = true; break;
    case ScriptVerb::End:
        // Done: the device leaves, as if unplugged, while the others finish their scripts.
        m_endReached = true;
        m_listed = false;
        detach();
        break;
    }
}

void SimDevice::runDueEvents() {
    const std::vector<ScriptEvent>& events = m_script.events;
    if (!m_started || events.empty() || m_endReached) {
        return;
    }
    const double now = clock();
    while (!m_endReached) {
        if (m_nextEvent >= events.size()) {
            if (m_script.loopSeconds <= 0) {
                return;
            }
            // Wrapping adds loopSeconds to the base: with loopSeconds 30 an event at 5 s fires at
            // 5, 35 and 65 s.
            m_nextEvent = 0;
            m_loopBase += m_script.loopSeconds;
        }
        const ScriptEvent& event = events[m_nextEvent];
        if (m_loopBase + event.seconds > now) {
            return;
        }
        ++m_nextEvent;
        // Events for other devices are still passed over, so each device walks the whole list.
        if (event.device == 0 || event.device == m_number) {
            apply(event);
        }
    }
}

void SimDevice::makeFrame(bool keep) {
    // Events run first, so one due at this frame's time shapes this frame.
    runDueEvents();
    if (m_fd < 0) {
        return;  // the script just unplugged or ended the device
    }
    std::array<std::uint8_t, FrameBuilder::kSamplesPerInput> line{};
    std::array<std::uint8_t, FrameBuilder::kSamplesPerInput> mic{};
    m_line.fill(line);
    m_mic.fill(mic);
    std::array<std::uint8_t, FrameBuilder::kFrameSize> frame{};
    m_builder.build(m_signals, line, mic, frame);
    // An unkept frame is still built and counted, so audio, slot numbering and pending characters
    // move on as if it were sent.
    if (keep) {
        m_out.insert(m_out.end(), frame.begin(), frame.end());
    }
    ++m_clockFrames;
    ++m_streamFrames;
}

void SimDevice::sendOutput() {
    while (m_fd >= 0 && m_outPos < m_out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a zero return or any
        // other error is taken as the close.
        const ssize_t n = ::send(m_fd, m_out.data() + m_outPos, m_out.size() - m_outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outPos += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            detach();  // the service closed the device
            return;
        }
    }
    if (m_outPos == m_out.size()) {
        m_out.clear();
        m_outPos = 0;
    } else if (m_outPos > kMaxBacklog) {
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_outPos));
        m_outPos = 0;
    }
}

void SimDevice::onWritable() { sendOutput(); }

void SimDevice::onReadable(Clock::time_point now) {
    std::uint8_t buffer[4096];
    std::vector<DeviceCommand> commands;
    while (m_fd >= 0) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            m_lastInput = now;
            m_parser.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), commands);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // On end of stream or error, a partly received command is flushed and handled before the
        // close.
        m_parser.flush(commands);
        handle(commands);
        commands.clear();
        detach();  // the service closed the device
        return;
    }
    handle(commands);
}

void SimDevice::handle(const std::vector<DeviceCommand>& commands) {
    for (const DeviceCommand& command : commands) {
        if (command.kind == DeviceCommand::Kind::Digits) {
            // A Digits command starts the dial confirmation that slot 31 counts down.
            m_signals.dialConfirmSuperframes = kDialConfirmSuperframes;
        }
        if (m_onCommand) {
            m_onCommand(clock(), command);
        }
    }
}

int SimDevice::advance(Clock::time_point now) {
    // -1: the device has not been opened yet or has ended, so it needs no timed call.
    if (!m_started || m_endReached) {
        return -1;
    }
    if (m_fd < 0) {
        m_idleSeconds += std::chrono::duration<double>(now - m_lastWall).count();
        m_lastWall = now;
        runDueEvents();
        return kIdleWaitMaxMs;
    }
    m_lastWall = now;
    // A voice command that has had no bytes for kVoiceIdle is ended by flushing.
    if (m_parser.voiceInProgress() && now - m_lastInput > kVoiceIdle) {
        std::vector<DeviceCommand> commands;
        m_parser.flush(commands);
        handle(commands);
    }
    if (m_fast) {
        // Tops up to kFastChunk unsent bytes, about 455 frames of 36 bytes.
        while (m_fd >= 0 && m_out.size() - m_outPos < kFastChunk) {
            makeFrame(true);
        }
        sendOutput();
        if (m_fd < 0) {
            return 0;  // from now on the wall clock runs the device
        }
        // More frames as soon as the socket took these; otherwise wait for it to drain.
        return m_outPos == m_out.size() ? 0 : -1;
    }
    // Frames leave in batches, as a USB device's bulk transfers bring them: a batch is made and sent once
    // kBatchFrames are due, so neither side wakes once per frame.
    const double elapsed = std::chrono::duration<double>(now - m_streamStart).count();
    const auto due = static_cast<std::uint64_t>(elapsed * kFrameRate);
    // Example: at 16 ms, 0.016 × 1378.125 gives 22 due, so the first batch of 22 frames is made.
    if (due >= m_streamFrames + kBatchFrames) {
        while (m_fd >= 0 && m_streamFrames < due) {
            // Frames beyond kMaxBacklog unsent bytes are made but dropped, keeping the clock on
            // real time.
            makeFrame(m_out.size() - m_outPos < kMaxBacklog);
        }
    }
    sendOutput();
    if (m_fd < 0) {
        return 0;
    }
    const double nextBatch = static_cast<double>(m_streamFrames + kBatchFrames) * kFramePeriod;
    const int waitMs = static_cast<int>(std::ceil((nextBatch - elapsed) * 1000.0));
    // Example: after 22 frames at 16 ms the next batch is due at 44 × 0.726 ms ≈ 31.9 ms, a 16 ms
    // wait; the 1 ms floor avoids a zero-wait spin.
    return std::max(waitMs, 1);
}

}  // namespace kovan::devsim
