/*
 * Keeps at most one TCP connection to the state-writer endpoint and writes whole blocks over it.
 * connect closes any old socket, resolves the host and tries each address in turn until one
 * connects within the time-out; send writes on that socket and closes it on any failure, so
 * connected() turns false and the next connect starts afresh.
 */
#include "service/host/TStateWriter.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovan {

TStateWriter::TStateWriter(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

TStateWriter::~TStateWriter() { disconnect(); }

void TStateWriter::disconnect() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool TStateWriter::connect(int timeoutMs) {
    disconnect();
    // A port outside 1..65535 or an empty host fails at once, without resolving anything.
    if (m_port <= 0 || m_port > 65535 || m_host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is handed over as digits, so no service-name lookup takes place.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &found) != 0) return false;
    // The loop ends at the first address that connects, because m_fd is then no longer -1.
    for (addrinfo* a = found; a != nullptr && m_fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect usually reports EINPROGRESS; the socket's SO_ERROR after it
        // becomes writable tells whether the connect worked. When poll times out, rc stays
        // non-zero and the socket is closed.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMs) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
            }
        }
        if (rc == 0) {
            // Back to blocking writes with a bound: a stalled endpoint must not hold the main thread long.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // A send that is blocked for one second fails with an error; send then drops the
            // connection.
            timeval tv{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            m_fd = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return m_fd >= 0;
}

bool TStateWriter::send(const rChannelState::Bytes& block) {
    if (m_fd < 0) return false;
    size_t done = 0;
    while (done < block.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(m_fd, block.data() + done, block.size() - done, MSG_NOSIGNAL);
        // A zero-byte write counts as failure as well; only EINTR is retried.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            disconnect();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kovan
