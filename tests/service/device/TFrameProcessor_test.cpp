// Frame finding and slot handling on hand-made byte streams.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "service/device/TFrameProcessor.h"
#include "tests/service/device/DeviceStream.h"
#include "tests/service/device/FakeReaderContext.h"

namespace kovan {
namespace {

using test::DeviceStream;
using test::FakeReaderContext;
using Bytes = std::vector<std::uint8_t>;

// Bits of the status byte that the tests write into slot 31 of a superframe; each is a distinct
// bit, so they can be combined, as kLineCurrent | kGreeting does below.
constexpr std::uint8_t kLineCut = 0x01, kRinging = 0x02, kMicButton = 0x04, kTamButton = 0x08,
                       kGreeting = 0x10, kDialConfirm = 0x20, kLineCurrent = 0x40;

// Line samples count up modulo 128 from `first`; microphone samples are the same with the top bit set.
Bytes lineSamples(int first, int count) {
    // The & 0x7F wrap keeps line samples below 0x80, which keeps them apart from microphone
    // samples: lineSamples(126, 4) gives 126, 127, 0, 1.
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>((first + i) & 0x7F));
    return out;
}
Bytes micSamples(int first, int count) {
    // Same count with the top bit set, so micSamples(126, 4) gives 0xFE, 0xFF, 0x80, 0x81.
    Bytes out = lineSamples(first, count);
    for (auto& b : out) b |= 0x80;
    return out;
}

class FrameTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so ctx and flags already exist when commander and
    // frames take references to them; the processor also needs the commander, which is declared
    // before it.
    FrameTest() : commander(ctx, flags), frames(ctx, flags, commander) {}

    // Feeds what the stream gained since the last call; the last frame waits for the next mark.
    void feedNew() {
        // m_fed marks how much of stream.bytes has already been copied, so each call appends only
        // the bytes written since the last call.
        m_pending.insert(m_pending.end(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(m_fed),
                         stream.bytes.end());
        m_fed = stream.bytes.size();
        // feed returns how many trailing bytes it left unconsumed; with 100 bytes pending and 36
        // left over, the first 64 are erased and the 36-byte tail is kept for the next call.
        const std::size_t left = frames.feed(m_pending);
        m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<std::ptrdiff_t>(left));
    }
    // Feeds everything, including the last frame.
    void feedAll() {
        // Writing one extra frame supplies the mark that closes the current last frame; that extra
        // frame then stays pending, and it adds its own samples to the stream.
        stream.frames(1);
        feedNew();
    }
    // A synchronised processor with its channels; the device serial 123456 has been seen.
    void synchronise() {
        stream.defaults = {{7, 56}, {8, 34}, {9, 12}, {10, 3}, {11, 77}};
        stream.superframe();
        feedAll();
        ASSERT_EQ(ctx.channels.size(), 2u);
    }
    // Each superframe carries `bits` in its status slot, so `count` here is the number of status
    // frames a button stays pressed.
    void statusFrames(int count, std::uint8_t bits) {
        for (int i = 0; i < count; ++i) stream.superframe({{31, bits}});
    }

    DeviceStream stream;
    FakeReaderContext ctx;
    TDeviceFlags flags;
    TDeviceCommander commander;
    TFrameProcessor frames;

private:
    Bytes m_pending;
    std::size_t m_fed = 0;
};

TEST_F(FrameTest, FirstFrameSetsTheLengthSecondCreatesTheChannels) {
    stream.frames(40);
    feedAll();
    // 36 bytes per frame, 16 of them samples for each of the two channels.
    EXPECT_EQ(frames.frameLength(), 36u);
    EXPECT_EQ(flags.inputs, 2);
    EXPECT_EQ(ctx.channelCountCalls, 1);
    ASSERT_EQ(ctx.channels.size(), 2u);
    // Frame 0 is skipped; every later frame reaches both channels, de-interleaved.
    // The last frame waits for the mark of the one after it.
    EXPECT_EQ(ctx.line().samples, lineSamples(16, 39 * 16));
    EXPECT_EQ(ctx.mic().samples, micSamples(16, 39 * 16));
    // Frame 39 is the last one processed; 39 mod 32 gives slot 7.
    EXPECT_EQ(frames.lastSlot(), 7);
}

