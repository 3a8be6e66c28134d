// What keeps connections from costing the service without bound, and from stalling: the connection limit,
// the login limit, the packet limit before login, bind retries, replies of any size without a timer and a
// big file fetch that lets live audio through — against a real service on a free port.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/net/TServerUser.h"
#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

using namespace std::chrono_literals;

// A clock the test moves; the listener's housekeeping reads it.
struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> offsetMs = std::make_shared<std::atomic<std::int64_t>>(0);
    TListener::Clock clock() const {
        auto offset = offsetMs;
        return [offset] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset->load()); };
    }
    void advance(std::chrono::milliseconds by) { *offsetMs += by.count(); }
};

ServiceOptions withClock(const TestClock& time, int maxConnections = TListener::kDefaultMaxConnections) {
    ServiceOptions options;
    options.clock = time.clock();
    options.maxConnections = maxConnections;
    return options;
}

using test::countOf;

class LimitsTest : public ServiceFixture {};

TEST_F(LimitsTest, AConnectionThatHasNotLoggedInWithinTheLimitIsClosed) {
    TestClock time;
    startService(withClock(time));
    auto member = loggedIn();
    auto silent = connect();
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 2; }));
    time.advance(TListener::kLoginLimit - 1s);
    listener->housekeeping();
    EXPECT_FALSE(silent->hasEnded());
    time.advance(2s);
    listener->housekeeping();
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_TRUE(logHas("W* Süresi içinde oturum açmayan bağlantı kapatıldı: 127.0.0.1"));
    // The logged-in one stays.
    EXPECT_TRUE(member->request(cmdBannerAllowed));
    EXPECT_FALSE(member->hasEnded());
}

TEST_F(LimitsTest, ConnectionsAboveTheLimitAreRefusedWithOneLineAMinute) {
    TestClock time;
    startService(withClock(time, 2));
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 2; }));
    std::vector<std::unique_ptr<TestClient>> refused;
    for (int i = 0; i < 3; ++i) refused.push_back(connect());
    for (auto& client : refused) EXPECT_TRUE(client->waitClosed());
    const std::string line = "W* Bağlantı sınırına (2) ulaşıldı, yeni bağlantı reddedildi: 127.0.0.1";
    ASSERT_TRUE(logHas(line));
    EXPECT_EQ(countOf(logText(), line), 1u);
    EXPECT_EQ(listener->connectionCount(), 2u);
    // The two inside still work; once one goes there is room again.
    EXPECT_TRUE(second->login("admin", ""));
    ASSERT_TRUE(first->waitClosed());  // displaced by the login
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 1; }));
    auto again = connect();
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 2; }));
    // A minute later a refusal is logged again.
    time.advance(61s);
    auto late = connect();
    EXPECT_TRUE(late->waitClosed());
    EXPECT_TRUE(waitFor([&] { return countOf(logText(), line) == 2; }));
}

TEST_F(LimitsTest, AConnectionSendingTooManyPacketsBeforeLoginIsClosed) {
    startService();
    struct Case {
        int packets;
        bool closed;
    };
    for (const Case c : {Case{TServerUser::kMaxPacketsBeforeLogin - 1, false},
                         Case{TServerUser::kMaxPacketsBeforeLogin + 1, true}}) {
        SCOPED_TRACE(c.packets);
        auto client = connect();
        for (int i = 0; i < c.packets; ++i) client->send(rCmdSubscribe{.kinds = 1});
        if (c.closed) {
            EXPECT_TRUE(client->waitClosed());
        } else {
            const auto reply = client->login("admin", "");  // the last packet allowed
            EXPECT_TRUE(reply && reply->result == 1);
            EXPECT_FALSE(client->hasEnded());
        }
    }
    EXPECT_TRUE(logHas("W* Oturum açmadan çok sayıda paket gönderen bağlantı kapatıldı: 127.0.0.1"));
}

// Type 15 announcing one long string of `length` bytes as number 0, as raw bytes.
std::vector<std::uint8_t> announcing(std::int64_t length) {
    std::vector<std::uint8_t> w{0xDE, 0xDE, 19, 0, 15, 1, 0};
    for (std::int64_t v : {-length, std::int64_t{0}, std::int64_t{0}})
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return w;
}

