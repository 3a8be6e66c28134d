/*
 * Tests a connection class that sends and receives packets over a socket, using Unix socket pairs
 * so that no network is needed. TestUser overrides the class's hooks to record, under one mutex,
 * each handled packet, notification and end call, along with the thread it ran on. Deferred mode
 * keeps delivered packets so that the test can handle them one by one, the way a GUI thread would.
 * RawPeer reads and writes the other end byte by byte, so tests can check chunk sizes, packet
 * order and hand-built announcements. Every wait polls against kLimit instead of sleeping for a
 * fixed time.
 */
#include "common/protocol/TAbstractUser.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/ProtocolError.h"

using namespace kovan;
using namespace std::chrono_literals;

namespace {

// Each wait returns as soon as its condition holds, so this large limit only matters on a failing
// run.
constexpr auto kLimit = 60s;  // generous: the machine is small and busy, and sanitizers slow it further

// The condition is checked before the first sleep, so one that is already true returns at once;
// false comes back only after the deadline has passed with the condition still false.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Gives each salt its own byte pattern, so swapped or misplaced payloads show up. The period is
// 251, and 4096 mod 251 = 80, so a 4096-byte chunk placed one slot off compares unequal. With salt
// 1 the bytes start 1, 8, 15.
std::string patterned(std::size_t size, char salt) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(salt)) % 251);
    return s;
}

// On failure this records a test failure but still returns {-1, -1}, so the caller goes on with
// invalid descriptors.
std::array<int, 2> socketPair() {
    std::array<int, 2> fds{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) ADD_FAILURE() << "socketpair";
    return fds;
}

// A connection that records what it handles. Immediate mode handles packets on the connection thread
// (the service); deferred mode keeps them until the test handles them (the client's GUI thread).
class TestUser : public TAbstractUser {
public:
    enum class Mode { kImmediate, kDeferred };

    // Only kDeferred changes behaviour, in deliverPacket; every other hook records the same way in
    // both modes.
    explicit TestUser(int fd, Mode mode = Mode::kImmediate) : TAbstractUser(fd, nullptr), m_mode(mode) {}
    // Closing here, before the members below are destroyed, keeps the overridden hooks, which lock
    // m_lock, from running against destroyed members.
    ~TestUser() override { close(); }

    using TAbstractUser::parseStep;
    using TAbstractUser::receiveBytes;

    // Called inside handlePacket; set before start.
    std::function<void(TestUser&, const Packet&)> onPacket;

    // Returns a copy taken under the lock, so the test can inspect it while the connection thread
    // keeps appending.
    std::vector<Packet> handled() const {
        std::lock_guard lock(m_lock);
        return m_handled;
    }
    std::size_t handledCount() const {
        std::lock_guard lock(m_lock);
        return m_handled.size();
    }
    std::size_t waiting() const {
        std::lock_guard lock(m_lock);
        return m_waiting.size();
    }
    // Deferred mode: handles the oldest delivered packet, as the GUI thread would.
    bool handleOne() {
        std::unique_ptr<Packet> p;
        {
            std::lock_guard lock(m_lock);
            if (m_waiting.empty()) return false;
            p = std::move(m_waiting.front());
            m_waiting.erase(m_waiting.begin());
        }
        runHandler(*p);
        return true;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(m_lock);
        return m_threads;
    }
    // Atomic, so it is read without m_lock.
    int endedCalls() const { return m_endedCalls.load(); }
    std::vector<std::uint32_t> notifications() const {
        std::lock_guard lock(m_lock);
        return m_notifications;
    }

protected:
    // The packet and thread id are recorded before onPacket runs, so a throwing handler still
    // leaves its packet in m_handled.
    void handlePacket(const Packet& packet) override {
        {
            std::lock_guard lock(m_lock);
            m_handled.push_back(packet);
            m_threads.push_back(std::this_thread::get_id());
        }
        if (onPacket) onPacket(*this, packet);
    }
    // In deferred mode the packet is only stored. The base class still counts it as pending until
    // handleOne runs it, which is what keeps the parser busy in the deferred tests.
    void deliverPacket(std::unique_ptr<Packet> packet) override {
        if (m_mode == Mode::kImmediate) return TAbstractUser::deliverPacket(std::move(packet));
        std::lock_guard lock(m_lock);
        m_waiting.push_back(std::move(packet));
    }
    // Records the notification's thread too, so a test can compare it with the packet and end
    // threads.
    void handleNotification(const Message& message) override {
        std::lock_guard lock(m_lock);
        m_notifications.push_back(message.number);
        m_threads.push_back(std::this_thread::get_id());
    }
    void connectionEnded() override {
        {
            std::lock_guard lock(m_lock);
            m_threads.push_back(std::this_thread::get_id());
        }
        ++m_endedCalls;
    }

private:
    const Mode m_mode;
    mutable std::mutex m_lock;
    std::vector<Packet> m_handled;                   // guarded by m_lock
    std::vector<std::unique_ptr<Packet>> m_waiting;  // guarded by m_lock
    std::vector<std::thread::id> m_threads;          // guarded by m_lock
    std::vector<std::uint32_t> m_notifications;      // guarded by m_lock
    std::atomic<int> m_endedCalls{0};
};

