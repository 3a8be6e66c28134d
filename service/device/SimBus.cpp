#include "service/device/SimBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kovan {
namespace {

using Clock = std::chrono::steady_clock;

// Listing runs every second on the main thread: never let a stuck simulator hold it long.
constexpr int kListTimeoutMs = 500;
constexpr int kOpenTimeoutMs = 2000;
constexpr std::size_t kMaxReplyLine = 512;
constexpr std::size_t kMaxListed = 256;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return r > 0;
    }
}

bool sendAll(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, remainingMs(deadline))) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Reads one line, taking the bytes in pieces of up to `piece`; what follows the line waits in `pending` for
// the next call. A reply that a device stream follows is read a byte at a time (piece 1), so that no stream
// byte behind it is taken; the listing, which carries nothing but lines, in larger pieces.
bool readLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline, std::size_t piece) {
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line.assign(pending, 0, end);
            pending.erase(0, end + 1);
            return line.size() <= kMaxReplyLine;
        }
        if (pending.size() > kMaxReplyLine) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, std::min(piece, sizeof buffer), MSG_DONTWAIT);
        if (n > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, remainingMs(deadline))) {
                return false;
            }
        } else {
            return false;  // closed or failed
        }
    }
}

}  // namespace

SimBus::Stream::~Stream() { ::close(fd); }

