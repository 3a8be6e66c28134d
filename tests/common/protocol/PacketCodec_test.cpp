/*
 * Checks PacketCodec against hand-written wire bytes. A packet is two magic bytes 0xDE, a 16-bit
 * little-endian total length that counts the 5-byte header, a type byte from 1 to 17, then the
 * record's fields in little-endian order. The tests round-trip every type, then cover short texts
 * cut to 255 bytes, strings over 1,023 bytes sent as a negative length plus a number for later
 * chunks, overruns, unknown types, malformed input, decoded record sizes and streamed replies. The
 * Bytes builder and the header helper write the expected bytes field by field.
 */
#include "common/protocol/PacketCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/protocol/ProtocolError.h"

using namespace kovan;

namespace {

// Hand-built wire bytes, written field by field as the catalogue lists them.
struct Bytes {
    std::vector<std::uint8_t> v;

    Bytes& u8(int x) {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    Bytes& u16(int x) { return u8(x & 0xFF).u8((x >> 8) & 0xFF); }
    // A negative value wraps to its two's-complement bits, so i32(-1024) writes 00 FC FF FF, the
    // form a long-string announcement takes.
    Bytes& i32(std::int64_t x) {
        const auto u = static_cast<std::uint32_t>(x);
        return u8(u & 0xFF).u8((u >> 8) & 0xFF).u8((u >> 16) & 0xFF).u8(u >> 24);
    }
    Bytes& raw(std::string_view s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    // A four-byte length, then the bytes, with no terminator; an empty text is just 00 00 00 00,
    // which the cases also write as i32(0).
    Bytes& text(std::string_view s) { return i32(static_cast<std::int64_t>(s.size())).raw(s); }
};

// length counts the five header bytes too: header(6, 1) plus one field byte makes the whole 6-byte
// subscribe packet.
Bytes header(int length, int type) {
    return Bytes{}.u8(0xDE).u8(0xDE).u16(length).u8(type);
}

// Encodes into a full-size buffer and keeps only the n bytes written; longs, when given, receives
// pointers to the strings sent as long strings.
std::vector<std::uint8_t> encode(const Packet& p, std::int32_t firstSequence = 0,
                                 std::vector<const std::string*>* longs = nullptr) {
    std::array<std::uint8_t, wire::kBufferSize> buffer{};
    const std::size_t n = PacketCodec::encode(p, firstSequence, buffer, longs);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

rChannelState lineState() {
    rChannelState s;
    s.channelId = 3;
    s.state = rChannelState::stRecording;
    s.startTime = 1.0;  // 3FF0000000000000
    s.sentAt = 2.0;     // 4000000000000000
    s.name = "Ali";
    s.digits = "555";
    s.answeredByMachine = 1;
    return s;
}

struct RoundTripCase {
    const char* name;
    Packet packet;
    std::vector<std::uint8_t> wire;
};

std::vector<RoundTripCase> roundTripCases() {
    // "Çağrı": Ç = C3 87, ğ = C4 9F, ı = C4 B1.
    const std::string cagri =
        "\xC3\x87"
        "a\xC4\x9Fr\xC4\xB1";
    // Each length is the header plus its fields, e.g. login 5 + (4 + 5) + (4 + 2) + 4 + 4 = 28
    // with its two empty texts as bare zero lengths, and line state 5 + 4 + 1 + 8 + 8 + (4 + 3) +
    // 4 + (4 + 3) + 1 + 1 = 46.
    return {
        {"1 subscribe", rCmdSubscribe{0x51}, header(6, 1).u8(0x51).v},
        {"2 unsubscribe", rCmdUnsubscribe{0x80}, header(6, 2).u8(0x80).v},
        {"3 play", rCmdPlay{-2, rCmdPlay::kLiveLine},
         header(10, 3).u8(0xFE).u8(0xFF).u8(0xFF).u8(0xFF).u8(1).v},
        {"4 play control", rCmdPlayControl{2, 0x01020304}, header(13, 4).i32(2).u8(4).u8(3).u8(2).u8(1).v},
        {"5 play stop", rCmdPlayStop{}, header(5, 5).v},
        {"6 login", rCmdLogin{"admin", "pw", "", ""}, header(28, 6).text("admin").text("pw").i32(0).i32(0).v},
        {"7 command", rCmdCommonMsg{0x1234, "ab", cagri},
         header(25, 7).u8(0x34).u8(0x12).text("ab").text(cagri).v},
        {"8 unused", Packet::empty(PacketType::kUnused8), header(5, 8).v},
        {"9 chunk", rBigChunk{7, "xyz"}, header(24, 9).i32(7).i32(0).i32(0).i32(3).raw("xyz").v},
        {"10 play end", rRspPlayEnd{}, header(5, 10).v},
        {"11 play reply", rRspPlay{1, 0, 42, 100000, 49, 4478, "GSM", "a.wav"},
         header(42, 11).i32(1).u8(0).i32(42).i32(100000).i32(49).i32(4478).text("GSM").text("a.wav").v},
        {"12 login reply", rRspLogin{1, "KOVAN", "1.0.0.1", "", "item", "", "clue"},
         header(53, 12).i32(1).text("KOVAN").text("1.0.0.1").i32(0).text("item").i32(0).text("clue").v},
        {"13 line state", lineState(),
         header(46, 13)
             .i32(3)
             .u8(2)
             .raw(std::string("\0\0\0\0\0\0\xF0\x3F", 8))
             .raw(std::string("\0\0\0\0\0\0\0\x40", 8))
             .text("Ali")
             .i32(0)
             .text("555")
             .u8(1)
             .u8(0)
             .v},
        {"14 audio", rRspAudio{65, "\x01\x02"}, header(15, 14).i32(65).i32(2).u8(1).u8(2).v},
        {"15 command reply", rRspCommonMsg{96, "", "x"}, header(16, 15).u16(96).i32(0).text("x").v},
        {"16 change", rRspChangeNotify{2, 1, "item", ""}, header(19, 16).u8(2).u8(1).text("item").i32(0).v},
        {"17 unused", Packet::empty(PacketType::kUnused17), header(5, 17).v},
    };
}

}  // namespace

TEST(PacketCodec, EveryTypeEncodesToItsBytesAndDecodesBack) {
    const auto cases = roundTripCases();
    ASSERT_EQ(cases.size(), 17u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.packet), c.wire);
        Packet decoded;
        std::vector<PacketCodec::LongString> longs;
        ASSERT_EQ(PacketCodec::decode(c.wire, decoded, &longs), PacketCodec::DecodeStatus::kOk);
        EXPECT_EQ(decoded, c.packet);
        // No string here exceeds 1,023 bytes, so decoding must report no long strings.
        EXPECT_TRUE(longs.empty());
    }
}

// Encoding an rRspPlay or rChannelState directly must give the same bytes as going through a
// Packet, which the encode helper builds by implicit conversion.
TEST(PacketCodec, RecordOverloadsEncodeLikeThePacket) {
    std::array<std::uint8_t, wire::kBufferSize> a{};
    const rRspPlay play{1, 1, 7, 0, -1, 0, "GSM", "x"};
    const std::size_t n = PacketCodec::encode(play, 0, a);
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n)), encode(play));
    const std::size_t m = PacketCodec::encode(lineState(), 0, a);
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(m)),
              encode(lineState()));
}