// The other end of a socket, written and read by the test itself.
class RawPeer {
public:
    explicit RawPeer(int fd) : m_fd(fd) {}
    ~RawPeer() { ::close(m_fd); }

    // Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE. ASSERT_GT returns only from this function, not from the
    // calling test.
    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += static_cast<std::size_t>(n);
        }
    }
    // Reads exactly n bytes; false on end of stream or time-out.
    bool read(std::uint8_t* out, std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        std::size_t at = 0;
        while (at < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                if (std::chrono::steady_clock::now() > end) return false;
                continue;
            }
            const ssize_t got = ::recv(m_fd, out + at, n - at, 0);
            if (got <= 0) return false;
            at += static_cast<std::size_t>(got);
        }
        return true;
    }
    // Reads one packet and decodes it; the stream must be clean.
    bool readPacket(Packet& out) {
        std::array<std::uint8_t, wire::kBufferSize> buffer{};
        if (!read(buffer.data(), wire::kHeaderSize)) return false;
        // The packet length is little-endian in header bytes 2 and 3 and includes the header. For
        // example, bytes 19 and 0 give 19. A length shorter than the header is refused before the
        // body is read.
        const std::size_t length = buffer[2] | (buffer[3] << 8);
        if (length < wire::kHeaderSize ||
            !read(buffer.data() + wire::kHeaderSize, length - wire::kHeaderSize))
            return false;
        return PacketCodec::decode(std::span(buffer.data(), length), out) == PacketCodec::DecodeStatus::kOk;
    }
    // True once the other end has shut the connection down (data before that is discarded).
    bool waitEndOfStream() {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        std::array<std::uint8_t, 4096> sink{};
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = ::recv(m_fd, sink.data(), sink.size(), 0);
            if (got <= 0) return true;
        }
        return false;
    }

private:
    const int m_fd;
};

// Returns exactly the n bytes the codec wrote, not the whole buffer.
std::vector<std::uint8_t> encode(const Packet& p, std::int32_t firstSequence = 0) {
    std::array<std::uint8_t, wire::kBufferSize> buffer{};
    const std::size_t n = PacketCodec::encode(p, firstSequence, buffer);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Type 15 announcing one long string of `length` bytes as number `sequence`.
std::vector<std::uint8_t> announcing(std::int32_t sequence, std::int64_t length) {
    // The length byte 19 is these 7 bytes plus three 4-byte values. Each value goes out
    // little-endian and truncated to 32 bits: the length negated, then the sequence, then zero.
    std::vector<std::uint8_t> w{0xDE, 0xDE, 19, 0, 15, 1, 0};
    for (std::int64_t v : {-length, std::int64_t{sequence}, std::int64_t{0}})
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return w;
}

// Two connected users; the second answers every command with a reply carrying the same texts.
struct EchoPair {
    // Neither user is started here, so each test chooses when each side begins reading. Only b
    // echoes; a just records the replies.
    EchoPair() {
        const auto fds = socketPair();
        a = std::make_unique<TestUser>(fds[0]);
        b = std::make_unique<TestUser>(fds[1]);
        // Packets other than rCmdCommonMsg are recorded but get no reply.
        b->onPacket = [](TestUser& self, const Packet& p) {
            if (const auto* cmd = p.as<rCmdCommonMsg>())
                self.send(rRspCommonMsg{cmd->code, cmd->param1, cmd->param2});
        };
    }
    std::unique_ptr<TestUser> a;
    std::unique_ptr<TestUser> b;
};

}  // namespace

