#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/Packets.h"
#include "common/protocol/TAbstractUser.h"
#include "common/protocol/TLoginExchange.h"

// A protocol client for tests: connects to a service port (optionally from a given local address, so a
// test can appear as a remote machine), sends packets and keeps every packet it receives, in order, for
// the test to wait for and inspect. Built on the same connection class as the real client.
namespace kovan::test {

class TestClient : public TAbstractUser {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{15000};

    // Connects to 127.0.0.1:port, from fromAddress when it is given. Check connected().
    explicit TestClient(int port, const std::string& fromAddress = {});
    ~TestClient() override;

    bool connected() const { return m_connected; }

    // Waits for the first kept packet of type R that satisfies the predicate, removes it (and nothing
    // else) and returns it.
    template <class R>
    std::optional<R> waitFor(const std::function<bool(const R&)>& match = nullptr,
                             std::chrono::milliseconds limit = kWait) {
        std::optional<R> out;
        waitPacket(
            [&](const Packet& p) {
                const R* r = p.as<R>();
                if (r == nullptr || (match && !match(*r))) return false;
                out = *r;
                return true;
            },
            limit);
        return out;
    }

    // Login and wait for its reply: the older login that carries the password, as clients of before the
    // challenge login send it.
    std::optional<rRspLogin> login(const std::string& user, const std::string& password);
    // The login of today's clients (TLoginExchange).
    TLoginExchange::Result loginExchange(const std::string& user, const std::string& password,
                                         bool allowLegacy = true, std::chrono::milliseconds offerLimit = kWait);
    // A command and its reply (the first rRspCommonMsg with that code).
    std::optional<rRspCommonMsg> request(std::uint16_t code, const std::string& p1 = {},
                                         const std::string& p2 = {}, std::chrono::milliseconds limit = kWait);
    void command(std::uint16_t code, const std::string& p1 = {}, const std::string& p2 = {});
    // Sends a subscription and proves it was handled (a command round trip after it).
    void subscribe(std::uint8_t kinds);

    // Every kept packet of type R, removed.
    template <class R>
    std::vector<R> takeAll() {
        std::vector<R> out;
        std::lock_guard g(m_lock);
        for (auto it = m_packets.begin(); it != m_packets.end();) {
            if (const R* r = it->as<R>()) {
                out.push_back(*r);
                it = m_packets.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Every kept packet, in arrival order, removed.
    std::vector<Packet> takeEverything();
    std::size_t kept() const;
    void clear();

    // Waits until the service has closed the connection.
    bool waitClosed(std::chrono::milliseconds limit = kWait);

protected:
    void handlePacket(const Packet& packet) override;

private:
    bool waitPacket(const std::function<bool(const Packet&)>& take, std::chrono::milliseconds limit);

    bool m_connected = false;
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Packet> m_packets;  // guarded by m_lock
};

}  // namespace kovan::test