TEST(PacketCodec, ShortTextsAreCutTo255BytesAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::string expected;
    };
    std::string sh;  // "ş" is two bytes: 255 would split the 128th
    for (int i = 0; i < 150; ++i) sh += "\xC5\x9F";
    // Cutting never splits a character: 150 two-byte characters make 300 bytes, and the cut lands
    // at 254, the end of the 127th.
    const Case cases[] = {
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(255, 'b'), std::string(255, 'b')},
        {sh, sh.substr(0, 254)},
    };
    for (const auto& c : cases) {
        rRspPlay play;
        play.codecName = c.text;
        const auto wire = encode(play);
        // 34 bytes is the reply without the codec text: 5 + 4 + 1 + 16 + 4 + 4, the last 4 being
        // the other, empty text.
        EXPECT_EQ(wire.size(), 34 + c.expected.size());
        Packet decoded;
        ASSERT_EQ(PacketCodec::decode(wire, decoded), PacketCodec::DecodeStatus::kOk);
        EXPECT_EQ(decoded.as<rRspPlay>()->codecName, c.expected);
    }
}

TEST(PacketCodec, WireStringsOver1023BytesBecomeNumberedLongStrings) {
    const std::string inline1023(1023, 'i');
    const std::string long1024(1024, 'L');
    const std::string long5000(5000, 'M');

    std::vector<const std::string*> longs;
    const rCmdCommonMsg atLimit{1, inline1023, ""};
    const auto wire = encode(atLimit, 10, &longs);
    // 5 header + 2 command + 4 length + 1,023 bytes + 4 for the empty second string: 1,023 bytes
    // still go inline.
    EXPECT_EQ(wire.size(), 5u + 2 + 4 + 1023 + 4);
    EXPECT_TRUE(longs.empty());

    const Packet both = rRspCommonMsg{2, long1024, long5000};
    const auto packed = encode(both, 10, &longs);
    // Each long string becomes its negated length and a number counted from firstSequence in field
    // order, -1024 with 10 and -5000 with 11, giving a 23-byte packet.
    EXPECT_EQ(packed, header(23, 15).u16(2).i32(-1024).i32(10).i32(-5000).i32(11).v);
    ASSERT_EQ(longs.size(), 2u);
    EXPECT_EQ(longs[0], &both.as<rRspCommonMsg>()->param1);
    EXPECT_EQ(longs[1], &both.as<rRspCommonMsg>()->param2);

    Packet decoded;
    std::vector<PacketCodec::LongString> found;
    ASSERT_EQ(PacketCodec::decode(packed, decoded, &found), PacketCodec::DecodeStatus::kOk);
    ASSERT_EQ(found.size(), 2u);
    // Decoding reports where each string belongs in the decoded packet, with its number and
    // length; the text stays empty until chunks fill it.
    EXPECT_EQ(found[0].target, &decoded.as<rRspCommonMsg>()->param1);
    EXPECT_EQ(found[0].sequence, 10);
    EXPECT_EQ(found[0].length, 1024);
    EXPECT_EQ(found[1].target, &decoded.as<rRspCommonMsg>()->param2);
    EXPECT_EQ(found[1].sequence, 11);
    EXPECT_EQ(found[1].length, 5000);
    EXPECT_TRUE(decoded.as<rRspCommonMsg>()->param1.empty());
}