TEST(TAbstractUser, A100KbAndA5MbTextTravelBothWaysIntact) {
    EchoPair pair;
    // Both texts are longer than the inline limit, so each crosses the wire in chunks in both
    // directions.
    ASSERT_TRUE(pair.a->start());
    ASSERT_TRUE(pair.b->start());
    const std::string small = patterned(100 * 1024, 1);
    const std::string big = patterned(5 * 1024 * 1024, 2);
    ASSERT_TRUE(pair.a->send(rCmdCommonMsg{96, small, big}));
    ASSERT_TRUE(waitFor([&] { return pair.a->handledCount() == 1; }));
    const auto handled = pair.a->handled();
    const auto* reply = handled[0].as<rRspCommonMsg>();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->code, 96);
    EXPECT_TRUE(reply->param1 == small);
    EXPECT_TRUE(reply->param2 == big);
    EXPECT_FALSE(pair.a->hasEnded());
    EXPECT_FALSE(pair.b->hasEnded());
    // bytesSent exceeds the 5 MiB text, which shows the whole string really went out. Because the
    // test waits for the echoed reply, every byte a sent has reached b, so the two counters must
    // be equal.
    EXPECT_GT(pair.a->bytesSent(), big.size());
    EXPECT_EQ(pair.a->bytesSent(), pair.b->bytesReceived());
}

TEST(TAbstractUser, ALongStringQueuedMidwayGoesAheadOfTheOneBeingSent) {
    EchoPair pair;
    ASSERT_TRUE(pair.a->start());
    const std::string first = patterned(5 * 1024 * 1024, 3);
    const std::string second = patterned(100 * 1024, 4);
    // b is not started, so nobody reads fds[1]. Once the socket buffer is full, a stops part-way
    // through the 5 MiB string.
    ASSERT_TRUE(pair.a->send(rCmdCommonMsg{1, first, ""}));
    // The peer does not read yet, so the first string stalls part-way in the socket.
    ASSERT_TRUE(waitFor([&] { return pair.a->bytesSent() > 30000; }));
    ASSERT_LT(pair.a->bytesSent(), first.size());
    ASSERT_TRUE(pair.a->send(rCmdCommonMsg{2, second, ""}));
    // Starting b only now makes the socket drain with the second string already queued behind the
    // stalled first one.
    ASSERT_TRUE(pair.b->start());
    ASSERT_TRUE(waitFor([&] { return pair.b->handledCount() == 2; }));
    const auto got = pair.b->handled();
    // The newest long string is chunked first, so its packet completes first.
    EXPECT_EQ(got[0], Packet(rCmdCommonMsg{2, second, ""}));
    EXPECT_EQ(got[1], Packet(rCmdCommonMsg{1, first, ""}));
}

