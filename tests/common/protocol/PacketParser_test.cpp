/*
 * Checks PacketParser, which takes bytes from a ByteQueue, finds packets by their header, skips
 * garbage and impossible headers, decodes with PacketCodec and hands each packet to a callback. A
 * packet that announces long strings is held back until type 9 chunks with the matching numbers
 * have brought all of its bytes, so delivery follows completion, not arrival. step returns kDone
 * once it needs more input and kBusy when the decode area filled up with input left; breached
 * limits throw ProtocolError. The fixture feeds bytes, steps and keeps what is delivered.
 */
#include "common/protocol/PacketParser.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/protocol/ProtocolError.h"

using namespace kovan;

namespace {

using Wire = std::vector<std::uint8_t>;

Wire encode(const Packet& p, std::int32_t firstSequence = 0) {
    std::array<std::uint8_t, wire::kBufferSize> buffer{};
    const std::size_t n = PacketCodec::encode(p, firstSequence, buffer);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A type 9 packet carrying one piece of the long string numbered sequence.
Wire chunk(std::int32_t sequence, const std::string& data) {
    std::array<std::uint8_t, wire::kBufferSize> buffer{};
    const std::size_t n = PacketCodec::encodeChunk(sequence, data, buffer);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

Wire operator+(Wire a, const Wire& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Wire bytes(std::initializer_list<int> list) {
    Wire w;
    for (int b : list) w.push_back(static_cast<std::uint8_t>(b));
    return w;
}

// A text whose bytes show their own position, so a misplaced chunk cannot go unnoticed.
std::string patterned(std::size_t size, char salt) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(salt)) % 251);
    return s;
}

// Packet of type 15 that announces one long string of `length` bytes with number `sequence`.
Wire announcing(std::int32_t sequence, std::int64_t length) {
    // Header with length 19 and type 15, command 1 as a u16, then the negated length, the number
    // and an empty second string; the 32-bit cast turns a length of 2,147,483,648 into 00 00 00
    // 80.
    Wire w = bytes({0xDE, 0xDE, 19, 0, 15, 1, 0});
    for (std::int64_t v : {-length, std::int64_t{sequence}, std::int64_t{0}})
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return w;
}

// Feeds bytes to a parser the way a connection does and keeps what it delivers.
class PacketParserTest : public ::testing::Test {
protected:
    void feed(const Wire& w) { m_input.append(w); }
    PacketParser::Step step() {
        // The callback owns the packet and moves it into m_delivered.
        return m_parser.step(m_input,
                             [this](std::unique_ptr<Packet> p) { m_delivered.push_back(std::move(*p)); });
    }
    // Parses until the parser wants more bytes; every delivered packet counts as handled at once.
    void parseAll() {
        // At most 1,000 steps, so a parser that never reports kDone fails the test instead of
        // hanging it.
        for (int i = 0; i < 1000 && step() == PacketParser::Step::kBusy; ++i) {
        }
    }

    ByteQueue m_input;
    PacketParser m_parser;
    std::vector<Packet> m_delivered;
};

}  // namespace

TEST_F(PacketParserTest, StreamsWithGarbageResynchroniseOnTheNextRealPacket) {
    const Packet a = rCmdPlay{5, 1};
    const Packet b = rRspCommonMsg{7, "x", "y"};
    const Wire pa = encode(a);
    const Wire pb = encode(b);
    const Wire tail(pb.begin() + 3, pb.end());  // a stream that starts mid-frame
    struct Case {
        const char* name;
        Wire stream;
        std::vector<Packet> expected;
    };
    // Each stream holds bytes that look like a start but cannot be one: a lone 0xDE, type 0 or 18,
    // a length below 5 or past the buffer, or a length too short for the fields; the parser must
    // drop them and find the real packets, all in one step.
    const Case cases[] = {
        {"garbage before", bytes({1, 2, 3, 0xDE, 4, 0xDE}) + pa, {a}},
        {"magic with type 0", bytes({0xDE, 0xDE, 6, 0, 0, 1}) + pa, {a}},
        {"magic with type 18", bytes({0xDE, 0xDE, 6, 0, 18, 1}) + pa + pb, {a, b}},
        {"length below 5", bytes({0xDE, 0xDE, 3, 0, 1}) + bytes({0xDE, 0xDE, 0, 0, 5}) + pa, {a}},
        {"length beyond the receive buffer", bytes({0xDE, 0xDE, 0xFF, 0xFF, 1}) + pa, {a}},
        {"fields that do not fit the length", bytes({0xDE, 0xDE, 7, 0, 3, 1, 2}) + pb, {b}},
        {"starts mid-frame", tail + pa + pb, {a, b}},
        {"several in one read", pa + pb + pa, {a, b, a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue input;
        PacketParser parser;
        std::vector<Packet> delivered;
        input.append(c.stream);
        EXPECT_EQ(parser.step(input, [&](std::unique_ptr<Packet> p) { delivered.push_back(std::move(*p)); }),
                  PacketParser::Step::kDone);
        EXPECT_EQ(delivered, c.expected);
    }
}

TEST_F(PacketParserTest, APacketSplitAcrossReadsWaitsUntilItIsWhole) {
    const Packet p = rRspLogin{1, "KOVAN", "1.0.0.1", "", "item", "", "clue"};
    const Wire w = encode(p);
    // Seven bytes are the header and two field bytes; they stay buffered and nothing is delivered
    // until the rest arrives.
    feed(Wire(w.begin(), w.begin() + 7));
    EXPECT_EQ(step(), PacketParser::Step::kDone);
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_EQ(m_parser.bufferedBytes(), 7u);
    feed(Wire(w.begin() + 7, w.end()));
    EXPECT_EQ(step(), PacketParser::Step::kDone);
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0], p);
}

