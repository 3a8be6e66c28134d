/*
 * Serves simulated devices on a Unix socket from a single poll loop thread. prepare builds the
 * script's audio once, and the constructor creates the devices. start claims the socket path and
 * launches run. Each pass of run applies posted events, advances the devices, then polls the wake
 * eventfd, the listener, connections waiting for their request line and the streaming devices. A
 * connection sends one line: LIST is answered and closed, while a successful OPEN hands the
 * descriptor to a device. stop wakes and joins the loop, and shutDown releases the sockets, the
 * socket file and the log.
 */
#include "tools/devsim/SimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/CallerIdBurst.h"
#include "tools/devsim/ScriptParser.h"
#include "tools/devsim/Texts.h"

namespace kovan::devsim {
namespace {

// Bounds both each recv and the accepted length of a request line.
constexpr std::size_t kMaxRequest = 256;
// Connections accepted beyond this many waiting ones are closed at once.
constexpr std::size_t kMaxPending = 64;
constexpr std::chrono::seconds kRequestTimeout{2};
// While connections are waiting, poll wakes at least this often so their deadlines are checked.
constexpr int kPendingWaitMs = 100;

// MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE, and MSG_DONTWAIT keeps the loop thread
// from blocking.
void sendText(int fd, const std::string& text) {
    // Replies are a few hundred bytes at most and always fit the socket buffer.
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// High nibble first, lowercase: {0x0A, 0xFF} becomes "0aff".
std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

}  // namespace

// An invalid device serial falls back to three zero bytes, and the device count is clamped to
// 1..16. Devices are numbered from 1, while serialOf takes the 0-based index. The callback routes
// every device command to logCommand.
SimServer::SimServer(SimOptions options, Script script) : m_options(std::move(options)), m_script(std::move(script)) {
    const auto deviceSerial = FrameBuilder::parseDeviceSerial(m_options.deviceSerial).value_or(std::array<std::uint8_t, 3>{});
    const int count = std::clamp(m_options.devices, 1, SimOptions::kMaxDevices);
    for (int i = 0; i < count; ++i) {
        m_devices.push_back(std::make_unique<SimDevice>(
            i + 1, SimOptions::serialOf(m_options.serial, i), deviceSerial, m_script, m_options.fast,
            [this](double seconds, const DeviceCommand& command) { logCommand(seconds, command); }));
    }
}

// stop joins the loop before the eventfd it polls is closed.
SimServer::~SimServer() {
    stop();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

// Identical sources share one buffer through made. "file:" plus the path keys a WAVE file;
// "dtmf:", "bell:" or "fsk:" plus the digits, and ":" plus the level when one is set, keys a
// burst. A burst with a level and one without therefore get separate buffers.
bool SimServer::prepare(Script& script, std::string& error) {
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> made;
    for (ScriptEvent& event : script.events) {
        std::string key;
        if (event.verb == ScriptVerb::Audio && event.audio == AudioKind::File) {
            key = "file:" + event.text;
        } else if (event.verb == ScriptVerb::CidFsk || event.verb == ScriptVerb::CidDtmf) {
            key = (event.verb == ScriptVerb::CidDtmf ? "dtmf:" : event.bell ? "bell:" : "fsk:") + event.text +
                  (event.levelSet ? ":" + std::to_string(event.level) : std::string());
        } else {
            continue;
        }
        if (const auto it = made.find(key); it != made.end()) {
            event.samples = it->second;
            continue;
        }
        std::optional<std::vector<std::uint8_t>> samples;
        std::string reason;
        if (event.verb == ScriptVerb::Audio) {
            samples = AudioConvert::loadWave(event.text, reason);
            if (!samples) {
                // The error names the script line of the first event that could not be built, and
                // nothing further is prepared.
                error = ScriptParser::describe({event.line, texts::kCannotReadWave + event.text + ": " + reason});
                return false;
            }
        } else {
            // Same choice as the key prefix above, so a cached buffer always matches its kind.
            const CallerIdBurst::Kind kind = event.verb == ScriptVerb::CidDtmf ? CallerIdBurst::Kind::Dtmf
                                             : event.bell                       ? CallerIdBurst::Kind::Bell
                                                                                : CallerIdBurst::Kind::Fsk;
            // Without --level the burst is built with nullopt.
            samples = CallerIdBurst::make(kind, event.text,
                                          event.levelSet ? std::optional<double>(event.level) : std::nullopt);
            if (!samples) {
                error = ScriptParser::describe({event.line, texts::kCannotMakeCallerId + event.text});
                return false;
            }
        }
        event.samples = std::make_shared<const std::vector<std::uint8_t>>(std::move(*samples));
        made.emplace(key, event.samples);
    }
    return true;
}

// ended() is also true after a stop() without a start, so a stopped server cannot be started
// again.
bool SimServer::start(std::string& error) {
    if (m_thread.joinable() || ended()) {
        error = texts::kAlreadyStarted;
        return false;
    }
    sockaddr_un addr{};
    // sun_path must also hold the terminating NUL, hence >=.
    if (m_options.socketPath.size() >= sizeof(addr.sun_path)) {
        error = texts::kSocketTooLong + m_options.socketPath;
        return false;
    }
    if (!m_options.logCommandsPath.empty()) {
        m_log = std::fopen(m_options.logCommandsPath.c_str(), "w");
        if (m_log == nullptr) {
            error = texts::kCannotOpenLog + m_options.logCommandsPath + ": " + std::strerror(errno);
            return false;
        }
    }
    // A failure here is reported together with the listen errors below.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // info is zeroed, so a missing path leaves st_mode 0 and the socket probe below is skipped.
    struct stat info {};
    // lstat does not follow a symlink, so a link at the path counts as not a socket.
    if (::lstat(m_options.socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = texts::kNotASocket + m_options.socketPath;
            // shutDown closes the log opened above; m_listenFd is still -1, so the path is left
            // alone.
            shutDown();
            return false;
        }
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_options.socketPath.c_str(), m_options.socketPath.size() + 1);
    if (S_ISSOCK(info.st_mode)) {
        // A socket nobody answers on was left behind by an earlier run; a live one is not ours.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live) {
            error = texts::kSocketInUse + m_options.socketPath;
            shutDown();
            return false;
        }
        ::unlink(m_options.socketPath.c_str());
    }
    // Non-blocking, so the accept4 loop in acceptAll ends on EAGAIN instead of blocking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    if (m_wakeFd < 0 || !bound || ::listen(fd, 64) != 0) {
        // errno comes from whichever of eventfd, socket, bind or listen failed last.
        error = texts::kCannotListen + m_options.socketPath + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        // bind created the socket file, so it is removed when listen fails.
        if (bound) {
            ::unlink(m_options.socketPath.c_str());
        }
        shutDown();
        return false;
    }
    m_listenFd = fd;  // from here on shutDown() removes the socket file
    // The thread starts only after every resource it uses is set up.
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

// The eventfd write wakes a poll that may be waiting with no timeout. A second call finds the
// thread not joinable and only marks the end again.
void SimServer::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const std::uint64_t one = 1;
        // An eventfd write fails only when its counter is full: the thread has a wake-up pending then.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
        m_thread.join();
    }
    markEnded();
}

