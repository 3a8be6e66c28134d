/*
 * Opens a TCP connection to the service and queues every packet the connection thread delivers
 * until the program's thread asks for it. open resolves the host, tries each address with a
 * non-blocking connect under one shared deadline, then hands the socket to the TAbstractUser base
 * and starts it. handlePacket, on the connection thread, appends to m_packets under m_lock and
 * signals m_arrived. take, on the program's thread, scans that queue for a match and otherwise
 * sleeps in short steps. request and roundTrip are built from send plus takeRecord, and every wait
 * also ends when a stop signal is pending.
 */
#include "tools/kovanctl/CtlConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/kovanctl/Texts.h"

namespace kovan::ctl {
namespace {

// Longest single sleep in the connect poll and in take, so a pending stop signal or a passed
// deadline is noticed within about 100 ms.
constexpr auto kStep = std::chrono::milliseconds(100);

std::string describe(const std::string& host, int port) {
    // Any colon marks an IPv6 literal, which gets brackets: ("::1", 18000) gives "[::1]:18000" and
    // ("db", 80) gives "db:80".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// One address, non-blocking connect bounded by the deadline. Returns the fd (blocking again) or -1 with
// errno-like reason in `failure` (ETIMEDOUT when the deadline passed).
int connectOne(const addrinfo& ai, CtlConnection::Clock::time_point deadline, int& failure) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait can be bounded by
    // poll against the deadline.
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    // An immediate success skips the wait entirely.
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            failure = errno;
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - CtlConnection::Clock::now());
            // A stop request is reported as ETIMEDOUT as well, which makes open give up on the
            // remaining addresses instead of trying them.
            if (left.count() <= 0 || CtlConnection::stopRequested()) {
                failure = ETIMEDOUT;
                ::close(fd);
                return -1;
            }
            // Each poll waits for the smaller of the time left and kStep: 350 ms left gives 100,
            // 40 ms left gives 40. EINTR just loops and re-checks.
            const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kStep.count())));
            if (n > 0) break;
            if (n < 0 && errno != EINTR) {
                failure = errno;
                ::close(fd);
                return -1;
            }
        }
        // A writable socket only means the attempt finished; SO_ERROR tells whether it actually
        // connected or failed.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            failure = error != 0 ? error : errno;
            ::close(fd);
            return -1;
        }
    }
    // Clears O_NONBLOCK so later reads and writes on this fd block. TCP_NODELAY then sends small
    // packets without Nagle delay.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

// Because the signals are blocked they stay pending, and sigpending only reads that set without
// consuming it, so every later check sees the same signal. If sigpending itself fails, no stop is
// reported.
bool CtlConnection::stopRequested() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

std::unique_ptr<CtlConnection> CtlConnection::open(const std::string& host, int port,
                                                   std::chrono::milliseconds limit, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = texts::kCannotResolve + host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    // The resolver's result is a linked list; it is copied into a vector of pointers so it can be
    // sorted.
    std::vector<const addrinfo*> addresses;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) addresses.push_back(ai);
    // Stable, so the resolver's order survives within each family: [v6a, v4a, v6b, v4b] becomes
    // [v4a, v4b, v6a, v6b].
    std::stable_sort(addresses.begin(), addresses.end(), [](const addrinfo* a, const addrinfo* b) {
        return a->ai_family == AF_INET && b->ai_family != AF_INET;
    });
    // One deadline for all addresses together, not one per address.
    const auto deadline = Clock::now() + limit;
    // Reported only if no address was tried at all.
    int failure = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* ai : addresses) {
        fd = connectOne(*ai, deadline, failure);
        // A timeout or stop ends the whole attempt; any other failure moves on to the next
        // address, and the last reason is the one reported.
        if (fd >= 0 || failure == ETIMEDOUT) break;
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        // Whole seconds by integer division: a limit of 1500 ms is reported as "1 s".
        error = failure == ETIMEDOUT
                    ? texts::kConnectTimedOut + describe(host, port) + " within " +
                          std::to_string(limit.count() / 1000) + " s"
                    : texts::kCannotConnect + describe(host, port) + ": " + std::strerror(failure);
        return nullptr;
    }
    // The constructor is private, so the object is built with new here. If start fails, the
    // unique_ptr destroys it and the destructor calls close().
    std::unique_ptr<CtlConnection> connection(new CtlConnection(fd));
    if (!connection->start()) {
        error = texts::kCannotConnect + describe(host, port);
        return nullptr;
    }
    return connection;
}

CtlConnection::CtlConnection(int fd) : TAbstractUser(fd, nullptr) {}

CtlConnection::~CtlConnection() { close(); }

// Runs on the connection thread; notify_all wakes a take waiting on the program's thread.
void CtlConnection::handlePacket(const Packet& packet) {
    std::lock_guard g(m_lock);
    m_packets.push_back(packet);
    m_arrived.notify_all();
}

// On each pass it checks the queue oldest first, then whether the connection ended, then pending
// signals, then the idle deadline. Because the queue comes first, a matching packet that is
// already queued is returned even after the connection has ended. Example: with idleLimit 10 s and
// bytes arriving at 8 s, the deadline moves to 18 s. wait_for releases the lock and wakes on a
// notification or after kStep, so signals and the byte count are re-checked.
CtlConnection::Wait CtlConnection::take(const std::function<bool(const Packet&)>& match,
                                        std::chrono::milliseconds idleLimit, Packet& out) {
    std::unique_lock lock(m_lock);
    std::uint64_t received = bytesReceived();
    auto deadline = Clock::now() + idleLimit;
    for (;;) {
        for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
            if (match(*it)) {
                out = std::move(*it);
                m_packets.erase(it);
                return Wait::kArrived;
            }
        }
        if (hasEnded()) return Wait::kClosed;
        if (stopRequested()) return Wait::kInterrupted;
        const std::uint64_t now = bytesReceived();
        if (now != received) {
            received = now;
            deadline = Clock::now() + idleLimit;
        }
        if (Clock::now() >= deadline) return Wait::kTimedOut;
        m_arrived.wait_for(lock, kStep);
    }
}

// Other packets that arrive meanwhile stay queued for later takes; a failed send returns kClosed
// without waiting.
CtlConnection::Wait CtlConnection::request(std::uint16_t code, const std::string& p1, const std::string& p2,
                                           std::chrono::milliseconds limit, rRspCommonMsg& reply) {
    rCmdCommonMsg message;
    message.code = code;
    message.param1 = p1;
    message.param2 = p2;
    if (!send(message)) return Wait::kClosed;
    return takeRecord<rRspCommonMsg>([code](const rRspCommonMsg& r) { return r.code == code; }, limit, reply);
}

// The reply's contents are discarded; only the kind of wait result matters.
CtlConnection::Wait CtlConnection::roundTrip(std::chrono::milliseconds limit) {
    rRspCommonMsg reply;
    return request(cmdBannerAllowed, {}, {}, limit, reply);
}

}  // namespace kovan::ctl
