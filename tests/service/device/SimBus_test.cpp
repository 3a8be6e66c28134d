// SimBus against a stand-in simulator that answers however a test needs, malformed included.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "service/device/SimBus.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;

// Accepts connections, reads the request line and lets the test's handler answer. Handlers
// return true to keep the connection open (closed when the stand-in stops).
class StandIn {
public:
    using Handler = std::function<bool(int fd, const std::string& request)>;

    StandIn(std::string path, Handler handler) : m_path(std::move(path)), m_handler(std::move(handler)) {
        // No error check on socket(); a failed bind or listen below only records a test failure
        // and construction goes on.
        m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A path longer than sun_path is cut to fit, keeping the final byte as the terminator; the
        // short temporary paths used here fit.
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_listen, 8) != 0) {
            ADD_FAILURE() << "cannot listen on " << m_path;
        }
        // Started last, so that run() finds every other member already built.
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    ~StandIn() {
        // The thread is stopped and joined first, so it cannot add a kept descriptor while they
        // are being closed.
        m_thread.request_stop();
        m_thread.join();
        for (const int fd : m_kept) {
            ::close(fd);
        }
        ::close(m_listen);
        ::unlink(m_path.c_str());
    }

    // Closes the connections kept open so far (a simulator dropping its streams).
    void dropKept() {
        // The lock keeps this from racing with the accept thread, which adds descriptors under the
        // same lock.
        std::lock_guard guard(m_lock);
        for (const int fd : m_kept) {
            ::close(fd);
        }
        m_kept.clear();
    }

private:
    // Serves one connection at a time: a handler runs on this thread, so the next connection waits
    // until it returns.
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{m_listen, POLLIN, 0};
            // The 20 ms poll timeout bounds how long a stop request can go unnoticed.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::string line;
            char c = 0;
            // Reads one byte at a time, up to and not including the newline, so no bytes past the
            // request line are taken from the socket.
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
                line.push_back(c);
            }
            // Closing right away is how a handler makes the simulator hang up; kept descriptors
            // stay open until dropKept or destruction.
            if (m_handler(fd, line)) {
                std::lock_guard guard(m_lock);
                m_kept.push_back(fd);
            } else {
                ::close(fd);
            }
        }
    }

    const std::string m_path;
    const Handler m_handler;
    int m_listen = -1;
    std::mutex m_lock;
    std::vector<int> m_kept;  // guarded by m_lock
    std::jthread m_thread;
};