bool SimServer::ended() const {
    std::lock_guard guard(m_endLock);
    return m_ended;
}

// Returns false on timeout. The predicate also covers an end that came before the wait and any
// spurious wake-up.
bool SimServer::waitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_endLock);
    return m_endChanged.wait_for(guard, timeout, [this] { return m_ended; });
}

void SimServer::markEnded() {
    {
        std::lock_guard guard(m_endLock);
        m_ended = true;
    }
    m_endChanged.notify_all();
}

// Callable from any thread. Before start() nothing is written to the eventfd, and the event waits
// until the loop's first takePosted.
void SimServer::post(int device, ScriptEvent event) {
    {
        std::lock_guard guard(m_postLock);
        m_posted.emplace_back(device, std::move(event));
    }
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }
}

// The swap under the lock keeps posters from waiting on device work. Device 0 applies the event to
// all devices; a number that matches no device applies it to none.
void SimServer::takePosted() {
    std::vector<std::pair<int, ScriptEvent>> posted;
    {
        std::lock_guard guard(m_postLock);
        posted.swap(m_posted);
    }
    for (const auto& [device, event] : posted) {
        for (const auto& d : m_devices) {
            if (device == 0 || device == d->number()) {
                d->apply(event);
            }
        }
    }
}

// Lines look like "1.250 update 0aff", "1.250 voice 320" (byte count only) or "1.250 digits 123".
void SimServer::logCommand(double seconds, const DeviceCommand& command) {
    if (m_log == nullptr) {
        return;
    }
    switch (command.kind) {
    case DeviceCommand::Kind::Update:
        std::fprintf(m_log, "%.3f %s %s\n", seconds, texts::kLogUpdate, toHex(command.bytes).c_str());
        break;
    case DeviceCommand::Kind::Voice:
        std::fprintf(m_log, "%.3f %s %zu\n", seconds, texts::kLogVoice, command.bytes.size());
        break;
    case DeviceCommand::Kind::Digits:
        std::fprintf(m_log, "%.3f %s %s\n", seconds, texts::kLogDigits, command.digits.c_str());
        break;
    }
    // Tests and people read the log while the simulator runs.
    std::fflush(m_log);
}