SimBus::SimBus(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

SimBus::~SimBus() = default;

int SimBus::connectSocket() const {
    sockaddr_un addr{};
    if (m_socketPath.empty() || m_socketPath.size() >= sizeof(addr.sun_path)) {
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // A Unix socket connects at once or not at all (absent file, nobody listening, full queue).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<SimBus::Listed> SimBus::fetchListing() const {
    std::vector<Listed> listing;
    const int fd = connectSocket();
    if (fd < 0) {
        return listing;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kListTimeoutMs);
    std::string line;
    std::string pending;
    if (sendAll(fd, "LIST\n", deadline)) {
        while (readLine(fd, pending, line, deadline, 4096)) {
            if (line == "END") {
                ::close(fd);
                return listing;
            }
            // "DEVICE <serial> <description>"
            constexpr std::string_view kTag = "DEVICE ";
            if (line.compare(0, kTag.size(), kTag) != 0) {
                continue;
            }
            const std::size_t serialEnd = line.find(' ', kTag.size());
            if (serialEnd == std::string::npos || serialEnd == kTag.size()) {
                continue;
            }
            if (listing.size() < kMaxListed) {
                listing.push_back(Listed{.description = line.substr(serialEnd + 1),
                                         .serial = line.substr(kTag.size(), serialEnd - kTag.size())});
            }
        }
    }
    // A listing cut short is not trusted: better no devices this second than a wrong index.
    ::close(fd);
    listing.clear();
    return listing;
}

DeviceStatus SimBus::deviceCount(std::uint32_t& count) {
    std::vector<Listed> fresh = fetchListing();
    std::lock_guard guard(m_listLock);
    m_listing = std::move(fresh);
    m_listed = true;
    count = static_cast<std::uint32_t>(m_listing.size());
    return DeviceStatus::Ok;
}

bool SimBus::listedAt(std::uint32_t index, Listed& out) {
    std::unique_lock guard(m_listLock);
    if (!m_listed) {
        guard.unlock();
        std::uint32_t ignored = 0;
        deviceCount(ignored);
        guard.lock();
    }
    if (index >= m_listing.size()) {
        return false;
    }
    out = m_listing[index];
    return true;
}

DeviceStatus SimBus::openBySerial(const std::string& serial, DeviceHandle& handle) {
    handle = kNoDevice;
    if (serial.empty() || serial.find_first_of(" \t\r\n") != std::string::npos) {
        return DeviceStatus::DeviceNotFound;
    }
    const int fd = connectSocket();
    if (fd < 0) {
        return DeviceStatus::DeviceNotFound;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
    std::string reply;
    std::string pending;  // stays empty: the reply is read a byte at a time
    if (!sendAll(fd, "OPEN " + serial + "\n", deadline) || !readLine(fd, pending, reply, deadline, 1)) {
        ::close(fd);
        return DeviceStatus::DeviceNotOpened;
    }
    if (reply != "OK") {
        ::close(fd);
        return reply == "ERR NOTFOUND" ? DeviceStatus::DeviceNotFound : DeviceStatus::DeviceNotOpened;
    }
    auto stream = std::make_shared<Stream>(fd);
    std::lock_guard guard(m_handlesLock);
    handle = m_nextHandle++;
    m_streams.emplace(handle, std::move(stream));
    return DeviceStatus::Ok;
}

std::shared_ptr<SimBus::Stream> SimBus::find(DeviceHandle handle) const {
    std::lock_guard guard(m_handlesLock);
    const auto it = m_streams.find(handle);
    return it == m_streams.end() ? nullptr : it->second;
}

DeviceStatus SimBus::setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) {
    const auto stream = find(handle);
    if (!stream) {
        return DeviceStatus::InvalidHandle;
    }
    stream->readTimeoutMs = readMs;
    stream->writeTimeoutMs = writeMs;
    return DeviceStatus::Ok;
}

DeviceStatus SimBus::setUsbParameters(DeviceHandle handle, std::uint32_t, std::uint32_t) {
    // A socket has no USB transfer sizes to set.
    return find(handle) ? DeviceStatus::Ok : DeviceStatus::InvalidHandle;
}

DeviceStatus SimBus::resetDevice(DeviceHandle handle) {
    return find(handle) ? DeviceStatus::Ok : DeviceStatus::InvalidHandle;
}

DeviceStatus SimBus::purge(DeviceHandle handle, std::uint32_t mask) {
    const auto stream = find(handle);
    if (!stream) {
        return DeviceStatus::InvalidHandle;
    }
    if ((mask & kPurgeRx) != 0) {
        // Drops what has arrived so far, as purging the chip's receive buffer does; stops at
        // the end of the waiting bytes, never waits for more.
        std::uint8_t sink[4096];
        for (;;) {
            const ssize_t n = ::recv(stream->fd, sink, sizeof(sink), MSG_DONTWAIT);
            if (n > 0) {
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
    }
    return DeviceStatus::Ok;
}

DeviceStatus SimBus::setEventNotification(DeviceHandle handle, std::uint32_t mask) {
    const auto stream = find(handle);
    if (!stream) {
        return DeviceStatus::InvalidHandle;
    }
    stream->eventMask = mask;
    return DeviceStatus::Ok;
}

bool SimBus::waitForData(DeviceHandle handle, std::uint32_t timeoutMs) {
    const auto stream = find(handle);
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, 60000));
    if (!stream || (stream->eventMask & kEventRxChar) == 0) {
        // Without notification there is nothing to wake on: the wait runs its full time.
        ::poll(nullptr, 0, timeout);
        return false;
    }
    // A closed stream is "readable" too, so the reader learns of an unplug at once.
    return waitFor(stream->fd, POLLIN, timeout);
}

bool SimBus::waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                          std::uint32_t timeoutMs) {
    const auto stream = find(handle);
    if (!stream || (stream->eventMask & kEventRxChar) == 0) {
        return waitForData(handle, timeoutMs);
    }
    const timespec pause{static_cast<time_t>(latencyMs / 1000), static_cast<long>(latencyMs % 1000) * 1000000L};
    int waiting = 0;
    if (stream->flowing) {
        // A device streams without pause: rather than waking for the first bytes of the next batch and
        // again when it is complete, sleep the latency once and take what came meanwhile.
        ::nanosleep(&pause, nullptr);
        if (::ioctl(stream->fd, FIONREAD, &waiting) != 0 || waiting > 0) return true;
        stream->flowing = false;  // it stopped: wait for bytes as below
    }
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, 60000));
    if (!waitFor(stream->fd, POLLIN, timeout)) {
        return false;
    }
    if (::ioctl(stream->fd, FIONREAD, &waiting) != 0 || waiting == 0) {
        return true;  // failed or closed: the next queue-status call says so
    }
    stream->flowing = true;
    if (static_cast<std::uint32_t>(waiting) < minBytes) {
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

DeviceStatus SimBus::queueStatus(DeviceHandle handle, std::uint32_t& count) {
    count = 0;
    const auto stream = find(handle);
    if (!stream) {
        return DeviceStatus::InvalidHandle;
    }
    int waiting = 0;
    if (::ioctl(stream->fd, FIONREAD, &waiting) != 0) {
        return DeviceStatus::IoError;
    }
    if (waiting > 0) {
        count = static_cast<std::uint32_t>(waiting);
        return DeviceStatus::Ok;
    }
    // Nothing waiting: tell a quiet stream from one the simulator has closed.
    std::uint8_t probe = 0;
    const ssize_t n = ::recv(stream->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        return DeviceStatus::IoError;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return DeviceStatus::IoError;
    }
    if (n > 0) {
        count = 1;  // a byte arrived between the two calls
    }
    return DeviceStatus::Ok;
}

DeviceStatus SimBus::read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) {
    received = 0;
    const auto stream = find(handle);
    if (!stream) {
        return DeviceStatus::InvalidHandle;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(stream->readTimeoutMs.load());
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::recv(stream->fd, buffer.data() + done, buffer.size() - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(stream->fd, POLLIN, remainingMs(deadline))) {
                continue;
            }
            break;  // read time-out: deliver what came
        }
        // Closed or failed: the bytes already taken are still delivered; the next call fails.
        if (done == 0) {
            return DeviceStatus::IoError;
        }
        break;
    }
    received = static_cast<std::uint32_t>(done);
    return DeviceStatus::Ok;
}

DeviceStatus SimBus::write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) {
    written = 0;
    const auto stream = find(handle);
    if (!stream) {
        return DeviceStatus::InvalidHandle;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(stream->writeTimeoutMs.load());
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(stream->fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(stream->fd, POLLOUT, remainingMs(deadline))) {
                continue;
            }
            break;  // write time-out: report what went
        }
        written = static_cast<std::uint32_t>(done);
        return DeviceStatus::IoError;
    }
    written = static_cast<std::uint32_t>(done);
    return DeviceStatus::Ok;
}

DeviceStatus SimBus::close(DeviceHandle handle) {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard guard(m_handlesLock);
        const auto it = m_streams.find(handle);
        if (it == m_streams.end()) {
            return DeviceStatus::InvalidHandle;
        }
        stream = std::move(it->second);
        m_streams.erase(it);
    }
    // The socket closes with the last holder, possibly a call still running on another thread.
    return DeviceStatus::Ok;
}

}  // namespace kovan