// MSG_NOSIGNAL makes a send to a peer that has already gone away fail instead of raising SIGPIPE;
// the result is ignored.
void say(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

class SimBusTest : public ::testing::Test {
protected:
    SimBusTest() {
        // mkdtemp fills in the X's, giving each test its own directory and socket path, so tests
        // never share a listener.
        char pattern[] = "/tmp/kovan-simbus-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        m_socket = m_dir + "/sim.sock";
    }
    // Runs after the test body, by which time any StandIn made in the body has already unlinked
    // its socket.
    ~SimBusTest() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
    std::string m_socket;
};

TEST_F(SimBusTest, NoSimulatorMeansNoDevicesAndNoError) {
    SimBus bus(m_socket);
    std::uint32_t count = 9;
    EXPECT_EQ(bus.deviceCount(count), DeviceStatus::Ok);
    EXPECT_EQ(count, 0u);
    DeviceHandle h = 5;
    EXPECT_EQ(bus.openBySerial("KV000001", h), DeviceStatus::DeviceNotFound);
    EXPECT_EQ(h, kNoDevice);

    // An empty socket path is also treated as no simulator at all.
    SimBus none("");
    EXPECT_EQ(none.deviceCount(count), DeviceStatus::Ok);
    EXPECT_EQ(count, 0u);
}

TEST_F(SimBusTest, ListingKeepsDescriptionsWithSpacesAndSkipsStrangeLines) {
    StandIn sim(m_socket, [](int fd, const std::string& request) {
        if (request == "LIST") {
            // Of the four lines that start with DEVICE or HELLO, only two count: HELLO is not a
            // device line, and "DEVICE  broken" has an empty serial between its two spaces. Each
            // kept line is split at its first space after the serial, so the description keeps its
            // own spaces.
            say(fd, "DEVICE KV1 USB <-> KOVAN\nHELLO\nDEVICE  broken\nDEVICE KV2 Other thing\nEND\n");
        }
        return false;
    });
    SimBus bus(m_socket);
    std::uint32_t count = 0;
    ASSERT_EQ(bus.deviceCount(count), DeviceStatus::Ok);
    ASSERT_EQ(count, 2u);
    std::string text;
    EXPECT_EQ(bus.description(0, text), DeviceStatus::Ok);
    EXPECT_EQ(text, "USB <-> KOVAN");
    EXPECT_EQ(bus.serialNumber(1, text), DeviceStatus::Ok);
    EXPECT_EQ(text, "KV2");
    EXPECT_EQ(bus.description(1, text), DeviceStatus::Ok);
    EXPECT_EQ(text, "Other thing");
    // Index 2 is one past the two devices listed, so it counts as not found.
    EXPECT_EQ(bus.serialNumber(2, text), DeviceStatus::DeviceNotFound);
}

TEST_F(SimBusTest, ListingCutShortCountsNoDevices) {
    StandIn sim(m_socket, [](int fd, const std::string&) {
        // Without the END line the whole listing is dropped, even the well-formed DEVICE line.
        say(fd, "DEVICE KV1 USB <-> KOVAN\n");  // and no END
        return false;
    });
    SimBus bus(m_socket);
    std::uint32_t count = 7;
    EXPECT_EQ(bus.deviceCount(count), DeviceStatus::Ok);
    EXPECT_EQ(count, 0u);
}

TEST_F(SimBusTest, OpenRepliesMapToDriverStatuses) {
    StandIn sim(m_socket, [](int fd, const std::string& request) {
        if (request == "OPEN BUSY1") say(fd, "ERR BUSY\n");
        if (request == "OPEN GONE1") say(fd, "ERR NOTFOUND\n");
        if (request == "OPEN MUTE1") return false;  // hangs up without a word
        return false;
    });
    SimBus bus(m_socket);
    const struct {
        const char* serial;
        DeviceStatus status;
    } cases[] = {{"BUSY1", DeviceStatus::DeviceNotOpened},
                 {"GONE1", DeviceStatus::DeviceNotFound},
                 {"MUTE1", DeviceStatus::DeviceNotOpened},
                 {"bad serial", DeviceStatus::DeviceNotFound}};
    for (const auto& c : cases) {
        DeviceHandle h = 3;
        EXPECT_EQ(bus.openBySerial(c.serial, h), c.status) << c.serial;
        // Every failed open resets the handle to kNoDevice, whatever value it had before.
        EXPECT_EQ(h, kNoDevice) << c.serial;
    }
}

TEST_F(SimBusTest, ClosedStreamFailsOnceItsLastBytesAreRead) {
    StandIn sim(m_socket, [](int fd, const std::string& request) {
        if (request != "OPEN KV1") return false;
        // The ten bytes are K, V and the eight letters a to h, sent in the same write as the
        // reply.
        say(fd, "OK\nKVabcdefgh");  // ten stream bytes right behind the reply, then gone
        return false;
    });
    SimBus bus(m_socket);
    DeviceHandle h = kNoDevice;
    ASSERT_EQ(bus.openBySerial("KV1", h), DeviceStatus::Ok);
    ASSERT_EQ(bus.setEventNotification(h, kEventRxChar), DeviceStatus::Ok);
    EXPECT_TRUE(bus.waitForData(h, 5000));
    std::uint32_t waiting = 0;
    ASSERT_EQ(bus.queueStatus(h, waiting), DeviceStatus::Ok);
    EXPECT_EQ(waiting, 10u) << "the OK line is not part of the stream";
    std::uint8_t buffer[64] = {};
    std::uint32_t got = 0;
    // Asking for exactly ten bytes avoids waiting on a read timeout for more bytes that will never
    // come.
    ASSERT_EQ(bus.read(h, std::span(buffer).first(10), got), DeviceStatus::Ok);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "KV");
    // The hang-up itself wakes a waiting reader.
    EXPECT_TRUE(bus.waitForData(h, 5000));
    // Once the buffered bytes are gone, the hang-up shows as IoError from queueStatus, read, and
    // write alike.
    EXPECT_EQ(bus.queueStatus(h, waiting), DeviceStatus::IoError);
    EXPECT_EQ(bus.read(h, buffer, got), DeviceStatus::IoError);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(bus.write(h, std::span<const std::uint8_t>(buffer, 11), got), DeviceStatus::IoError);
    EXPECT_EQ(bus.close(h), DeviceStatus::Ok);
    // A handle is valid only until its first close; a second close of it is refused.
    EXPECT_EQ(bus.close(h), DeviceStatus::InvalidHandle);
}