TEST_F(FrameTest, SynchronisesFromAnyStart) {
    struct Case {
        const char* what;
        Bytes prefix;        // bytes in front of the stream
        std::size_t cut;     // bytes cut off the stream's start
        const char* mark;    // mark of every frame
        int firstProcessed;  // index of the first frame whose samples reach the channels
    };
    Bytes garbage;
    std::mt19937 random(7);
    // Every garbage byte lies in 128..191, so none of them can be a mark letter; only the prefix
    // position is tested here.
    for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<std::uint8_t>(random() % 64 + 128));
    // When the start is cut, frame 0 is broken, frame 1 is only measured, and samples begin at
    // frame 2: lineSamples(32, 48 * 16).
    const Case cases[] = {
        {"aligned, upper case", {}, 0, "KV", 1},
        {"lower case marks", {}, 0, "kv", 1},
        {"mixed case marks", {}, 0, "kV", 1},
        {"mixed case marks, other way", {}, 0, "Kv", 1},
        {"starting mid-frame", {}, 17, "KV", 2},
        {"starting one byte in", {}, 1, "KV", 2},
        {"garbage first", garbage, 0, "KV", 1},
        // A stray mark passes for the first frame; it is only measured, so nothing is lost.
        {"a lone mark first", {'K', 'V', 1, 2, 3}, 0, "KV", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeReaderContext context;
        TDeviceFlags f;
        TDeviceCommander cmd(context, f);
        TFrameProcessor p(context, f, cmd);
        DeviceStream s;
        for (int i = 0; i < 50; ++i) s.frame(static_cast<std::uint8_t>(i % 32), 0, c.mark);
        Bytes bytes = c.prefix;
        // closed() ends the stream so that its last frame is confirmed too, which is why all
        // frames up to 49 are expected.
        const Bytes all = s.closed();
        bytes.insert(bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(c.cut), all.end());
        p.feed(bytes);
        ASSERT_EQ(context.channels.size(), 2u);
        EXPECT_EQ(context.line().samples, lineSamples(c.firstProcessed * 16, (50 - c.firstProcessed) * 16));
        EXPECT_EQ(context.mic().samples, micSamples(c.firstProcessed * 16, (50 - c.firstProcessed) * 16));
    }
}

TEST_F(FrameTest, FirstFrameAtSlot17IsOnlyMeasured) {
    // The stream is 32 frames, plus 1 from feedAll; the first frame is measured and the last is
    // pending, so 31 frames reach the channels.
    stream.frame(17, 0).frame(1, 9).frames(30, {{1, 48}});
    feedAll();
    ASSERT_EQ(ctx.channels.size(), 2u);
    EXPECT_EQ(ctx.channelCountCalls, 1);
    // The second frame (slot 1) created the channels and was then handled: its voltage and samples count.
    EXPECT_EQ(ctx.line().samples, lineSamples(16, 31 * 16));
    EXPECT_EQ(ctx.voltage, 9);
}

TEST_F(FrameTest, BrokenFramesAreSkippedAndTheStreamRecovers) {
    synchronise();
    const std::size_t before = ctx.line().samples.size();
    // Ten frames, the fifth with a damaged mark, then a burst of garbage, then clean frames.
    for (int i = 0; i < 10; ++i) {
        stream.frames(1);
        // A frame is 36 bytes, so this overwrites the first mark byte of the frame just written.
        if (i == 4) stream.bytes[stream.bytes.size() - 36] = 'X';
    }
    // A run of one mark letter is meant to start the search again and again without ever
    // confirming a frame.
    stream.raw(Bytes(100, 'K'));
    stream.frames(20);
    feedAll();
    // The frame before the damaged one cannot be confirmed either, and the frame before the garbage is
    // lost with it: 10 + 20 + 1 frames sent, 3 lost.
    EXPECT_EQ(ctx.line().samples.size() - before, (10 + 20 + 1 - 3) * 16u);
    const Bytes& line = ctx.line().samples;
    // The newest frame is still pending, so the last processed samples start 32 before the total:
    // 16 for the pending frame and 16 for the frame's own samples.
    EXPECT_EQ(Bytes(line.end() - 16, line.end()), lineSamples(stream.samplesWritten() - 32, 16));
}

