/*
 * Tests for CommandParser: each builds a byte stream the way the service writes it, from 11-byte
 * update commands, digit commands and voice-file packets, and checks the list of DeviceCommands it
 * yields. expectParsed feeds each stream twice, whole and one byte at a time, so any split point
 * must give the same result. The counters rejectedCommands and rejectedBytes, voiceInProgress and
 * flush show how the parser drops bad input and when it releases a voice packet it is still
 * holding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tools/devsim/CommandParser.h"

namespace kovan::devsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = DeviceCommand::Kind;

// The checksum is the low byte of the sum of every byte before it.
std::uint8_t sum(const Bytes& b) { return static_cast<std::uint8_t>(std::accumulate(b.begin(), b.end(), 0u) & 0xFF); }

Bytes update(std::uint8_t a, std::uint8_t b) {
    // "zd", type 10, two value bytes and five zero bytes: 10 bytes, which the checksum brings to
    // 11.
    Bytes cmd = {'z', 'd', 10, a, b, 0, 0, 0, 0, 0};
    cmd.push_back(sum(cmd));
    return cmd;
}

// "zd", type 30, a length byte, the mapped digits and a checksum; "9" gives 1 + 4 + 1 = 6 bytes.
Bytes digits(const std::string& mapped) {
    Bytes cmd(4 + mapped.size());
    cmd[0] = 'z';
    cmd[1] = 'd';
    cmd[2] = 30;
    cmd[3] = static_cast<std::uint8_t>(mapped.size());
    std::copy(mapped.begin(), mapped.end(), cmd.begin() + 4);
    cmd.push_back(sum(cmd));
    return cmd;
}

// A file sent as the service sends it: "zd" 20 + 381 bytes, then raw packets of up to 384.
std::vector<Bytes> voicePackets(std::size_t fileSize, std::uint8_t fill = 0x80) {
    std::vector<Bytes> packets;
    Bytes first = {'z', 'd', 20};
    // The first packet is always 384 bytes, 3 header bytes plus 381 fill, even when the file is
    // shorter.
    first.resize(384, fill);
    packets.push_back(first);
    // Example: for a 1000-byte file the first packet carries 381 bytes, then one of 384 and a last
    // one of 235.
    std::size_t sent = std::min<std::size_t>(fileSize, 381);
    while (sent < fileSize) {
        const std::size_t n = std::min<std::size_t>(384, fileSize - sent);
        packets.emplace_back(n, fill);
        sent += n;
    }
    return packets;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct Summary {
    Kind kind;
    std::size_t size;
    std::string digits;
    bool operator==(const Summary&) const = default;
};

// Lets gtest print a Summary when an EXPECT_EQ over summaries fails.
std::ostream& operator<<(std::ostream& os, const Summary& s) {
    return os << static_cast<int>(s.kind) << "/" << s.size << "/" << s.digits;
}

std::vector<Summary> summarise(const std::vector<DeviceCommand>& commands) {
    std::vector<Summary> out;
    for (const auto& c : commands) {
        out.push_back({c.kind, c.bytes.size(), c.digits});
    }
    return out;
}

// Feeds in one piece and byte by byte: a stream torn anywhere must parse the same.
void expectParsed(const Bytes& stream, const std::vector<Summary>& expected, bool flushAtEnd = false) {
    for (const bool byteByByte : {false, true}) {
        CommandParser parser;
        std::vector<DeviceCommand> out;
        if (byteByByte) {
            for (const std::uint8_t b : stream) {
                parser.feed(std::span(&b, 1), out);
            }
        } else {
            parser.feed(stream, out);
        }
        // flush releases a short voice packet the parser is still holding because it could yet
        // grow.
        if (flushAtEnd) {
            parser.flush(out);
        }
        EXPECT_EQ(summarise(out), expected) << (byteByByte ? "byte by byte" : "in one piece");
    }
}

TEST(CommandParser, UpdateWithGoodChecksumIsTakenWhole) {
    const Bytes cmd = update(0x2A, 0x01);
    CommandParser parser;
    std::vector<DeviceCommand> out;
    parser.feed(cmd, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Kind::Update);
    EXPECT_EQ(out[0].bytes, cmd);
    EXPECT_EQ(parser.rejectedCommands(), 0u);
}

TEST(CommandParser, BadChecksumDropsOnlyThatCommand) {
    Bytes bad = update(0x2A, 0x01);
    // Flipping bits in the last byte breaks only the checksum, and the command around it stays
    // well formed.
    bad.back() ^= 0x5A;
    Bytes badDigits = digits("123");
    badDigits.back() ^= 0x01;
    const Bytes stream = join({bad, update(1, 2), badDigits, digits("9")});
    // Both broken commands are dropped, and the good update and digit command after each are still
    // found, so the parser finds its place again.
    expectParsed(stream, {{Kind::Update, 11, ""}, {Kind::Digits, 6, "9"}});

    CommandParser parser;
    std::vector<DeviceCommand> out;
    parser.feed(stream, out);
    EXPECT_EQ(parser.rejectedCommands(), 2u);
}

TEST(CommandParser, DigitsAreRestoredFromTheirDeviceMapping) {
    const struct {
        const char* mapped;
        const char* restored;
    } cases[] = {{"<1;2=3", "#1*2,3"}, {"0212", "0212"}, {"=<;", ",#*"}, {"", ""}};
    for (const auto& c : cases) {
        const Bytes cmd = digits(c.mapped);
        expectParsed(cmd, {{Kind::Digits, cmd.size(), c.restored}});
    }
}

// 1000 bytes: a 384-byte first packet with 381 audio bytes, then 384 and 235.
TEST(CommandParser, VoiceFileSplitsIntoItsPacketsUpToTheNextCommand) {
    // The update after the last packet is what ends the voice transfer, so the 235-byte packet is
    // released without a flush.
    const Bytes stream = join({update(0, 0), join(voicePackets(1000)), update(1, 0), update(1, 0)});
    expectParsed(stream, {{Kind::Update, 11, ""},
                          {Kind::Voice, 384, ""},
                          {Kind::Voice, 384, ""},
                          {Kind::Voice, 235, ""},
                          {Kind::Update, 11, ""},
                          {Kind::Update, 11, ""}});
}

TEST(CommandParser, OnlyTheHeaderPacketIsMarkedFirst) {
    CommandParser parser;
    std::vector<DeviceCommand> out;
    // 381, then 384, 384 and 10 file bytes give four packets; the 10-byte one is released only by
    // flush.
    parser.feed(join(voicePackets(381 + 384 + 384 + 10)), out);
    parser.flush(out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0].voiceFirst);
    EXPECT_FALSE(out[1].voiceFirst);
    EXPECT_FALSE(out[2].voiceFirst);
    EXPECT_EQ(out[3].bytes.size(), 10u);
}

TEST(CommandParser, LastShortPacketWaitsForFlushWhenNothingFollows) {
    CommandParser parser;
    std::vector<DeviceCommand> out;
    parser.feed(join(voicePackets(381 + 100)), out);
    // Nothing follows the 100 raw bytes, so the parser cannot yet tell whether more of that packet
    // is coming.
    EXPECT_EQ(out.size(), 1u) << "the 100 raw bytes could still grow";
    EXPECT_TRUE(parser.voiceInProgress());
    parser.flush(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].bytes.size(), 100u);
}

TEST(CommandParser, ShortFileStillSendsAFullFirstPacket) {
    expectParsed(join({join(voicePackets(50)), digits("1")}), {{Kind::Voice, 384, ""}, {Kind::Digits, 6, "1"}});
}

TEST(CommandParser, RawBytesOutsideAVoiceTransferAreGarbage) {
    // Stray bytes, a "zx" that is not a command, and "zd" with the unknown type 99: all 9 bytes
    // are counted as rejected.
    const Bytes junk = {0x80, 0x81, 'z', 'x', 'd', 'z', 'd', 99, 0x00};
    const Bytes stream = join({junk, update(3, 4), Bytes(50, 0x80), digits("<")});
    expectParsed(stream, {{Kind::Update, 11, ""}, {Kind::Digits, 6, "#"}});
    CommandParser parser;
    std::vector<DeviceCommand> out;
    parser.feed(stream, out);
    // The 50 raw bytes between the update and the digit command are also rejected, because no
    // voice transfer is open then.
    EXPECT_EQ(parser.rejectedBytes(), junk.size() + 50);
}

TEST(CommandParser, AnUpdateEndsTheVoiceTransfer) {
    CommandParser parser;
    std::vector<DeviceCommand> out;
    // After the update the transfer is closed, so the 20 raw bytes that follow are rejected and
    // not taken as a voice packet.
    parser.feed(join({join(voicePackets(381)), update(0, 0), Bytes(20, 0x80)}), out);
    EXPECT_FALSE(parser.voiceInProgress());
    EXPECT_EQ(parser.rejectedBytes(), 20u);
    EXPECT_EQ(out.size(), 2u);
}

TEST(CommandParser, RandomBytesNeverYieldOversizedPackets) {
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    CommandParser parser;
    std::vector<DeviceCommand> out;
    for (int round = 0; round < 200; ++round) {
        // Chunks of 0 to 1020 bytes, in steps of 4.
        Bytes chunk(static_cast<std::size_t>(byte(random)) * 4);
        for (auto& b : chunk) {
            // Plenty of command starts among the noise.
            const int r = byte(random);
            // About 8% of bytes are 'z', 8% are 'd' and 4% are the voice type 20; the rest are
            // random.
            b = r < 20 ? 'z' : r < 40 ? 'd' : r < 50 ? 20 : static_cast<std::uint8_t>(byte(random));
        }
        parser.feed(chunk, out);
    }
    parser.flush(out);
    for (const auto& c : out) {
        // Whatever the input, no packet may exceed 384 bytes or be empty, and an update is always
        // exactly 11 bytes.
        ASSERT_LE(c.bytes.size(), 384u);
        ASSERT_GE(c.bytes.size(), 1u);
        if (c.kind == Kind::Update) {
            ASSERT_EQ(c.bytes.size(), 11u);
        }
    }
}

}  // namespace
}  // namespace kovan::devsim
