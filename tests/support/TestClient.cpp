/*
 * Wraps a TAbstractUser connection for tests. handlePacket stores each incoming packet in a deque
 * under m_lock and wakes waiters. waitPacket, behind waitFor and the request helpers, takes the
 * oldest kept packet a predicate accepts. Replies are found by type and code among the kept
 * packets, so an older unclaimed reply with the same code is taken first. The take and clear
 * helpers empty the queue under the same lock.
 */
#include "support/TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovan::test {

namespace {

int connectTo(int port, const std::string& fromAddress) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // With no fromAddress the system picks the source; otherwise the socket is bound to that
    // address with port 0, fixing only the source address.
    if (!fromAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TestClient::TestClient(int port, const std::string& fromAddress)
    : TAbstractUser(connectTo(port, fromAddress), nullptr) {
    m_connected = socketFd() >= 0 && start();
}

TestClient::~TestClient() {
    close();
}

void TestClient::handlePacket(const Packet& packet) {
    std::lock_guard g(m_lock);
    m_packets.push_back(packet);
    m_arrived.notify_all();
}

// The predicate runs with m_lock held, so it must not call members that take m_lock.
bool TestClient::waitPacket(const std::function<bool(const Packet&)>& take, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Scanning from the front takes the oldest matching packet; every other packet stays kept.
        for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
            if (take(*it)) {
                m_packets.erase(it);
                return true;
            }
        }
        // Wakes on each arrival or at the deadline; after a time-out, one last scan catches a
        // packet stored just before it.
        if (m_arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
                if (take(*it)) {
                    m_packets.erase(it);
                    return true;
                }
            }
            return false;
        }
    }
}

std::optional<rRspLogin> TestClient::login(const std::string& user, const std::string& password) {
    rCmdLogin request;
    request.userName = user;
    request.password = password;
    send(request);
    return waitFor<rRspLogin>();
}

TLoginExchange::Result TestClient::loginExchange(const std::string& user, const std::string& password,
                                                bool allowLegacy, std::chrono::milliseconds offerLimit) {
    TLoginExchange::Io io;
    io.sendCommand = [this](const rCmdCommonMsg& m) { return send(m); };
    io.sendLogin = [this](const rCmdLogin& m) { return send(m); };
    // Offer replies are matched by code and waited for with offerLimit; the login reply below uses
    // the default kWait.
    io.awaitCommand = [this, offerLimit](std::uint16_t code) {
        return waitFor<rRspCommonMsg>([code](const rRspCommonMsg& m) { return m.code == code; }, offerLimit);
    };
    io.awaitLogin = [this] { return waitFor<rRspLogin>(); };
    return TLoginExchange::run(io, user, password, allowLegacy);
}

std::optional<rRspCommonMsg> TestClient::request(std::uint16_t code, const std::string& p1,
                                                 const std::string& p2, std::chrono::milliseconds limit) {
    command(code, p1, p2);
    // Matches by code only, so an earlier kept reply with this code answers instead of the new
    // one.
    return waitFor<rRspCommonMsg>([code](const rRspCommonMsg& m) { return m.code == code; }, limit);
}

void TestClient::command(std::uint16_t code, const std::string& p1, const std::string& p2) {
    rCmdCommonMsg message;
    message.code = code;
    message.param1 = p1;
    message.param2 = p2;
    send(message);
}

void TestClient::subscribe(std::uint8_t kinds) {
    rCmdSubscribe request;
    request.kinds = kinds;
    send(request);
    // Packets of one connection are handled in order: once this reply is here, so is the subscription.
    rCmdCommonMsg probe;
    probe.code = 231;  // banner allowed: answered by any service, changes nothing
    send(probe);
    // The probe reply is removed; the result is not checked, so without a reply subscribe returns
    // after kWait.
    waitFor<rRspCommonMsg>([](const rRspCommonMsg& m) { return m.code == 231; });
}

std::vector<Packet> TestClient::takeEverything() {
    std::lock_guard g(m_lock);
    // Copies in arrival order before clearing, both under the lock.
    std::vector<Packet> out(m_packets.begin(), m_packets.end());
    m_packets.clear();
    return out;
}

std::size_t TestClient::kept() const {
    std::lock_guard g(m_lock);
    return m_packets.size();
}

void TestClient::clear() {
    std::lock_guard g(m_lock);
    m_packets.clear();
}

bool TestClient::waitClosed(std::chrono::milliseconds limit) {
    // Delegates to waitEnded of the base connection.
    return waitEnded(limit);
}

}  // namespace kovan::test