// Every kind of line a peer can make the service write, sent 1,000 times (over one connection, or over a
// new connection each time where the kind allows it): the log grows by a few lines of each kind, not by
// a line for each.
TEST_F(LimitsTest, WhatAPeerCanMakeTheLogSayIsRateLimited) {
    // Two thousand logins: the cheapest password hashing the service takes keeps the flood about the log.
    // Each kind starts a minute of its own, whatever earlier kinds left in the rates.
    TestClock time;
    ServiceOptions options = withClock(time);
    options.extraIni = "[Security]\nHashMemoryKiB=8\nHashPasses=1\n";
    startService(options);
    constexpr int kTimes = 1000;
    struct FloodCase {
        const char* name;
        int kinds;  // kinds of line one sending writes
        std::function<void()> send;
    };
    const std::vector<FloodCase> cases = {
        {"long strings announced too long, a connection each", 1,
         [&] {
             const auto bytes = announcing(wire::kMaxLongStringLength + 1);
             for (int i = 0; i < kTimes; ++i) {
                 const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                 sockaddr_in address{};
                 address.sin_family = AF_INET;
                 address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                 address.sin_port = htons(static_cast<std::uint16_t>(listener->port()));
                 ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                 ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
                 // The service refuses the string and keeps the connection: the peer leaves.
                 ::close(fd);
             }
         }},
        {"packets before login, a connection each", 1,
         [&] {
             for (int i = 0; i < kTimes; ++i) {
                 auto client = connect();
                 client->send(rCmdSubscribe{.kinds = 1});
                 client->send(rCmdPlayStop{});
             }
         }},
        {"logins and logouts", 2,
         [&] {
             auto client = connect();
             for (int i = 0; i < kTimes; ++i) ASSERT_TRUE(client->login("admin", ""));
         }},
        {"unknown packets", 1,
         [&] {
             auto client = loggedIn();
             for (int i = 0; i < kTimes; ++i) client->send(rRspLogin{});
             EXPECT_TRUE(client->request(cmdBannerAllowed));
         }},
        {"unknown commands", 1,
         [&] {
             auto client = loggedIn();
             for (int i = 0; i < kTimes; ++i) client->command(9999);
             EXPECT_TRUE(client->request(cmdBannerAllowed));
         }},
        {"play controls and stops", 1,
         [&] {
             auto client = loggedIn();
             for (int i = 0; i < kTimes; ++i) {
                 client->send(rCmdPlayControl{.command = 1, .value = i});
                 client->send(rCmdPlayStop{});
             }
             EXPECT_TRUE(client->request(cmdBannerAllowed));
         }},
        {"plays of what does not exist", 3,
         [&] {
             auto client = loggedIn();
             for (int i = 0; i < kTimes; ++i) client->send(rCmdPlay{.id = 987654 + i, .playKind = rCmdPlay::kRecording});
             EXPECT_TRUE(client->request(cmdBannerAllowed));
         }},
        {"commands that fail in other parts of the service", 1,
         [&] {
             auto client = loggedIn();
             for (int i = 0; i < kTimes; ++i)
                 ASSERT_TRUE(client->request(cmdSaveAsAnnouncement, std::to_string(i), "../disari.wav"));
         }},
        {"refused logins, a connection each (last: refusals may hold back later logins from this address)", 2,
         [&] {
             for (int i = 0; i < kTimes; ++i) {
                 auto client = connect();
                 const auto reply = client->login("admin", "yanlış");
                 ASSERT_TRUE(reply && reply->result != 1);
             }
         }},
    };
    int marker = 0;
    // The log as written once every connection ended (their lines are all queued by then).
    const auto settledLines = [&] {
        EXPECT_TRUE(waitFor([&] { return listener->connectionCount() == 0; }));
        const std::string line = "flood test marker " + std::to_string(++marker);
        main->logger().warning(line);
        EXPECT_TRUE(logHas(line));
        return countOf(logText(), "\n");
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        time.advance(61s);
        const std::size_t before = settledLines();
        c.send();
        const std::size_t grown = settledLines() - before;
        // The kind's free lines of the minute, a summary line, and the marker.
        // Besides: the case's own login and logout lines, each with the summary its kind owes from the last
        // minute.
        EXPECT_LE(grown, static_cast<std::size_t>(c.kinds * (TLogLimiter::kFreeLines + 1) + 1 + 4))
            << logText().substr(logText().size() > 4000 ? logText().size() - 4000 : 0);
        EXPECT_GE(grown, 2u);  // the kind was written at all
    }
}

