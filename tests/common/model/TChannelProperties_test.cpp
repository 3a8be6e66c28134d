/*
 * Checks the text form of channel properties, users and devices, and the channel display-name
 * rule. It also checks that unreadable numbers and boolean words are read leniently. Finally it
 * pins the layout of the fixed 800-byte binary channel-state block, including how long texts are
 * cut.
 */
#include <gtest/gtest.h>

#include "common/model/TChannelProperties.h"
#include "common/model/TUser.h"
#include "common/model/TZelDevice.h"
#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {
namespace {

// Every field is given a non-default value, so the round trip shows that each one is both written
// and read.
TEST(ChannelProperties, TextRoundTripEveryField) {
    TChannelProperties p;
    p.setId(42);
    p.setDeviceId("123456");
    p.CH_NUMBER = 1;
    p.setCaption("Muhasebe");
    p.RECORD_TYPE = 2;
    p.DESIBEL = 35;
    p.IDLETIME = 4;
    p.MAX_REC_INTERVAL = 60;
    p.MANUALREC = 1;
    p.present = 1;
    p.DELETED = 0;
    p.CONTROL = 1;
    p.OFFHOOK = 20;
    p.WARNING = 1;
    p.TS = 1;
    p.lineCut = 1;
    p.SHOW_POPUP = 2;
    p.POPUP_DURATION = 9;
    p.TS_DURATION = 60;
    p.TRCOUNT = 5;
    p.CallFlag = true;

    TChannelProperties q;
    q.fromText(p.toText());
    EXPECT_EQ(q.toText(), p.toText());
    EXPECT_EQ(q.id(), 42);
    EXPECT_EQ(q.caption(), "Muhasebe");
    EXPECT_EQ(q.TRCOUNT.load(), 5);
    EXPECT_TRUE(q.CallFlag);

    // Counts fields by pulling texts until the parser runs out. The channel text must carry
    // exactly 21.
    TItemParser r(p.toText(), kFieldSep);
    int fields = 0;
    while (r.hasMore()) r.nextText(), ++fields;
    EXPECT_EQ(fields, 21);
}

TEST(ChannelProperties, DisplayNameRule) {
    struct Case { int number; const char* caption; const char* name; };
    // Without a caption, displayName is the device id, a dash and the channel number: 1 gives
    // KV1-01, 7 gives KV1-07, 10 gives KV1-10 and 123 gives KV1-0123. A non-empty caption is used
    // as it stands.
    for (auto c : {Case{1, "", "KV1-01"}, Case{10, "", "KV1-10"}, Case{7, "", "KV1-07"}, Case{123, "", "KV1-0123"},
                   Case{2, "Mikrofon", "Mikrofon"}}) {
        TChannelProperties p;
        p.setDeviceId("KV1");
        p.CH_NUMBER = c.number;
        p.setCaption(c.caption);
        EXPECT_EQ(p.displayName(), c.name) << c.number;
        // once written and read back, the display name becomes the caption
        TChannelProperties q;
        q.fromText(p.toText());
        EXPECT_EQ(q.caption(), c.name);
    }
}

TEST(ChannelProperties, UnreadableNumbersReadAsZero) {
    TChannelProperties p;
    // The text holds only three fields. The non-numeric ones read as 0, the device id is kept, and
    // CallFlag stays false because no field reaches it.
    p.fromText("x" + std::string(1, kFieldSep) + "dev" + std::string(1, kFieldSep) + "one");
    EXPECT_EQ(p.id(), 0);
    EXPECT_EQ(p.deviceId(), "dev");
    EXPECT_EQ(p.CH_NUMBER.load(), 0);
    EXPECT_FALSE(p.CallFlag);
}

TEST(ChannelState, BlockLayoutAndRoundTrip) {
    rChannelState s;
    s.channelId = 0x01020304;
    s.state = rChannelState::stRecording;
    s.startTime = 45000.5;
    s.sentAt = 45000.75;
    s.name = "Ayşe";
    s.note = "VIP";
    s.digits = "-X05551234567Y";
    s.answeredByMachine = 1;
    s.marked = 1;
    const auto b = s.toBytes();
    // The block is little-endian: id 0x01020304 puts 0x04 at byte 0 and 0x01 at byte 3. Byte 4
    // holds the state and bytes 5 to 7 stay zero. The name length sits at byte 24 and the digits
    // length at byte 536, with the digit bytes right after it. The two flags are at 792 and 793,
    // and the rest up to byte 799 is zero.
    ASSERT_EQ(b.size(), 800u);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(b[24], s.name.size());
    EXPECT_EQ(b[536], s.digits.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[537]), b[536]), s.digits);
    EXPECT_EQ(b[792], 1);
    EXPECT_EQ(b[793], 1);
    for (size_t i : {5u, 6u, 7u, 794u, 799u}) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(rChannelState::fromBytes(b.data(), b.size()), s);

    auto stamped = b;
    // stampSentAt rewrites only the sent time inside an existing block; the start time reads back
    // unchanged.
    stampSentAt(stamped, 46000.0);
    EXPECT_EQ(rChannelState::fromBytes(stamped.data(), stamped.size()).sentAt, 46000.0);
    EXPECT_EQ(rChannelState::fromBytes(stamped.data(), stamped.size()).startTime, 45000.5);
}

TEST(ChannelState, LongTextsCutAtCharacterBoundary) {
    rChannelState s;
    s.name = std::string(254, 'a') + "ş";  // 256 bytes; the two-byte letter would straddle the limit
    s.digits = std::string(300, '5');
    // Texts are capped at 255 bytes. The name loses its whole two-byte letter and keeps 254 bytes,
    // while the 300 single-byte digits are cut to exactly 255.
    const auto b = s.toBytes();
    const auto back = rChannelState::fromBytes(b.data(), b.size());
    EXPECT_EQ(back.name, std::string(254, 'a'));
    EXPECT_EQ(back.digits, std::string(255, '5'));
    // a short buffer is read as zero-padded
    const uint8_t few[] = {7, 0, 0, 0, 2};
    // Only five bytes are given; the channel id still comes from the first four, giving 7.
    EXPECT_EQ(rChannelState::fromBytes(few, sizeof few).channelId, 7);
}

TEST(UserAndDevice, TextRoundTripsAndBooleanRule) {
    TUser u;
    u.setId(3);
    u.NAME = "operator";
    u.PASSWORD = "0123ABCD";
    u.DISABLED = true;
    u.CLUE = "kedi";
    TUser v;
    v.fromText(u.toText());
    EXPECT_EQ(v.toText(), u.toText());
    const std::string sep(1, kFieldSep);
    // Boolean words are read without regard to case: TRUE and on read as true, while yes and 0
    // read as false.
    for (auto [text, disabled] : {std::pair{"TRUE", true}, {"yes", false}, {"on", true}, {"0", false}}) {
        TUser w;
        w.fromText("1" + sep + "n" + sep + "p" + sep + text + sep + "c");
        EXPECT_EQ(w.DISABLED, disabled) << text;
    }

    TZelDevice d;
    d.setId(1);
    d.ftdiSerial = "KV000001";
    d.inputs = 2;
    d.deviceSerial = "123456";
    d.firmware = 1;
    d.slot11 = 200;
    TZelDevice e;
    e.fromText(d.toText());
    EXPECT_EQ(e.toText(), d.toText());
    // The device round trip keeps every field, including slot11 at a value above 127.
    EXPECT_EQ(e.slot11, 200);
}

}  // namespace
}  // namespace kovan