TEST(PacketCodec, TheMostNegativeLengthIsAnnouncedWithoutOverflow) {
    // Negating INT32_MIN in 32 bits overflows; the decoder must give 2,147,483,648 as a 64-bit
    // length instead.
    const auto wire = header(19, 15).u16(1).i32(std::numeric_limits<std::int32_t>::min()).i32(3).i32(0).v;
    Packet decoded;
    std::vector<PacketCodec::LongString> found;
    ASSERT_EQ(PacketCodec::decode(wire, decoded, &found), PacketCodec::DecodeStatus::kOk);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, 2147483648LL);
}

TEST(PacketCodec, APacketPast16320BytesIsABufferOverrunAndLeavesNothing) {
    std::array<std::uint8_t, wire::kBufferSize> buffer{};
    std::vector<const std::string*> longs;
    // An audio packet spends 13 bytes on the header and two four-byte fields, so kMaxPacketSize -
    // 13 data bytes fill it exactly and one byte more overflows.
    const rRspAudio fits{0, std::string(wire::kMaxPacketSize - 13, 'a')};
    EXPECT_EQ(PacketCodec::encode(fits, 0, buffer, &longs), wire::kMaxPacketSize);

    const rRspAudio tooLong{0, std::string(wire::kMaxPacketSize - 12, 'a')};
    try {
        PacketCodec::encode(tooLong, 0, buffer, &longs);
        FAIL() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Buffer Overrun");
    }
    // A chunk adds its own header and fields to the data, so kMaxPacketSize data bytes cannot fit
    // either.
    EXPECT_THROW(PacketCodec::encodeChunk(0, std::string(wire::kMaxPacketSize, 'c'), buffer), ProtocolError);
    // A buffer smaller than a packet is an overrun too, never a write past it.
    std::array<std::uint8_t, 8> small{};
    EXPECT_THROW(PacketCodec::encode(rCmdPlayControl{1, 2}, 0, small), ProtocolError);
    EXPECT_TRUE(longs.empty());
}