TEST_F(LimitsTest, APortThatCannotBeBoundIsTriedAgainUntilItCanBe) {
    TestClock time;
    startService(withClock(time));
    // Someone else holds a port.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    TListener second(*main, port, 64, time.clock());
    second.start();
    EXPECT_EQ(second.port(), 0);
    EXPECT_NE(second.listenStatus().find("İstemci portu dinlenemiyor: " + std::to_string(port)), std::string::npos)
        << second.listenStatus();
    const std::string failure = "E* İstemci portu dinlenemiyor: " + std::to_string(port);
    ASSERT_TRUE(logHas(failure));
    // Retried, but logged once a minute only.
    time.advance(TListener::kBindRetry + 1s);
    second.housekeeping();
    EXPECT_EQ(second.port(), 0);
    EXPECT_EQ(countOf(logText(), failure), 1u);

    ::close(blocker);
    time.advance(TListener::kBindRetry + 1s);
    second.housekeeping();
    ASSERT_EQ(second.port(), port);
    EXPECT_EQ(second.listenStatus(), "İstemci portu dinleniyor: " + std::to_string(port));
    TestClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.login("admin", ""));
    second.deactivate();
}

// Nagle's rule held a reply back for the peer's delayed acknowledgement (tens of milliseconds) whenever it
// took more than one segment. Each size is asked a few times: a stall would show in every round trip, a
// busy machine only in some.
TEST_F(LimitsTest, RepliesOfAnySizeArriveWithinOnePollPeriod) {
    startService();
    auto client = loggedIn();
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ASSERT_EQ(::getsockopt(client->socketFd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    EXPECT_EQ(nodelay, 1);
    const auto poll = std::chrono::microseconds(wire::kPollTimeoutMicroseconds);
    for (const std::size_t blocks : {15u, 16u, 40u, 100u, 200u, 307u}) {  // files of 1,035 to 20,015 bytes
        const int32_t id = addRecording(std::vector<int16_t>(blocks * audio::kGsmBlockSamples, 100));
        const std::size_t bytes = fs::file_size(recordingPath(id));
        SCOPED_TRACE(bytes);
        auto best = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 7; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto reply = client->request(cmdGetRecordFile, std::to_string(id));
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->param2.size(), bytes);
            best = std::min(best, took);
        }
        EXPECT_LT(best, poll) << std::chrono::duration_cast<std::chrono::microseconds>(best).count() << " us";
    }
}

// A big fetch does not hold live audio back: audio packets fed after the request arrive while the file is
// still on its way, and both arrive whole.
TEST_F(LimitsTest, ABigFetchAndLiveAudioBothArrive) {
    startService();
    FakeChannel& channel = addChannel(5);
    auto client = loggedIn();
    const int32_t id = addRecording(steppedTone(1));
    // The recording's file replaced by 20 MB of patterned bytes: the fetch does not look inside.
    std::string content(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13 + i / 4096) & 0xFF);
    {
        std::ofstream out(recordingPath(id), std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    client->send(rCmdPlay{.id = 5, .playKind = rCmdPlay::kLiveLine});
    ASSERT_TRUE(client->waitFor<rRspPlay>());
    client->clear();

    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    client->command(cmdGetRecordFile, std::to_string(id));
    std::thread feeder([&] {
        const std::vector<uint8_t> piece(256, 0x55);
        while (!stop) {
            channel.feed(piece);
            ++fed;
            std::this_thread::sleep_for(2ms);  // the pace of live audio, not a wait for a result
        }
    });
    std::vector<Packet> seen;  // in arrival order
    auto isReply = [](const Packet& p) {
        const auto* m = p.as<rRspCommonMsg>();
        return m != nullptr && m->code == cmdGetRecordFile;
    };
    const bool replied = waitFor([&] {
        for (Packet& p : client->takeEverything()) seen.push_back(std::move(p));
        return std::any_of(seen.begin(), seen.end(), isReply);
    });
    stop = true;
    feeder.join();
    ASSERT_TRUE(replied);
    const auto reply = std::find_if(seen.begin(), seen.end(), isReply);
    EXPECT_EQ(reply->as<rRspCommonMsg>()->param1, std::to_string(id) + ".wav");
    EXPECT_TRUE(reply->as<rRspCommonMsg>()->param2 == content);
    // Audio fed while the fetch ran was delivered before the fetch had completed ...
    const auto audioBefore = std::count_if(seen.begin(), reply, [](const Packet& p) { return p.as<rRspAudio>(); });
    EXPECT_GT(audioBefore, 0) << fed.load() << " fed";
    // ... and none is lost or reordered.
    ASSERT_TRUE(waitFor([&] {
        for (Packet& p : client->takeEverything()) seen.push_back(std::move(p));
        return std::count_if(seen.begin(), seen.end(), [](const Packet& p) { return p.as<rRspAudio>(); }) ==
               fed.load();
    }));
    std::int32_t position = 0;
    for (const Packet& p : seen) {
        if (const auto* audio = p.as<rRspAudio>()) {
            EXPECT_EQ(audio->position, position);
            position += static_cast<std::int32_t>(audio->data.size());
        }
    }
}

}  // namespace
}  // namespace kovan::nettest