TEST_F(PacketParserTest, ByteByByteDeliversEveryPacketInOrder) {
    std::vector<Packet> sent;
    Wire stream;
    for (int i = 0; i < 40; ++i) {
        // Forty audio packets of 0 to 507 data bytes, fed one byte per step; each step must end
        // with kDone, and nothing may stay buffered.
        sent.push_back(rRspAudio{i, std::string(static_cast<std::size_t>(i * 13), static_cast<char>(i))});
        stream = stream + encode(sent.back());
    }
    for (std::uint8_t b : stream) {
        feed({b});
        EXPECT_EQ(step(), PacketParser::Step::kDone);
    }
    EXPECT_EQ(m_delivered, sent);
    EXPECT_EQ(m_parser.bufferedBytes(), 0u);
}

TEST_F(PacketParserTest, MoreInputThanTheReceiveBufferIsParsedInOneStep) {
    // 40 packets of 1,013 bytes are more than the 16 KB buffer holds; none may wait for another read.
    std::vector<Packet> sent;
    for (int i = 0; i < 40; ++i) {
        sent.push_back(rRspAudio{i, std::string(1000, 'a')});
        feed(encode(sent.back()));
    }
    parseAll();
    EXPECT_EQ(m_delivered, sent);
    EXPECT_TRUE(m_input.empty());
}

TEST_F(PacketParserTest, ALongStringIsDeliveredOnlyWhenItsLastChunkArrives) {
    const std::string text = patterned(10000, 1);
    // firstSequence 4 gives the long string number 4; its three chunks add up to 10,000, and the
    // packet stays held until the last one.
    feed(encode(rRspCommonMsg{96, text, "name"}, 4));
    parseAll();
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_EQ(m_parser.pendingLongStrings(), 1u);
    std::size_t at = 0;
    for (std::size_t n : {4096u, 4096u, 1808u}) {
        EXPECT_TRUE(m_delivered.empty());
        feed(chunk(4, text.substr(at, n)));
        parseAll();
        at += n;
    }
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0], Packet(rRspCommonMsg{96, text, "name"}));
    EXPECT_EQ(m_parser.pendingLongStrings(), 0u);
    EXPECT_EQ(m_parser.heldBackPackets(), 0u);
}

TEST_F(PacketParserTest, TwoLongStringsOfOnePacketArriveInterleavedSecondFirst) {
    const std::string first = patterned(5000, 2);
    const std::string second = patterned(9000, 3);
    const Packet p = rCmdCommonMsg{63, first, second};
    // first takes 4,096 + 904 bytes and second 4,096 + 4,096 + 808; neither is complete after the
    // first parse, and the last two chunks complete both.
    feed(encode(p, 0));  // numbers 0 and 1
    feed(chunk(1, second.substr(0, 4096)));
    feed(chunk(0, first.substr(0, 4096)));
    feed(chunk(1, second.substr(4096, 4096)));
    parseAll();
    EXPECT_TRUE(m_delivered.empty());
    feed(chunk(1, second.substr(8192)));
    feed(chunk(0, first.substr(4096)));
    parseAll();
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0], p);
}

TEST_F(PacketParserTest, PacketsCompletingInReverseOrderKeepTheirOwnStrings) {
    const Packet p1 = rRspCommonMsg{1, patterned(2000, 4), ""};
    const Packet p2 = rRspCommonMsg{2, patterned(3000, 5), "b"};
    // Each encode numbers from its own firstSequence, so p1's string is 0 and p2's is 1; the play
    // packet has none and is delivered at once.
    feed(encode(p1, 0) + encode(p2, 1) + encode(rCmdPlay{9, 0}));
    feed(chunk(1, p2.as<rRspCommonMsg>()->param1));
    parseAll();
    ASSERT_EQ(m_delivered.size(), 2u);
    EXPECT_EQ(m_delivered[0], Packet(rCmdPlay{9, 0}));
    // p2 completes first and is delivered before p1, each with its own text.
    EXPECT_EQ(m_delivered[1], p2);
    feed(chunk(0, p1.as<rRspCommonMsg>()->param1));
    parseAll();
    ASSERT_EQ(m_delivered.size(), 3u);
    EXPECT_EQ(m_delivered[2], p1);
}