TEST_F(FrameTest, GarbageAloneNeverCreatesChannels) {
    std::mt19937 random(11);
    Bytes garbage(200000);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    // Sprinkle lone marks so that the search keeps starting and failing.
    for (std::size_t i = 0; i + 1 < garbage.size(); i += 997) {
        garbage[i] = 'k';
        garbage[i + 1] = 'V';
    }
    frames.feed(garbage);
    EXPECT_TRUE(ctx.channels.empty());
    stream.frames(10);
    frames.feed(stream.closed());
    ASSERT_EQ(ctx.channels.size(), 2u);
    // A stray mark in the garbage already passed for the first frame: the clean stream's first frame is
    // the second one and is processed whole.
    EXPECT_EQ(ctx.line().samples, lineSamples(0, 10 * 16));
}

TEST_F(FrameTest, DeviceIdentificationAndVoltage) {
    synchronise();
    EXPECT_EQ(flags.deviceSerialText(), "123456");
    EXPECT_EQ(flags.firmware, 3);
    EXPECT_EQ(flags.slot11, 77);
    // The identity is taken again from each superframe, so a new serial replaces the old one.
    stream.superframe({{1, 48}, {7, 5}, {8, 0}, {9, 0}});
    feedAll();
    EXPECT_EQ(ctx.voltage, 48);
    EXPECT_EQ(flags.deviceSerialText(), "000005");
}

