#pragma once
// A misbehaving peer for the client's bad-input tests: listens on a free loopback port, accepts one
// connection and sends exactly the bytes or packets the test tells it to (a half packet, a reply under
// the wrong code, a long string that never completes ...), or nothing at all.

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/Packets.h"

namespace kovan::client::test {

class RawPeer {
public:
    RawPeer();
    ~RawPeer();

    int port() const { return m_port; }
    QString address() const;
    bool accepted() const { return m_peer.load() >= 0; }
    // Bytes received from the client so far.
    std::size_t receivedBytes() const;
    // Sends a packet (long strings are announced but their chunks are not sent unless sendLongStrings).
    void sendPacket(const Packet& packet, bool sendLongStrings = true);
    void sendBytes(const std::vector<std::uint8_t>& bytes);
    // Encodes a packet without sending it.
    static std::vector<std::uint8_t> encode(const Packet& packet, std::int32_t sequence = 0);
    // Closes the accepted connection.
    void closePeer();

private:
    void run(std::stop_token stop);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_peer{-1};
    std::int32_t m_sequence = 0;
    mutable std::mutex m_lock;
    std::size_t m_received = 0;  // guarded by m_lock
    std::jthread m_thread;
};

}  // namespace kovan::client::test