TEST(TAbstractUser, LongStringsLeaveInChunksOfAtMost4096Bytes) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    // A 1023-byte string stays inline with no chunks, while 1024 already goes as a long string.
    // 10000 splits into 4096 + 4096 + 1808.
    const Case cases[] = {{1023, {}}, {1024, {1024}}, {10000, {4096, 4096, 1808}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto fds = socketPair();
        TestUser user(fds[0]);
        RawPeer peer(fds[1]);
        const std::string text = patterned(c.size, 5);
        ASSERT_TRUE(user.send(rRspCommonMsg{98, text, ""}));
        // Sending before start queues everything, so the peer sees the whole output from its first
        // byte.
        ASSERT_TRUE(user.start());

        Packet p;
        ASSERT_TRUE(peer.readPacket(p));
        const auto* reply = p.as<rRspCommonMsg>();
        ASSERT_NE(reply, nullptr);
        // For chunked cases the reply's own param1 must add nothing, since the joined text has to
        // equal the original.
        std::string joined = reply->param1;
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            ASSERT_TRUE(peer.readPacket(p));
            const auto* chunk = p.as<rBigChunk>();
            ASSERT_NE(chunk, nullptr);
            // Each case uses a fresh connection, so its only long string gets sequence 0.
            EXPECT_EQ(chunk->sequence, 0);
            sizes.push_back(chunk->data.size());
            joined += chunk->data;
        }
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_TRUE(joined == text);
        // Both queues empty out once the last chunk is written.
        EXPECT_TRUE(waitFor([&] { return user.longStringsQueued() == 0 && user.outputQueued() == 0; }));
    }
}

TEST(TAbstractUser, PacketsGoOutBeforeTheirChunksAndTheNewestStringFirst) {
    const auto fds = socketPair();
    TestUser user(fds[0]);
    RawPeer peer(fds[1]);
    const std::string s0 = patterned(10000, 6);
    const std::string s1 = patterned(5000, 7);
    // Two long strings queued before start get sequences 0 and 1 in sending order.
    ASSERT_TRUE(user.send(rRspCommonMsg{1, s0, ""}));  // long string 0
    ASSERT_TRUE(user.send(rRspCommonMsg{2, s1, ""}));  // long string 1
    ASSERT_TRUE(user.start());

    // Codes are stored as 100 + code, so 101 and 102 cannot be mistaken for chunk sequences 0 and
    // 1.
    std::vector<std::pair<int, std::size_t>> seen;  // (type or chunk sequence, size)
    for (int i = 0; i < 7; ++i) {
        Packet p;
        ASSERT_TRUE(peer.readPacket(p));
        if (const auto* chunk = p.as<rBigChunk>())
            seen.emplace_back(chunk->sequence, chunk->data.size());
        else
            seen.emplace_back(100 + p.as<rRspCommonMsg>()->code, 0);
    }
    // Both reply packets go first. Then every chunk of the newer string (5000 = 4096 + 904) comes
    // before any chunk of the older one (10000 = 4096 + 4096 + 1808), seven packets in all.
    const std::vector<std::pair<int, std::size_t>> expected = {{101, 0},  {102, 0},  {1, 4096}, {1, 904},
                                                               {0, 4096}, {0, 4096}, {0, 1808}};
    EXPECT_EQ(seen, expected);
}

TEST(TAbstractUser, AnAnnouncedLongStringOver64MiBEndsTheConnection) {
    const std::int64_t maxLength = wire::kMaxLongStringLength;
    // Checks both sides of the limit: exactly the maximum is accepted, and one byte more is
    // refused.
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over);
        const auto fds = socketPair();
        TestUser user(fds[0]);
        RawPeer peer(fds[1]);
        ASSERT_TRUE(user.start());
        // One write: the connection may be gone before a second one.
        auto stream = announcing(0, over ? maxLength + 1 : maxLength);
        const auto stop = encode(rCmdPlayStop{});
        stream.insert(stream.end(), stop.begin(), stop.end());
        peer.write(stream);
        if (over) {
            EXPECT_TRUE(user.waitEnded(kLimit));
            EXPECT_NE(user.endReason().find("Long string refused"), std::string::npos) << user.endReason();
            EXPECT_TRUE(peer.waitEndOfStream());
            EXPECT_EQ(user.handledCount(), 0u);
        } else {
            // Only the stop packet that follows the announcement counts as handled; the announced
            // string itself never arrives.
            EXPECT_TRUE(waitFor([&] { return user.handledCount() == 1; }));
            EXPECT_FALSE(user.hasEnded());
        }
    }
}

