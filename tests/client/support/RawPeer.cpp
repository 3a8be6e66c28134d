/*
 * Runs a loopback TCP listener whose background thread accepts one client and counts the bytes it
 * sends without keeping them. The test thread meanwhile writes raw bytes or encoded packets to
 * that client. The accepted descriptor lives in the atomic m_peer, which both threads share; after
 * closePeer sets it to -1, the thread may accept a new connection. The received count is the only
 * other shared state and is guarded by m_lock.
 */
#include "client/support/RawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "common/protocol/PacketCodec.h"
#include "common/protocol/PacketTypes.h"

namespace kovan::client::test {

// The zero port left by value-initialisation lets the kernel pick a free one, which getsockname
// reads back.
RawPeer::RawPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    ::listen(m_listen, 4);
    // The thread starts last, once the listening socket it polls is ready.
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

RawPeer::~RawPeer() {
    // The thread is joined before any descriptor is closed, so run never polls a closed one.
    m_thread.request_stop();
    m_thread.join();
    closePeer();
    ::close(m_listen);
}

QString RawPeer::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void RawPeer::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const int peer = m_peer.load();
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {peer, POLLIN, 0}};
        // The 20 ms timeout bounds how long a stop request waits; with no client, only the
        // listening socket is polled.
        if (::poll(fds, peer >= 0 ? 2 : 1, 20) <= 0) continue;
        // A second connection is not accepted while a client is held; it waits in the listen
        // backlog.
        if ((fds[0].revents & POLLIN) && peer < 0) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) m_peer = fd;
        }
        if (peer >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            std::array<char, 4096> buffer{};
            const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                std::lock_guard g(m_lock);
                m_received += static_cast<std::size_t>(n);
            } else if (n == 0) {
                // The client left; keep the descriptor until the test closes it.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
}

std::size_t RawPeer::receivedBytes() const {
    std::lock_guard g(m_lock);
    return m_received;
}

std::vector<std::uint8_t> RawPeer::encode(const Packet& packet, std::int32_t sequence) {
    std::vector<std::uint8_t> buffer(wire::kBufferSize);
    const std::size_t n = PacketCodec::encode(packet, sequence, buffer);
    buffer.resize(n);
    return buffer;
}

void RawPeer::sendBytes(const std::vector<std::uint8_t>& bytes) {
    const int fd = m_peer.load();
    if (fd < 0) return;
    std::size_t sent = 0;
    // Partial sends resume at the first unsent byte; MSG_NOSIGNAL keeps a departed client from
    // raising SIGPIPE, and an error ends the write silently.
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void RawPeer::sendPacket(const Packet& packet, bool sendLongStrings) {
    std::vector<std::uint8_t> buffer(wire::kBufferSize);
    std::vector<const std::string*> longs;
    const std::size_t n = PacketCodec::encode(packet, m_sequence, buffer, &longs);
    buffer.resize(n);
    sendBytes(buffer);
    for (const std::string* text : longs) {
        // Each long string takes m_sequence by post-increment even when its chunks are skipped, so
        // the first one reuses the value the packet was encoded with.
        const std::int32_t sequence = m_sequence++;
        if (!sendLongStrings) continue;
        // A text of 2.5 chunk sizes goes out as three chunks, the last one half a chunk.
        for (std::size_t at = 0; at < text->size(); at += wire::kChunkSize) {
            std::vector<std::uint8_t> chunk(wire::kBufferSize);
            const std::size_t size = std::min(wire::kChunkSize, text->size() - at);
            chunk.resize(PacketCodec::encodeChunk(sequence, std::string_view(*text).substr(at, size), chunk));
            sendBytes(chunk);
        }
    }
}

void RawPeer::closePeer() {
    // exchange makes a second close harmless, and the thread sees -1 on its next pass.
    const int fd = m_peer.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

}  // namespace kovan::client::test
