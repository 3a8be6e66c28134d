// kovansvc reading a simulated device: the device is found and gets its two channels, an unplug lets them
// go and a replug brings them back. Runs the built kovan-devsim and kovansvc in a scratch home; the
// channels are watched through what the service stores and logs and through the line states it forwards
// to the state-writer endpoint (forwarded only for channels the service has).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/model/rChannelState.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/Polling.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

using test::countOf;
using test::readFile;
using test::waitFor;

// The state-writer endpoint: collects every 800-byte live state the service sends.
class StateEndpoint {
public:
    StateEndpoint() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_listen, 4);
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~StateEndpoint() {
        m_thread.request_stop();
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    bool seen(int32_t channelId, const std::string& digits) {
        std::lock_guard g(m_lock);
        for (const auto& s : m_states)
            if (s.channelId == channelId && s.digits == digits) return true;
        return false;
    }

private:
    void run(std::stop_token stop) {
        std::vector<int> peers;
        std::vector<std::vector<std::uint8_t>> pending;
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (int p : peers) fds.push_back({p, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int peer = ::accept(m_listen, nullptr, nullptr);
                if (peer >= 0) {
                    peers.push_back(peer);
                    pending.emplace_back();
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
                std::uint8_t buffer[4096];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) continue;
                auto& bytes = pending[i - 1];
                bytes.insert(bytes.end(), buffer, buffer + n);
                while (bytes.size() >= rChannelState::kSize) {
                    std::lock_guard g(m_lock);
                    m_states.push_back(rChannelState::fromBytes(bytes.data(), rChannelState::kSize));
                    bytes.erase(bytes.begin(), bytes.begin() + rChannelState::kSize);
                }
            }
        }
        for (int p : peers) ::close(p);
    }

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::vector<rChannelState> m_states;  // guarded by m_lock
    std::jthread m_thread;
};

// Channel rows of the service's database for a device: input number → ID.
std::vector<std::pair<int, int>> channelRows(const std::string& database, const std::string& serial) {
    std::vector<std::pair<int, int>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT CH_NUMBER, ID FROM CHANNEL WHERE DEVICE_ID = ? ORDER BY CH_NUMBER",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.emplace_back(sqlite3_column_int(st, 0), sqlite3_column_int(st, 1));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

TEST(DeviceLink, SimulatedDeviceIsFoundUnpluggedAndReplugged) {
    const std::string build = ChildProcess::testProgramFolder();
    const std::string service = build + "/service/kovansvc";
    const std::string simulator = build + "/tools/devsim/kovan-devsim";
    ASSERT_TRUE(std::filesystem::exists(service)) << service << " is not built";
    ASSERT_TRUE(std::filesystem::exists(simulator)) << simulator << " is not built";

    test::ScratchDir home;
    StateEndpoint endpoint;
    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nLogLevel=0\nWriteHost=127.0.0.1\nWritePort=" << endpoint.port()
        << "\n[Devices]\nSimSocket=" << socket << "\n";
    // Device time counts from the service's first open and runs on while the device is unplugged.
    std::ofstream(home.file("link.script")) << "1 chars 12\n"
                                               "4 unplug\n"
                                               "7 replug\n"
                                               "10 chars 3\n";

    ChildProcess sim({simulator, "--socket", socket, "--script", home.file("link.script")},
                     home.file("sim.out"));
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }, 20s))
        << readFile(home.file("sim.out"));
    ChildProcess svc({service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    ASSERT_TRUE(svc.started());

    const std::string logPath = home.file("Data/Kovan.LOG");
    auto log = [&] { return readFile(logPath); };
    ASSERT_TRUE(waitFor([&] { return log().find("W* Aygıt açıldı.") != std::string::npos; }))
        << log() << readFile(home.file("svc.out"));

    // Two channels, stored with their defaults.
    const std::string database = home.file("Data/Kovan.db");
    ASSERT_TRUE(waitFor([&] { return channelRows(database, "KV000001").size() == 2; }));
    const auto rows = channelRows(database, "KV000001");
    EXPECT_EQ(rows[0].first, 1);
    EXPECT_EQ(rows[1].first, 2);
    const int line = rows[0].second;

    // Characters of slot 0 reach line 1's live state, which the service forwards.
    EXPECT_TRUE(waitFor([&] { return endpoint.seen(line, "12"); })) << log();

    // Unplugged: the reader ends and lets its channels go.
    EXPECT_TRUE(waitFor([&] { return log().find("W* Aygıt kapandı.") != std::string::npos; })) << log();
    EXPECT_NE(log().find("seri no.lu aygıtla iletişim kesildi."), std::string::npos);

    // Replugged: a new reader, and the line is back with the state it had.
    EXPECT_TRUE(waitFor([&] { return countOf(log(), "W* Aygıt açıldı.") >= 2; })) << log();
    EXPECT_TRUE(waitFor([&] { return endpoint.seen(line, "123"); })) << log();
    EXPECT_EQ(channelRows(database, "KV000001").size(), 2u);

    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(log().find("Sistem başarıyla kapatıldı."), std::string::npos);
    EXPECT_GE(countOf(log(), "W* Aygıt kapandı."), 2u);
    sim.stop();
}

}  // namespace
}  // namespace kovan