TEST_F(FrameTest, SlotZeroCharactersFollowTheCallerIdSource) {
    struct Case {
        const char* what;
        int cid;
        bool ringing;
        std::string number;
        char c;
        std::string expected;
        int missedChecks;
    };
    const Case cases[] = {
        {"digit while idle", 0, false, "", '5', "5", 0},
        {"dialled after +", 0, false, "+12", '#', "+12#", 0},
        {"not while ringing", 0, true, "", '5', "", 0},
        {"no Z from the device", 0, false, "", 'Z', "", 0},
        {"not after a decoded caller", 0, false, "-X123Y", '5', "-X123Y", 0},
        {"not on an incoming call", 0, false, "-", '5', "-", 0},
        {"device number while ringing", 1, true, "-X12", 'Y', "-X12Y", 0},
        {"device Z files a missed call", 1, false, "-X12Y", 'Z', "-X12YZ", 1},
        {"other CIDType ignores", 2, false, "", '5', "", 0},
        {"unknown character", 1, false, "", 'G', "", 0},
        {"lower-case hex", 1, false, "", 'a', "", 0},
        {"24 characters take one more", 1, false, std::string(24, '1'), '2', std::string(24, '1') + "2", 0},
        {"25 characters are full", 1, false, std::string(25, '1'), '2', std::string(25, '1'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeReaderContext context;
        TDeviceFlags f;
        TDeviceCommander cmd(context, f);
        TFrameProcessor p(context, f, cmd);
        DeviceStream s;
        context.cid = c.cid;
        // One superframe plus one frame synchronises the processor; p.feed is called directly
        // here, so the caller has to keep the unconsumed tail itself.
        s.superframe({{31, static_cast<std::uint8_t>(c.ringing ? kRinging : 0)}});
        s.frames(1);
        p.feed(s.bytes);
        ASSERT_EQ(context.channels.size(), 2u);
        // The digits are preset before the character frame arrives; each case decides what the new
        // character does to them.
        context.line().props.changeLiveState([&](rChannelState& st) { st.digits = c.number; });
        DeviceStream rest;
        // The status frame sets the ringing state, the slot-0 frame carries the character, and the
        // slot-1 frame supplies the mark that closes the slot-0 frame.
        rest.frame(31, c.ringing ? kRinging : 0).frame(0, static_cast<std::uint8_t>(c.c)).frame(1);
        // The last frame of s was left unconsumed by the earlier feed, so it is fed again ahead of
        // the new frames.
        const Bytes tail(s.bytes.end() - 36, s.bytes.end());
        Bytes more = tail;
        more.insert(more.end(), rest.bytes.begin(), rest.bytes.end());
        p.feed(more);
        EXPECT_EQ(context.line().digits(), c.expected);
        // A number is published only when the character actually changed the digits.
        EXPECT_EQ(context.line().numberPublishes, c.expected != c.number ? 1 : 0);
        EXPECT_EQ(context.line().missedChecks, c.missedChecks);
    }
}

TEST_F(FrameTest, LineCutIsReportedOnceEachWayButNotForTheVoiceMethod) {
    synchronise();
    stream.superframe({{31, kLineCut}}).superframe({{31, kLineCut}}).superframe({{31, 0}});
    feedAll();
    EXPECT_EQ(ctx.noticeCodes(), (std::vector<int>{kNoticeLineCutChanged, kNoticeLineCutChanged}));
    EXPECT_EQ(ctx.events, std::vector<std::string>{"Hat Koptu: Aygıt Seri No \"123456\""});
    // The cut was reported and then cleared, so the property ends at 0.
    EXPECT_EQ(ctx.line().props.lineCut, 0);

    ctx.notices.clear();
    // Under this record type line-cut changes produce no notice and leave lineCut alone.
    ctx.line().props.RECORD_TYPE = TChannelProperties::rtVoiceLevel;
    stream.superframe({{31, kLineCut}});
    feedAll();
    EXPECT_TRUE(ctx.notices.empty());
    EXPECT_EQ(ctx.line().props.lineCut, 0);
}

TEST_F(FrameTest, RingingLineCurrentAndGreetingRequest) {
    synchronise();
    stream.superframe({{31, kRinging}}).superframe({{31, kRinging}});
    feedAll();
    // Two ringing superframes give only one change, so only transitions are reported.
    EXPECT_EQ(ctx.line().ringChanges, std::vector<bool>{true});
    EXPECT_TRUE(flags.ringing);
    stream.superframe({{31, kLineCurrent | kGreeting}});
    feedAll();
    EXPECT_EQ(ctx.line().ringChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(flags.lineCurrent);
    EXPECT_TRUE(flags.greetingRequested);
    // The greeting request sets the commander's pending action.
    EXPECT_EQ(commander.action(), daGreeting);
    stream.superframe({{31, 0}});
    feedAll();
    EXPECT_FALSE(flags.lineCurrent);
    EXPECT_TRUE(flags.greetingRequested) << "cleared by the call, not by the device";
}

TEST_F(FrameTest, MicrophoneButtonToggleAndPushToTalk) {
    struct Case {
        const char* what;
        int held;
        int minRecord;
        std::int64_t heldMs;  // time from switching on to the release
        std::uint8_t manualAfter;
        std::vector<int> notices;
    };
    // Eleven status frames count as a press. Holding it longer than the limit turns the press into
    // push-to-talk, which switches manual recording off again on release; the limit is 3000 ms by
    // default or minRecord seconds when that is set, and exactly the limit still counts as a
    // toggle.
    const Case cases[] = {
        {"10 frames are not a press", 10, 0, 0, 0, {}},
        {"exactly 11 frames, released at once", 11, 0, 0, 1, {kNoticeChannelButton}},
        {"held 22 frames switches once", 22, 0, 0, 1, {kNoticeChannelButton}},
        {"held exactly the 3 s default", 11, 0, 3000, 1, {kNoticeChannelButton}},
        {"held past the 3 s default", 11, 0, 3001, 0, {kNoticeChannelButton, kNoticeManualRecEnded}},
        {"held 4 s of a 5 s minimum", 11, 5, 4000, 1, {kNoticeChannelButton}},
        {"held 6 s of a 5 s minimum", 11, 5, 6000, 0, {kNoticeChannelButton, kNoticeManualRecEnded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeReaderContext context;
        TDeviceFlags f;
        TDeviceCommander cmd(context, f);
        TFrameProcessor p(context, f, cmd);
        context.minRecord = c.minRecord;
        DeviceStream s;
        // A plain leading superframe synchronises the processor, so every later button frame is
        // seen.
        s.superframe();
        for (int i = 0; i < c.held; ++i) s.superframe({{31, kMicButton}});
        s.frames(1);
        p.feed(s.bytes);
        ASSERT_EQ(context.channels.size(), 2u);
        // The held time is measured on the context's tick, so advancing it here stands for the
        // time between switching on and the release.
        context.tick += c.heldMs;
        DeviceStream release;
        release.frame(31, 0).frame(0);
        Bytes more(s.bytes.end() - 36, s.bytes.end());
        more.insert(more.end(), release.bytes.begin(), release.bytes.end());
        p.feed(more);
        EXPECT_EQ(context.mic().props.MANUALREC, c.manualAfter);
        EXPECT_EQ(context.noticeCodes(), c.notices);
        EXPECT_EQ(context.saved.size(), c.notices.size()) << "every switch is saved";
        if (!context.notices.empty()) {
            TChannelProperties sent;
            // The first notice carries the channel's properties as text: recording switched on, on
            // input 2, the microphone.
            sent.fromText(context.notices[0].second);
            EXPECT_EQ(sent.MANUALREC, 1);
            EXPECT_EQ(sent.CH_NUMBER, 2);
        }
    }
}

TEST_F(FrameTest, SecondShortPressSwitchesManualRecordingOff) {
    synchronise();
    statusFrames(11, kMicButton);
    statusFrames(1, 0);
    statusFrames(11, kMicButton);
    statusFrames(1, 0);
    feedAll();
    EXPECT_EQ(ctx.mic().props.MANUALREC, 0);
    EXPECT_EQ(ctx.noticeCodes(), (std::vector<int>{kNoticeChannelButton, kNoticeChannelButton}));
}

TEST_F(FrameTest, AnsweringMachineButtonWithoutGreetingFallsBackToOff) {
    synchronise();
    statusFrames(11, kTamButton);
    statusFrames(1, 0);
    feedAll();
    ASSERT_EQ(ctx.noticeCodes(), std::vector<int>{kNoticeChannelButton});
    TChannelProperties notified;
    notified.fromText(ctx.notices[0].second);
    EXPECT_EQ(notified.TS, 1) << "clients hear of the switch";
    // The device got one update with the answering machine on (flags A bit 2 clear) ...
    ASSERT_EQ(ctx.writes.size(), 1u);
    // Byte 3 of the written update holds flags A, whose bit 2 is checked here.
    EXPECT_EQ(ctx.writes[0][3] & 0x04, 0);
    // ... and the setting is stored as off.
    EXPECT_EQ(ctx.line().props.TS, 0);
    ASSERT_EQ(ctx.saved.size(), 1u);
    TChannelProperties stored;
    stored.fromText(ctx.saved[0]);
    EXPECT_EQ(stored.TS, 0);
}

TEST_F(FrameTest, AnsweringMachineButtonNeedsElevenFramesAndAGreetingToStayOn) {
    ctx.tsFile = "greet";
    synchronise();
    // Ten frames fall one short of a press, so nothing is notified.
    statusFrames(10, kTamButton);
    statusFrames(1, 0);
    feedAll();
    EXPECT_TRUE(ctx.notices.empty());
    statusFrames(11, kTamButton);
    statusFrames(1, 0);
    feedAll();
    EXPECT_EQ(ctx.line().props.TS, 1);
    // With a greeting file the switch stays on, and no correcting update is written.
    EXPECT_TRUE(ctx.writes.empty());
    EXPECT_EQ(ctx.saved.size(), 1u);
}

TEST_F(FrameTest, ListenFlagOfTheMicrophoneOnlyWithListenLine) {
    synchronise();
    stream.superframe({{30, 1}});
    feedAll();
    // Without a listen line the flag from slot 30 is ignored.
    EXPECT_EQ(ctx.mic().props.WARNING, 0);
    ctx.listen = true;
    // The value 0xFE has its low bit clear, so the flag goes on and then off: two notices.
    stream.superframe({{30, 1}}).superframe({{30, 1}}).superframe({{30, 0xFE}});
    feedAll();
    EXPECT_EQ(ctx.noticeCodes(), (std::vector<int>{kNoticeWarningChanged, kNoticeWarningChanged}));
    EXPECT_EQ(ctx.mic().props.WARNING, 0);
    EXPECT_TRUE(ctx.saved.empty()) << "a live flag, never stored";
}

TEST_F(FrameTest, DialConfirmationCountsStatusFrames) {
    synchronise();
    ASSERT_TRUE(commander.RequestDeviceAction("12", daDigits));
    commander.commandStep();
    statusFrames(49, kDialConfirm);  // with the rest of the current superframe: 50 status frames
    feedAll();
    // Fifty status frames still leave the dial waiting; only the next frame without the bit ends
    // the wait.
    EXPECT_TRUE(commander.dialWaiting());
    statusFrames(1, 0);
    feedAll();
    EXPECT_FALSE(commander.dialWaiting());
    EXPECT_FALSE(commander.sending());
}

TEST_F(FrameTest, FailureInStatusProcessingIsLogged) {
    synchronise();
    ctx.throwOnNotify = true;
    stream.superframe({{31, kLineCut}});
    feedAll();
    EXPECT_EQ(ctx.errors, std::vector<std::string>{"SetDataBits'te hata : notice failed"});
    // The frames after it are processed as usual.
    EXPECT_EQ(ctx.line().samples.size(), static_cast<std::size_t>(stream.samplesWritten() - 16 - 16));
}

}  // namespace
}  // namespace kovan
