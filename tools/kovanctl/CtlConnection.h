#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/protocol/Packets.h"
#include "common/protocol/TAbstractUser.h"

namespace kovan::ctl {

// kovanctl's end of a service connection: the shared connection class moves the bytes; every packet it
// delivers waits in a queue until the program's thread takes it.
//
// Threads: the connection thread appends to the queue (handlePacket); the program's thread takes from it.
// Waits also end when SIGINT, SIGTERM or SIGHUP is pending (kovanctl blocks them and looks for them here).
class CtlConnection : public TAbstractUser {
public:
    using Clock = std::chrono::steady_clock;
    enum class Wait { kArrived, kTimedOut, kClosed, kInterrupted };

    // Resolves and connects within the time-out (IPv4 addresses first: the service treats 127.0.0.1 as
    // the local machine). Null with error set on failure.
    static std::unique_ptr<CtlConnection> open(const std::string& host, int port, std::chrono::milliseconds limit,
                                               std::string& error);
    ~CtlConnection() override;

    // Takes the first queued packet that matches, leaving the others queued. The limit counts from the
    // last byte received, so a long transfer that keeps moving never times out.
    Wait take(const std::function<bool(const Packet&)>& match, std::chrono::milliseconds idleLimit,
              Packet& out);
    template <class R>
    Wait takeRecord(const std::function<bool(const R&)>& match, std::chrono::milliseconds idleLimit, R& out) {
        Packet packet;
        const Wait w = take(
            [&](const Packet& p) {
                const R* r = p.as<R>();
                return r != nullptr && (!match || match(*r));
            },
            idleLimit, packet);
        if (w == Wait::kArrived) out = *packet.as<R>();
        return w;
    }

    // A command and its reply (the first rRspCommonMsg with that code).
    Wait request(std::uint16_t code, const std::string& p1, const std::string& p2, std::chrono::milliseconds limit,
                 rRspCommonMsg& reply);
    // Proves that every packet sent before has been handled: a command round trip the service always
    // answers (231) and that changes nothing.
    Wait roundTrip(std::chrono::milliseconds limit);

    static bool stopRequested();

protected:
    void handlePacket(const Packet& packet) override;

private:
    explicit CtlConnection(int fd);

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Packet> m_packets;  // guarded by m_lock
};

}  // namespace kovan::ctl