TEST(TAbstractUser, TheOutputQueueTakesPacketsUntilMoreThan1048575BytesWait) {
    const auto fds = socketPair();
    // Left unstarted, so every accepted packet stays in the queue and outputQueued can be filled
    // to the byte.
    TestUser user(fds[0]);  // never started: nothing leaves the queue
    RawPeer peer(fds[1]);
    const std::size_t fullPacket = 13 + 16000;
    // Each audio packet here counts as 13 + 16000 bytes. For example, with 20000 bytes left one
    // more goes in, leaving 3987; that is below 16013, so the loop stops and the next send fills
    // it with 3974 data bytes.
    while (wire::kOutputQueueLimit - user.outputQueued() > fullPacket)
        ASSERT_TRUE(user.send(rRspAudio{0, std::string(16000, 'a')}));
    const std::size_t rest = wire::kOutputQueueLimit - user.outputQueued();
    ASSERT_TRUE(user.send(rRspAudio{1, std::string(rest - 13, 'b')}));
    ASSERT_EQ(user.outputQueued(), wire::kOutputQueueLimit);

    // Exactly at the limit is not above it: one more goes in, the next is dropped.
    EXPECT_TRUE(user.send(rRspAudio{2, "c"}));
    const std::size_t held = user.outputQueued();
    EXPECT_FALSE(user.send(rRspAudio{3, "d"}));
    // A refused long string is not added to the long-string queue either.
    EXPECT_FALSE(user.send(rRspCommonMsg{4, std::string(5000, 'e'), ""}));
    EXPECT_EQ(user.outputQueued(), held);
    EXPECT_EQ(user.longStringsQueued(), 0u);
}

TEST(TAbstractUser, APeerThatStopsReadingMakesLaterPacketsDrop) {
    const auto fds = socketPair();
    TestUser user(fds[0]);
    RawPeer peer(fds[1]);  // never reads
    ASSERT_TRUE(user.start());
    const std::string data(8000, 'x');
    bool dropped = false;
    // 100000 puts a bound on the loop if nothing is ever dropped. Each packet is 13 + 8000 bytes.
    for (int i = 0; i < 100000 && !dropped; ++i) dropped = !user.send(rRspAudio{i, data});
    ASSERT_TRUE(dropped);
    // The queue ends above the limit by at most one packet, because the limit is checked before
    // each packet is added.
    EXPECT_GT(user.outputQueued(), wire::kOutputQueueLimit);
    EXPECT_LE(user.outputQueued(), wire::kOutputQueueLimit + 13 + data.size());
    // Dropping output does not close the connection.
    EXPECT_FALSE(user.hasEnded());
}

TEST(TAbstractUser, NoPacketIsParsedWhileADeliveredOneIsStillBeingHandled) {
    const auto fds = socketPair();
    TestUser user(fds[0], TestUser::Mode::kDeferred);
    RawPeer peer(fds[1]);
    using Step = PacketParser::Step;

    // The parser is driven by hand, without start, so each parse step can be checked on its own.
    user.receiveBytes(encode(rCmdPlay{1, 0}));
    EXPECT_EQ(user.parseStep(), Step::kDone);
    EXPECT_EQ(user.waiting(), 1u);
    EXPECT_EQ(user.pendingDeliveries(), 1);

    user.receiveBytes(encode(rCmdPlay{2, 0}));
    // While a delivered packet is still unhandled, the next one is read in but not parsed.
    EXPECT_EQ(user.parseStep(), Step::kBusy);
    EXPECT_EQ(user.waiting(), 1u);

    ASSERT_TRUE(user.handleOne());
    EXPECT_EQ(user.pendingDeliveries(), 0);
    EXPECT_EQ(user.parseStep(), Step::kDone);
    ASSERT_EQ(user.waiting(), 1u);
    ASSERT_TRUE(user.handleOne());
    const std::vector<Packet> expected = {rCmdPlay{1, 0}, rCmdPlay{2, 0}};
    EXPECT_EQ(user.handled(), expected);

    // A handler that throws still counts its packet as handled.
    user.onPacket = [](TestUser&, const Packet&) { throw KytException("handler failed"); };
    user.receiveBytes(encode(rCmdPlay{3, 0}));
    EXPECT_EQ(user.parseStep(), Step::kDone);
    EXPECT_THROW(user.handleOne(), KytException);
    EXPECT_EQ(user.pendingDeliveries(), 0);
}