// Each new connection gets now plus two seconds to send its request line.
void SimServer::acceptAll(SimDevice::Clock::time_point now) {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (m_pending.size() >= kMaxPending) {
            ::close(fd);
            continue;
        }
        m_pending.push_back(Pending{fd, {}, now + kRequestTimeout});
    }
}

// Reads until a newline arrives or more than kMaxRequest bytes have been gathered. Returning false
// keeps the connection pending with its partial line. recv returning 0 means the peer closed
// before asking.
bool SimServer::serveRequest(Pending& pending, SimDevice::Clock::time_point now) {
    char buffer[kMaxRequest];
    while (pending.request.find('\n') == std::string::npos && pending.request.size() <= kMaxRequest) {
        const ssize_t n = ::recv(pending.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            pending.request.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;  // the rest of the line is still on its way
        } else {
            ::close(pending.fd);  // gone before asking
            return true;
        }
    }
    const std::size_t end = pending.request.find('\n');
    // A line longer than kMaxRequest bytes is refused even when its newline arrived.
    if (end == std::string::npos || end > kMaxRequest) {
        sendText(pending.fd, texts::kReplyBadRequest);
        ::close(pending.fd);
        return true;
    }
    std::string line = pending.request.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Bytes the client sent after the request line are passed to the device, so early stream data
    // is not lost.
    const std::string_view rest = std::string_view(pending.request).substr(end + 1);
    if (!answer(pending.fd, line, rest, now)) {
        ::close(pending.fd);
    }
    return true;
}

// LIST replies with, for example, "DEVICE KV000001 USB <-> KOVAN\nEND\n" and closes. OPEN matches
// only listed devices and answers ERR BUSY while a device is streaming. OK is sent before attach,
// so it precedes any stream data.
bool SimServer::answer(int fd, const std::string& line, std::string_view rest, SimDevice::Clock::time_point now) {
    if (line == "LIST") {
        std::string reply;
        for (const auto& d : m_devices) {
            if (d->listed()) {
                reply += texts::kReplyDevice + d->ftdiSerial() + " " + texts::kDescription + "\n";
            }
        }
        reply += texts::kReplyEnd;
        sendText(fd, reply);
        return false;
    }
    constexpr std::string_view kOpen = "OPEN ";
    if (line.compare(0, kOpen.size(), kOpen) != 0) {
        sendText(fd, texts::kReplyBadRequest);
        return false;
    }
    const std::string serial = line.substr(kOpen.size());
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [&](const auto& d) { return d->listed() && d->ftdiSerial() == serial; });
    if (it == m_devices.end()) {
        sendText(fd, texts::kReplyNotFound);
        return false;
    }
    if ((*it)->streaming()) {
        sendText(fd, texts::kReplyBusy);
        return false;
    }
    sendText(fd, texts::kReplyOk);
    const auto* early = reinterpret_cast<const std::uint8_t*>(rest.data());
    (*it)->attach(fd, std::span<const std::uint8_t>(early, rest.size()), now);
    return true;
}