TEST_F(PacketParserTest, AChunkForNoPendingStringIsIgnored) {
    // Number 99 was never announced, so its chunk is dropped and parsing goes on.
    feed(chunk(99, "orphan") + encode(rCmdPlayStop{}));
    parseAll();
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].type, PacketType::kCmdPlayStop);
}

TEST_F(PacketParserTest, AChunkLongerThanTheRestOfItsStringIsDataExceeded) {
    // 1,000 + 501 is one byte more than the announced 1,500.
    feed(announcing(0, 1500) + chunk(0, std::string(1000, 'a')) + chunk(0, std::string(501, 'b')));
    try {
        parseAll();
        FAIL() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Data exceeded buffer !");
    }
}

TEST_F(PacketParserTest, AnnouncedLongStringsBeyondTheLimitsEndTheConnection) {
    struct Case {
        const char* name;
        Wire allowed;
        Wire refused;
    };
    Wire manyStrings;
    for (std::size_t i = 0; i < wire::kMaxPendingLongStrings; ++i)
        manyStrings = manyStrings + announcing(static_cast<std::int32_t>(i), 1024);
    const std::int64_t maxLength = wire::kMaxLongStringLength;
    // Each case first feeds what must be accepted, then what must be refused: a string one byte
    // over kMaxLongStringLength, a length of 2^31, one string beyond kMaxPendingLongStrings, or a
    // third string after two of the maximum size.
    const Case cases[] = {
        {"one string over 64 MiB", announcing(0, maxLength), announcing(1, maxLength + 1)},
        {"the most negative length", {}, announcing(0, 2147483648LL)},
        {"too many strings", manyStrings, announcing(99999, 1024)},
        {"too many bytes", announcing(0, maxLength) + announcing(1, maxLength), announcing(2, 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue input;
        PacketParser parser;
        const auto ignore = [](std::unique_ptr<Packet>) {};
        input.append(c.allowed);
        EXPECT_EQ(parser.step(input, ignore), PacketParser::Step::kDone);
        input.append(c.refused);
        EXPECT_THROW(parser.step(input, ignore), ProtocolError);
    }
}

TEST_F(PacketParserTest, AFullDecodeAreaPausesParsingUntilTheNextStep) {
    // Each record takes one byte more than recordSize in the decode area, so fit records fill it;
    // five more force a second step.
    const std::size_t perRecord = 1 + PacketCodec::recordSize(13);
    const std::size_t fit = wire::kDecodeAreaSize / perRecord;
    std::vector<Packet> sent;
    for (std::size_t i = 0; i < fit + 5; ++i) {
        rChannelState s;
        s.channelId = static_cast<std::int32_t>(i);
        sent.push_back(s);
        feed(encode(s));
    }
    // The first step stops with input left and reports kBusy; the next delivers the rest in order.
    EXPECT_EQ(step(), PacketParser::Step::kBusy);
    EXPECT_EQ(m_delivered.size(), fit);
    EXPECT_EQ(step(), PacketParser::Step::kDone);
    EXPECT_EQ(m_delivered, sent);
}

TEST_F(PacketParserTest, AReassembledPacketWithoutRoomIsDeliveredFirstInTheNextStep) {
    // The long-string packet is held back first; the area is then filled so tightly that, when its last
    // chunk arrives, the reassembled record no longer fits.
    const Packet held = rRspLogin{1, "S", patterned(2000, 6), "", "", "", ""};
    // The held login's 2,000-byte version goes out as long string 0; line-state fillers then fill
    // the area, and empty logins take what is left until less than one login record remains.
    const std::size_t heldSize = 1 + PacketCodec::recordSize(12);
    feed(encode(held, 0));
    std::vector<Packet> fillers;
    std::size_t used = 0;
    for (int i = 0; used + 1 + PacketCodec::recordSize(13) <= wire::kDecodeAreaSize; ++i) {
        rChannelState s;
        s.channelId = i;
        fillers.push_back(s);
        used += 1 + PacketCodec::recordSize(13);
    }
    while (wire::kDecodeAreaSize - used >= heldSize) {
        fillers.push_back(rRspLogin{2, "", "", "", "", "", ""});
        used += heldSize;
    }
    for (const auto& f : fillers) feed(encode(f));
    feed(chunk(0, held.as<rRspLogin>()->version));
    const Packet after = rCmdPlayStop{};
    feed(encode(after));

    // The first step delivers only the fillers; the reassembled login waits for the next step and
    // comes ahead of the packet that followed it.
    EXPECT_EQ(step(), PacketParser::Step::kBusy);
    EXPECT_EQ(m_delivered, fillers);
    EXPECT_EQ(step(), PacketParser::Step::kDone);
    ASSERT_EQ(m_delivered.size(), fillers.size() + 2);
    EXPECT_EQ(m_delivered[fillers.size()], held);
    EXPECT_EQ(m_delivered[fillers.size() + 1], after);
}