TEST(TAbstractUser, ManyPacketsInOneReadWaitForEveryDeliveredOneToBeHandled) {
    const auto fds = socketPair();
    TestUser user(fds[0], TestUser::Mode::kDeferred);
    RawPeer peer(fds[1]);
    // fit is how many of these equal-sized channel-state packets the test expects one parse step
    // to deliver, worked out from the decode area size.
    const std::size_t fit = wire::kDecodeAreaSize / (1 + PacketCodec::recordSize(13));
    for (std::size_t i = 0; i < fit + 3; ++i) {
        rChannelState s;
        s.channelId = static_cast<std::int32_t>(i);
        user.receiveBytes(encode(s));
    }
    // One step delivers fit packets and holds back the last 3.
    EXPECT_EQ(user.parseStep(), PacketParser::Step::kBusy);
    EXPECT_EQ(user.waiting(), fit);
    ASSERT_TRUE(user.handleOne());
    EXPECT_EQ(user.parseStep(), PacketParser::Step::kBusy);  // others still unhandled
    EXPECT_EQ(user.waiting(), fit - 1);
    while (user.handleOne()) {
    }
    // Only after every delivered packet is handled does parsing finish, and the 3 held-back
    // packets arrive.
    EXPECT_EQ(user.parseStep(), PacketParser::Step::kDone);
    EXPECT_EQ(user.waiting(), 3u);
}

TEST(TAbstractUser, AnExceptionInAHandlerEndsBothEnds) {
    EchoPair pair;
    pair.b->onPacket = [](TestUser&, const Packet& p) {
        // Only the stop packet throws, so the echo for other commands still works.
        if (p.type == PacketType::kCmdPlayStop) throw KytException("handler failed");
    };
    ASSERT_TRUE(pair.a->start());
    ASSERT_TRUE(pair.b->start());
    ASSERT_TRUE(pair.a->send(rCmdPlayStop{}));
    ASSERT_TRUE(pair.b->waitEnded(kLimit));
    // The end reason is the exception's message. The other side sees its socket close and reports
    // "peer closed".
    EXPECT_EQ(pair.b->endReason(), "handler failed");
    ASSERT_TRUE(pair.a->waitEnded(kLimit));
    EXPECT_EQ(pair.a->endReason(), "peer closed");
    // Once a connection has ended, send refuses.
    EXPECT_FALSE(pair.a->send(rCmdPlayStop{}));
}

TEST(TAbstractUser, ClosingEitherSideEndsBothLoops) {
    // Runs in both directions to show the ending does not depend on which side closes.
    for (const bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst);
        EchoPair pair;
        ASSERT_TRUE(pair.a->start());
        ASSERT_TRUE(pair.b->start());
        TestUser& closing = closeFirst ? *pair.a : *pair.b;
        TestUser& other = closeFirst ? *pair.b : *pair.a;
        closing.close();
        EXPECT_TRUE(closing.hasEnded());
        EXPECT_EQ(closing.endReason(), "stopped");
        ASSERT_TRUE(other.waitEnded(kLimit));
        EXPECT_EQ(other.endReason(), "peer closed");
        // Closing a connection that has already ended must not call connectionEnded again, so each
        // side counts exactly one end.
        other.close();
        EXPECT_EQ(closing.endedCalls(), 1);
        EXPECT_EQ(other.endedCalls(), 1);
        // A closed connection cannot be started again.
        EXPECT_FALSE(closing.start());
    }
}