void SimServer::run(std::stop_token stop) {
    std::vector<pollfd> fds;
    std::vector<SimDevice*> polledDevices;
    while (!stop.stop_requested()) {
        auto now = SimDevice::Clock::now();
        takePosted();
        // -1 makes poll wait for an event. Each device returns a nonnegative number of
        // milliseconds when it has timed work, and the smallest wins.
        int wait = -1;
        // The simulation ends when every device's own script reached its end: devices opened later run
        // their scripts later, and must not lose the end of their calls to an earlier one.
        bool endReached = !m_devices.empty();
        for (const auto& d : m_devices) {
            const int w = d->advance(now);
            if (w >= 0) {
                wait = wait < 0 ? w : std::min(wait, w);
            }
            endReached = endReached && d->endReached();
        }
        if (endReached) {
            break;
        }
        if (!m_pending.empty()) {
            wait = wait < 0 ? kPendingWaitMs : std::min(wait, kPendingWaitMs);
        }

        fds.clear();
        polledDevices.clear();
        // Fixed layout: 0 is the wake fd, 1 the listener, then pending connections, then streaming
        // devices. The index arithmetic below relies on it.
        fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
        fds.push_back(pollfd{m_listenFd, POLLIN, 0});
        for (const Pending& p : m_pending) {
            fds.push_back(pollfd{p.fd, POLLIN, 0});
        }
        for (const auto& d : m_devices) {
            if (d->streaming()) {
                fds.push_back(pollfd{d->fd(), d->wantedEvents(), 0});
                polledDevices.push_back(d.get());
            }
        }
        // EINTR only ends this pass; any other poll error ends the loop.
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            break;
        }
        now = SimDevice::Clock::now();
        // Draining the counter stops the level-triggered eventfd from waking every later poll.
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof(count));
        }
        // Devices first: a request served below may attach a device whose fd was not polled.
        const std::size_t firstDevice = 2 + m_pending.size();
        for (std::size_t i = 0; i < polledDevices.size(); ++i) {
            const short revents = fds[firstDevice + i].revents;
            SimDevice* d = polledDevices[i];
            // Skips revents that belong to an older descriptor than the device now holds.
            if (d->fd() != fds[firstDevice + i].fd) {
                continue;
            }
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                d->onReadable(now);
            }
            // Rechecked because onReadable may have ended the stream.
            if ((revents & POLLOUT) != 0 && d->streaming()) {
                d->onWritable();
            }
        }
        std::vector<Pending> still;
        for (std::size_t i = 0; i < m_pending.size(); ++i) {
            Pending& p = m_pending[i];
            // A connection whose line is still incomplete is closed once its deadline passes.
            if ((fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && serveRequest(p, now)) {
                continue;
            }
            if (now >= p.deadline) {
                ::close(p.fd);
                continue;
            }
            still.push_back(std::move(p));
        }
        m_pending.swap(still);
        // Accepting last keeps the fds indices matching m_pending for this pass; new connections
        // are polled from the next pass on.
        if ((fds[1].revents & POLLIN) != 0) {
            acceptAll(now);
        }
    }
    // markEnded comes after shutDown, so a waiter wakes only when the socket file is already gone.
    shutDown();
    markEnded();
}

// Also used on start() failures. The descriptors and the log pointer are reset, so running it
// again closes nothing twice.
void SimServer::shutDown() {
    for (const Pending& p : m_pending) {
        ::close(p.fd);
    }
    m_pending.clear();
    for (const auto& d : m_devices) {
        d->detach();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(m_options.socketPath.c_str());
    }
    if (m_log != nullptr) {
        std::fclose(m_log);
        m_log = nullptr;
    }
}

}  // namespace kovan::devsim