TEST_F(SimBusTest, ReadWaitsUpToItsTimeoutAndDeliversWhatCame) {
    StandIn sim(m_socket, [](int fd, const std::string& request) {
        if (request != "OPEN KV1") return false;
        say(fd, "OK\nKV12");
        return true;  // stays open, silent
    });
    SimBus bus(m_socket);
    DeviceHandle h = kNoDevice;
    ASSERT_EQ(bus.openBySerial("KV1", h), DeviceStatus::Ok);
    ASSERT_EQ(bus.setTimeouts(h, 50, 20), DeviceStatus::Ok);
    std::uint8_t buffer[100] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(bus.read(h, buffer, got), DeviceStatus::Ok);
    // Four bytes, K V 1 2, of the 100 asked for.
    EXPECT_EQ(got, 4u);
    std::uint32_t waiting = 7;
    // An open but quiet stream gives Ok with 0 waiting, unlike the IoError of a stream that has
    // closed.
    EXPECT_EQ(bus.queueStatus(h, waiting), DeviceStatus::Ok) << "quiet is not closed";
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(bus.setEventNotification(h, kEventRxChar), DeviceStatus::Ok);
    EXPECT_FALSE(bus.waitForData(h, 1));
    EXPECT_EQ(bus.close(h), DeviceStatus::Ok);
}

// A batch wait returns at once when the batch is there, after its latency when only part of it came, and
// false when nothing came; the bytes it waited for are all still there to read.
TEST_F(SimBusTest, BatchWaitReturnsWithWhatCameOrNothing) {
    StandIn sim(m_socket, [](int fd, const std::string& request) {
        if (request != "OPEN KV1") return false;
        say(fd, "OK\n" + std::string(400, 'x'));
        return true;  // stays open, silent after that
    });
    SimBus bus(m_socket);
    DeviceHandle h = kNoDevice;
    ASSERT_EQ(bus.openBySerial("KV1", h), DeviceStatus::Ok);
    ASSERT_EQ(bus.setEventNotification(h, kEventRxChar), DeviceStatus::Ok);
    std::uint32_t waiting = 0;
    // Up to 2500 waits, for the 400 bytes to arrive in however many pieces the socket hands over;
    // each wait has to succeed because bytes are still pending.
    for (int i = 0; i < 2500 && waiting < 400; ++i) {
        ASSERT_TRUE(bus.waitForBatch(h, 400, 1, 5000));
        ASSERT_EQ(bus.queueStatus(h, waiting), DeviceStatus::Ok);
    }
    EXPECT_EQ(waiting, 400u);
    // Fewer than asked for: back after the latency, with nothing taken.
    EXPECT_TRUE(bus.waitForBatch(h, 1000, 1, 5000));
    ASSERT_EQ(bus.queueStatus(h, waiting), DeviceStatus::Ok);
    EXPECT_EQ(waiting, 400u);
    std::uint8_t buffer[400] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(bus.read(h, buffer, got), DeviceStatus::Ok);
    EXPECT_EQ(got, 400u);
    // Nothing more comes.
    EXPECT_FALSE(bus.waitForBatch(h, 1000, 1, 1));
    EXPECT_EQ(bus.close(h), DeviceStatus::Ok);
}

TEST_F(SimBusTest, PurgeDropsWhatHasArrived) {
    StandIn sim(m_socket, [](int fd, const std::string& request) {
        if (request != "OPEN KV1") return false;
        say(fd, "OK\n" + std::string(5000, 'x'));
        return true;
    });
    SimBus bus(m_socket);
    DeviceHandle h = kNoDevice;
    ASSERT_EQ(bus.openBySerial("KV1", h), DeviceStatus::Ok);
    ASSERT_EQ(bus.setEventNotification(h, kEventRxChar), DeviceStatus::Ok);
    ASSERT_TRUE(bus.waitForData(h, 5000));
    std::uint32_t waiting = 0;
    // All 5000 bytes went in one send: wait until they are all there before purging.
    for (int i = 0; i < 500 && waiting < 5000; ++i) {
        ASSERT_EQ(bus.queueStatus(h, waiting), DeviceStatus::Ok);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(bus.purge(h, kPurgeRx | kPurgeTx), DeviceStatus::Ok);
    EXPECT_EQ(bus.queueStatus(h, waiting), DeviceStatus::Ok);
    EXPECT_EQ(waiting, 0u);
}

}  // namespace
}  // namespace kovan