TEST(TAbstractUser, CloseReturnsWhileADeliveredPacketWaitsToBeHandled) {
    const auto fds = socketPair();
    TestUser user(fds[0], TestUser::Mode::kDeferred);
    RawPeer peer(fds[1]);
    ASSERT_TRUE(user.start());
    peer.write(encode(rCmdPlay{1, 0}));
    ASSERT_TRUE(waitFor([&] { return user.waiting() == 1; }));
    peer.write(encode(rCmdPlay{2, 0}));  // read, but held back: the first is not handled
    // 20 bytes means both equal-sized rCmdPlay packets, 10 bytes each, were read. The second one
    // is held back unparsed.
    ASSERT_TRUE(waitFor([&] { return user.bytesReceived() == 20; }));
    // close does not wait for the held packet to be handled; it stays waiting while the socket
    // shuts.
    user.close();
    EXPECT_TRUE(user.hasEnded());
    EXPECT_EQ(user.waiting(), 1u);
    EXPECT_TRUE(peer.waitEndOfStream());
}

TEST(TAbstractUser, HandlersNotificationsAndTheEndRunOnTheConnectionThread) {
    EchoPair pair;
    ASSERT_TRUE(pair.b->start());
    // a queues its packet before starting; b is already reading when a starts and flushes it.
    ASSERT_TRUE(pair.a->send(rCmdPlay{4, 1}));
    ASSERT_TRUE(pair.a->start());
    EXPECT_TRUE(pair.b->waitPacketDelivered(kLimit));
    // Posted from the test thread but handled on b's connection thread, as the thread ids checked
    // below show.
    ASSERT_TRUE(pair.b->postNotification(Message{kMsgMailOutcome, 0, 3, {}}));
    ASSERT_TRUE(waitFor([&] { return pair.b->notifications().size() == 1; }));
    EXPECT_EQ(pair.b->notifications()[0], kMsgMailOutcome);
    pair.a->close();
    ASSERT_TRUE(pair.b->waitEnded(kLimit));
    // After the connection ends, notifications are refused.
    EXPECT_FALSE(pair.b->postNotification(Message{kMsgMailOutcome, 0, 0, {}}));

    ASSERT_TRUE(waitFor([&] { return pair.b->endedCalls() == 1; }));
    const auto threads = pair.b->threads();
    // All three hooks ran on one thread, and that thread is not the test's.
    ASSERT_EQ(threads.size(), 3u);  // the packet, the notification, the end
    for (const auto& t : threads) {
        EXPECT_EQ(t, threads[0]);
        EXPECT_NE(t, std::this_thread::get_id());
    }
}

TEST(TAbstractUser, ABufferOverrunQueuesNothing) {
    const auto fds = socketPair();
    TestUser user(fds[0]);
    RawPeer peer(fds[1]);
    try {
        // A payload of kMaxPacketSize bytes leaves no room for the header, so the codec throws
        // while sending.
        user.send(rRspAudio{0, std::string(wire::kMaxPacketSize, 'a')});
        FAIL() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Buffer Overrun");
    }
    // The throw happens before anything is queued, and the connection stays usable afterwards.
    EXPECT_EQ(user.outputQueued(), 0u);
    EXPECT_TRUE(user.send(rRspAudio{0, std::string(16000, 'a')}));
}