TEST(PacketCodec, TypesOutside1To17AreUnknownPacketIds) {
    for (int type : {0, 18, 255}) {
        SCOPED_TRACE(type);
        const auto wire = header(5, type).v;
        Packet decoded;
        try {
            PacketCodec::decode(wire, decoded);
            FAIL() << "no exception";
        } catch (const ProtocolError& e) {
            EXPECT_STREQ(e.what(), "Unknown packet Id.");
        }
        EXPECT_THROW(PacketCodec::recordSize(static_cast<std::uint8_t>(type)), ProtocolError);
    }
    // encode also throws when the type field disagrees with the record held, or names no known
    // type.
    Packet mismatched = rCmdPlay{1, 0};
    mismatched.type = PacketType::kChannelState;
    EXPECT_THROW(encode(mismatched), ProtocolError);
    EXPECT_THROW(encode(Packet{}.empty(static_cast<PacketType>(18))), ProtocolError);
}

TEST(PacketCodec, MalformedBytesAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        PacketCodec::DecodeStatus expected;
    };
    using S = PacketCodec::DecodeStatus;
    // Wrong leading bytes, or too few bytes to hold both, give kBadMagic; after good magic, any
    // length or field that does not add up gives kMalformed, such as a length of 9 for a play
    // packet that needs 10, a short text of 256, or a login with three of its four strings.
    const Case cases[] = {
        {"wrong magic", Bytes{}.u8(0xDE).u8(0xDD).u16(6).u8(1).u8(0).v, S::kBadMagic},
        {"one byte", Bytes{}.u8(0xDE).v, S::kBadMagic},
        {"header cut short", Bytes{}.u8(0xDE).u8(0xDE).u16(5).v, S::kMalformed},
        {"length below 5", header(4, 5).v, S::kMalformed},
        {"length past the bytes", header(7, 1).u8(1).v, S::kMalformed},
        {"field past the length", header(9, 3).i32(5).u8(0).v, S::kMalformed},
        {"short text of 256",
         header(34 + 256, 11).i32(1).u8(0).i32(0).i32(0).i32(0).i32(0).text(std::string(256, 'x')).i32(0).v,
         S::kMalformed},
        {"negative short text", header(34, 11).i32(1).u8(0).i32(0).i32(0).i32(0).i32(0).i32(-1).i32(0).v,
         S::kMalformed},
        {"inline string past the packet", header(15, 7).u16(1).i32(100).i32(0).v, S::kMalformed},
        {"long string without its number", header(11, 15).u16(1).i32(-2000).v, S::kMalformed},
        {"chunk with negative length", header(21, 9).i32(0).i32(0).i32(0).i32(-1).v, S::kMalformed},
        {"chunk longer than its packet", header(22, 9).i32(0).i32(0).i32(0).i32(2).u8(7).v, S::kMalformed},
        {"audio longer than its packet", header(14, 14).i32(0).i32(5).u8(1).v, S::kMalformed},
        {"login with three strings", header(17, 6).i32(0).i32(0).i32(0).v, S::kMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy on the heap of exactly the case's size lets the sanitizer catch any read past it.
        std::vector<std::uint8_t> exact(c.bytes);
        Packet decoded;
        std::vector<PacketCodec::LongString> longs;
        EXPECT_EQ(PacketCodec::decode(exact, decoded, &longs), c.expected);
        EXPECT_TRUE(longs.empty());
    }
}

TEST(PacketCodec, TrailingBytesAfterTheFieldsAreIgnored) {
    Packet decoded;
    // Length 9 leaves four bytes after the empty type-8 record; they are skipped, not treated as
    // an error.
    ASSERT_EQ(PacketCodec::decode(header(9, 8).i32(77).v, decoded), PacketCodec::DecodeStatus::kOk);
    EXPECT_EQ(decoded, Packet::empty(PacketType::kUnused8));
    // Bytes beyond the length field belong to the next packet and are not read.
    ASSERT_EQ(PacketCodec::decode(header(7, 1).u8(3).u8(9).u8(0xDE).v, decoded),
              PacketCodec::DecodeStatus::kOk);
    EXPECT_EQ(decoded, Packet(rCmdSubscribe{3}));
}

// recordSize is a type's decoded record size: one byte for subscribe, none for play stop, and for
// line state the fixed fields plus 256 bytes for each of its three texts.
TEST(PacketCodec, RecordSizesFollowTheFieldWidths) {
    EXPECT_EQ(PacketCodec::recordSize(1), 1u);
    EXPECT_EQ(PacketCodec::recordSize(5), 0u);
    EXPECT_EQ(PacketCodec::recordSize(13), 4u + 1 + 8 + 8 + 3 * 256 + 1 + 1);
    for (int t = 1; t <= 17; ++t)
        EXPECT_LT(PacketCodec::recordSize(static_cast<std::uint8_t>(t)), wire::kDecodeAreaSize);
}

// The reply whose parameter 2 the caller streams: the same bytes as the reply with the text, its long
// strings in field order with a null entry for the streamed one; no streamed string of 1,023 bytes or less.
TEST(PacketCodec, AStreamedReplyEncodesAsTheReplyWithTheText) {
    struct Case {
        std::size_t param1;
        std::int64_t param2;
        std::int32_t firstSequence;
    };
    // Only the 3,000-byte param1 is long itself; every param2 is at least 1,024 bytes, so the
    // streamed string always gets a number.
    for (const Case c : {Case{0, 1024, 0}, Case{100, 70000, 5}, Case{3000, 5000, 9}}) {
        SCOPED_TRACE(c.param2);
        const std::string p1(c.param1, 'a');
        std::array<std::uint8_t, wire::kBufferSize> streamed{}, whole{};
        std::vector<const std::string*> streamedLongs, wholeLongs;
        // The streamed form gets only param2's length, not its text; its bytes and numbering must
        // match a reply whose param2 is that many real bytes.
        const std::size_t n = PacketCodec::encodeStreamedReply(7, p1, c.param2, c.firstSequence, streamed,
                                                               &streamedLongs);
        const rRspCommonMsg reply{7, p1, std::string(static_cast<std::size_t>(c.param2), 'b')};
        const std::size_t m = PacketCodec::encode(reply, c.firstSequence, whole, &wholeLongs);
        ASSERT_EQ(n, m);
        EXPECT_TRUE(std::equal(streamed.begin(), streamed.begin() + static_cast<std::ptrdiff_t>(n), whole.begin()));
        ASSERT_EQ(streamedLongs.size(), wholeLongs.size());
        EXPECT_EQ(streamedLongs.back(), nullptr);
        if (c.param1 > wire::kInlineStringMax) {
            EXPECT_EQ(*streamedLongs.front(), p1);
        }
    }
    std::array<std::uint8_t, wire::kBufferSize> buffer{};
    // 1,023 bytes would be written inline, which would need the text itself, so streaming them is
    // refused.
    EXPECT_THROW(PacketCodec::encodeStreamedReply(7, "", 1023, 0, buffer, nullptr), ProtocolError);
}