namespace {

// A streamed string's bytes from memory; it may fail after `good` bytes.
class MemorySource : public LongStringSource {
public:
    // good is clamped to the text length. The default npos means reads never fail; a smaller value
    // makes every read at or after it return 0, like a failing source.
    explicit MemorySource(std::string bytes, std::size_t good = std::string::npos)
        : m_bytes(std::move(bytes)), m_good(std::min(good, m_bytes.size())) {}
    std::size_t length() const override { return m_bytes.size(); }
    std::size_t read(std::size_t offset, std::span<std::uint8_t> out) override {
        if (offset >= m_good) return 0;
        const std::size_t n = std::min(out.size(), m_good - offset);
        std::memcpy(out.data(), m_bytes.data() + offset, n);
        return n;
    }

private:
    std::string m_bytes;
    std::size_t m_good;
};

// Every byte one connection puts on the wire for `send`, read until the peer has seen `expected` bytes.
std::vector<std::uint8_t> wireBytes(const std::function<void(TestUser&)>& send, std::size_t expected) {
    const auto fds = socketPair();
    TestUser user(fds[0]);
    RawPeer peer(fds[1]);
    send(user);
    EXPECT_TRUE(user.start());
    std::vector<std::uint8_t> bytes(expected);
    EXPECT_TRUE(peer.read(bytes.data(), expected));
    return bytes;
}

// An inline string costs 4 + n bytes. A long string costs 8 + n, plus 21 for each 4096-byte chunk.
// For param1 0 and param2 10000 that gives the header size + 2 + 4 + 10008 + 3 × 21.
std::size_t wireLength(std::size_t param1, std::size_t param2) {
    auto wire = [](std::size_t n) { return n <= wire::kInlineStringMax ? 4 + n : 8 + n; };
    auto chunks = [](std::size_t n) {
        return n <= wire::kInlineStringMax ? 0 : (n + wire::kChunkSize - 1) / wire::kChunkSize * 21;
    };
    return wire::kHeaderSize + 2 + wire(param1) + wire(param2) + chunks(param1) + chunks(param2);
}

}  // namespace

// A reply streamed from a source puts the same bytes on the wire as the reply with the whole text in
// parameter 2: an older peer cannot tell them apart.
TEST(TAbstractUser, AStreamedReplyIsTheSameBytesAsTheWholeText) {
    struct Case {
        std::size_t param1;
        std::size_t param2;
    };
    // Covers an empty param2, both sides of the 1023/1024 inline edge, an empty param1, and both
    // parameters long.
    for (const Case c : {Case{5, 0}, Case{5, 1023}, Case{5, 1024}, Case{0, 10000}, Case{2000, 300000}}) {
        SCOPED_TRACE(std::to_string(c.param1) + " + " + std::to_string(c.param2));
        const std::string p1 = patterned(c.param1, 1);
        const std::string p2 = patterned(c.param2, 2);
        const std::size_t total = wireLength(c.param1, c.param2);
        const auto whole = wireBytes([&](TestUser& u) { ASSERT_TRUE(u.send(rRspCommonMsg{96, p1, p2})); }, total);
        const auto streamed = wireBytes(
            [&](TestUser& u) { ASSERT_TRUE(u.sendStreamedReply(96, p1, std::make_unique<MemorySource>(p2))); },
            total);
        EXPECT_TRUE(whole == streamed);
    }
}

// A source that fails midway still yields the announced length, the missing bytes as zeros, and the
// connection goes on.
TEST(TAbstractUser, AStreamedReplyWhoseSourceFailsIsFilledUp) {
    EchoPair pair;
    ASSERT_TRUE(pair.a->start());
    ASSERT_TRUE(pair.b->start());
    const std::string text = patterned(20000, 3);
    // The source gives only the first 5000 of 20000 bytes.
    ASSERT_TRUE(pair.b->sendStreamedReply(96, "name", std::make_unique<MemorySource>(text, 5000)));
    ASSERT_TRUE(pair.b->send(rRspCommonMsg{1, "after", ""}));
    ASSERT_TRUE(waitFor([&] { return pair.a->handledCount() == 2; }));
    // Either may be delivered first (the reply waits for its long string).
    const auto handled = pair.a->handled();
    const auto* reply = handled[0].as<rRspCommonMsg>();
    const auto* after = handled[1].as<rRspCommonMsg>();
    ASSERT_TRUE(reply && after);
    // The arrival order is not fixed, so the reply is picked out by its param1.
    if (reply->param1 != "name") std::swap(reply, after);
    EXPECT_EQ(reply->param1, "name");
    EXPECT_EQ(after->param1, "after");
    ASSERT_EQ(reply->param2.size(), text.size());
    EXPECT_EQ(reply->param2.substr(0, 5000), text.substr(0, 5000));
    // The 15000 bytes the source never gave arrive as zeros, and the packet after it still
    // arrives, so the connection went on.
    EXPECT_EQ(reply->param2.substr(5000), std::string(15000, '\0'));
}
