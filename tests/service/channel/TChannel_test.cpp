// A channel on a running main thread: its settings, its block levels, publishing, missed calls, ringing and
// the voice-lost notices of its ring; then its call logic block by block — the start methods and their
// hysteresis, the warning announcement, caller numbers from the line audio, missed calls, splits, the
// answering machine — with a real file handler, so every call is checked as the recording and the record
// it leaves; and what becomes of a call when the channel's work ends (device gone, service stopped, failure).

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>

#include "common/audio/ALaw.h"
#include "common/log/KytException.h"
#include "common/model/TPhoneBook.h"
#include "common/protocol/PacketTypes.h"
#include "common/text/Utils.h"
#include "service/channel/TChannel.h"
#include "service/db/TDatabase.h"
#include "service/device/TDeviceManager.h"
#include "support/SoundFiles.h"
#include "tests/service/ServiceTestHome.h"
#include "tests/service/channel/ChannelTestSupport.h"
#include "tests/service/db/DbTestSupport.h"
#include "tests/service/device/DeviceStream.h"
#include "tests/service/device/FakeDeviceBus.h"

namespace kovan {
namespace {

using test::ServiceTestHome;
using test::waitFor;

// 40 frames of one input: silence but for one sample of `loud` in the middle of the block.
void appendBlock(TChannel& channel, std::uint8_t loud) {
    // Each frame is 16 A-law bytes handed over one frame per call, and only byte 7 of frame 20
    // carries `loud`, so the block's loudest sample is exactly the expansion of `loud` and every
    // other sample is the silence code.
    std::array<std::uint8_t, 16> frame{};
    for (int f = 0; f < 40; ++f) {
        // The frame is refilled on every pass because frame 20 changed byte 7; without the refill,
        // every later frame would repeat the loud sample.
        frame.fill(audio::ALaw::kSilence);
        if (f == 20) frame[7] = loud;
        channel.appendSamples(frame.data(), 1);
    }
    channel.batchDelivered();  // as the reader does before it waits for more
}

// Counts the stored channel settings rows, so the tests can check that building a channel inserts
// its row only the first time.
std::size_t channelRows(TMainThread& main) {
    return main.database().OpenSelect("SELECT ID FROM CHANNEL")->rows.size();
}

// The channel takes part in the main thread's fan-out while it lives.
class Listed {
public:
    // Both the constructor and the destructor cast to ILiveChannel*, so the list gets the same
    // pointer on add and on remove; as an RAII guard it also unlists the channel when an ASSERT
    // leaves the test early.
    Listed(TMainThread& main, TChannel& channel) : m_main(main), m_channel(channel) {
        m_main.channelList().add(static_cast<ILiveChannel*>(&channel));
    }
    ~Listed() { m_main.channelList().remove(static_cast<ILiveChannel*>(&m_channel)); }

private:
    TMainThread& m_main;
    TChannel& m_channel;
};

TEST(Channel, NewInputGetsDefaultSettingsStoredOnceAndAnnounced) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    int32_t lineId = 0;
    {
        // Inputs 1 and 2 of one device: each constructor stores its own default row, which gives
        // the two CHANNEL rows and the two loAdded notices checked below.
        TChannel line(nullptr, main, 1, "KV000123AB");
        TChannel mic(nullptr, main, 2, "KV000123AB");
        const TChannelProperties& p = line.properties();
        lineId = p.id();
        EXPECT_GT(lineId, 0);
        EXPECT_EQ(p.deviceId(), "KV000123AB");
        EXPECT_EQ(p.CH_NUMBER, 1);
        EXPECT_EQ(p.caption(), "KV00012-01");
        EXPECT_EQ(p.RECORD_TYPE, 0);
        EXPECT_EQ(p.DESIBEL, 15);
        EXPECT_EQ(p.IDLETIME, 5);
        EXPECT_EQ(p.CONTROL, 1);
        EXPECT_EQ(p.OFFHOOK, 15);
        // The six settings that start switched off are checked together as one sum.
        EXPECT_EQ(p.MAX_REC_INTERVAL + p.MANUALREC + p.WARNING + p.TS + p.lineCut + p.SHOW_POPUP, 0);
        EXPECT_EQ(p.POPUP_DURATION, 5);
        EXPECT_EQ(p.TS_DURATION, 30);
        EXPECT_EQ(p.TRCOUNT, 2);
        EXPECT_EQ(p.liveState().channelId, lineId);
        // The inputs get different defaults: input 1 gets record type 0, input 2 gets record type
        // 3.
        EXPECT_EQ(mic.properties().RECORD_TYPE, 3);
        EXPECT_EQ(mic.properties().caption(), "KV00012-02");
        EXPECT_EQ(channelRows(main), 2u);
        int added = 0;
        for (const auto& c : home.server().changes())
            added += c.kind == lkChannelProperties && c.operation == loAdded;
        EXPECT_EQ(added, 2);
    }
    // The same input later finds its settings again.
    TChannel again(nullptr, main, 1, "KV000123AB");
    EXPECT_EQ(again.properties().id(), lineId);
    EXPECT_EQ(channelRows(main), 2u);
}

TEST(Channel, BlockLevelIsTheLoudestSampleAndFeedsTheSharedHighest) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    TChannel line(nullptr, main, 1, "KV1");
    TChannel mic(nullptr, main, 2, "KV1");
    // The line gets a near full-scale sample and the mic a much softer one, so their levels differ
    // and the shared highest can be told apart.
    const std::uint8_t loud = audio::ALaw::compress(32000);
    const std::uint8_t soft = audio::ALaw::compress(3300);
    appendBlock(line, loud);
    // 100 is the level a near full-scale block reaches; the line's block also sets the window's
    // highest level to 100.
    ASSERT_TRUE(waitFor([&] { return main.levels().line1Level == 100; }));
    EXPECT_EQ(main.levels().highestLevel, 100);
    // A softer block of the other input does not beat the window's highest level ...
    appendBlock(mic, soft);
    // A ring with no ready block means the consumer has taken the mic's block.
    ASSERT_TRUE(waitFor([&] { return !mic.ring().blockReady(); }));
    std::lock_guard g(mic.ring().mutex());  // the block is released under this lock
    // The mic's level stays 0 because its block is softer than the highest level the line set in
    // this window.
    EXPECT_EQ(main.levels().line2Level, 0);
}

TEST(Channel, SofterBlockShowsOnceTheWindowStartsAgain) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    TChannel mic(nullptr, main, 2, "KV1");
    // Resetting the shared highest level starts a new window, so the mic's soft block is now the
    // loudest and its level is shown.
    main.levels().highestLevel = 0;
    // The expected level is the expanded amplitude of the soft sample divided by 322 with integer
    // truncation, the same relation under which the loud block reads 100.
    const int expected = std::abs(audio::ALaw::expand(audio::ALaw::compress(3300))) / 322;
    appendBlock(mic, audio::ALaw::compress(3300));
    ASSERT_TRUE(waitFor([&] { return main.levels().line2Level == expected; }));
    EXPECT_EQ(main.levels().line1Level, 0);
}

TEST(Channel, PublishStateNamesTheCallerFromThePhoneBook) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    {
        auto entry = std::make_unique<TPBEntry>();
        entry->ID = 1;
        entry->setName("Ayşe Yılmaz");
        entry->setNote("müşteri");
        entry->addNumber("5551234");
        // The book is changed only while its lock is held; the lock goes out of scope before the
        // channel is built.
        auto lock = main.phoneBook().lockBook();
        main.phoneBook().addEntry(std::move(entry));
    }
    TChannel line(nullptr, main, 1, "KV1");
    // Listing the channel lets PublishState's result reach the test server through the main
    // thread's fan-out.
    Listed listed(main, line);
    // The book stores 5551234 while the digits carry 05551234 between X and Y, so the published
    // name and note show that the lookup matches the number despite the extra leading 0.
    line.properties().changeLiveState([](rChannelState& s) { s.digits = "-X05551234Y"; });
    line.PublishState(true);
    ASSERT_TRUE(waitFor([&] { return !home.server().states().empty(); }));
    const rChannelState pushed = home.server().states().back();
    EXPECT_EQ(pushed.name, "Ayşe Yılmaz");
    EXPECT_EQ(pushed.note, "müşteri");
    EXPECT_EQ(pushed.digits, "-X05551234Y");
}

TEST(Channel, MissedCallIsFiledOnlyForAnIdentifiedCaller) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    TChannel line(nullptr, main, 1, "KV1");
    Listed listed(main, line);
    // Every field a call can set is filled, so the later checks can see the whole live state
    // cleared.
    line.properties().changeLiveState([](rChannelState& s) {
        s.digits = "-X5551234Y";
        s.name = "x";
        s.answeredByMachine = 1;
        s.marked = 1;
    });
    line.properties().CallFlag = true;
    line.MissedCallCheck();
    auto rows = main.database().OpenSelect(
        "SELECT CH_ID, TYPE, NUMBER, STARTDATE, ENDDATE, STARTTIME, DURATION, SOUNDFNAME FROM RECORD");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->value(0, "CH_ID"), std::to_string(line.properties().id()));
    // TYPE 3 is the missed-call type; the number is the digits between X and Y with the "-X" and
    // "Y" removed.
    EXPECT_EQ(rows->value(0, "TYPE"), "3");
    EXPECT_EQ(rows->value(0, "NUMBER"), "5551234");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    EXPECT_EQ(rows->value(0, "STARTDATE"), dateToText(local));
    EXPECT_EQ(rows->value(0, "ENDDATE"), dateToText(local));
    // Only the length is checked, because the start time depends on when the test runs; 8
    // characters matches the "00:00:00" shape of DURATION.
    EXPECT_EQ(rows->value(0, "STARTTIME").size(), 8u);
    EXPECT_EQ(rows->value(0, "DURATION"), "00:00:00");
    // A missed call still gets a sound file name ending in .wav, although nothing was recorded.
    EXPECT_NE(rows->value(0, "SOUNDFNAME").find(".wav"), std::string::npos);
    // The call is cleared and published.
    const rChannelState state = line.properties().liveState();
    EXPECT_TRUE(state.digits.empty());
    EXPECT_TRUE(state.name.empty());
    EXPECT_EQ(state.answeredByMachine + state.marked, 0);
    EXPECT_FALSE(line.properties().CallFlag);
    ASSERT_TRUE(waitFor([&] { return !home.server().states().empty(); }));

    // This second check runs with CallFlag already cleared and with digits that lack the closing
    // Y: nothing is filed, yet the digits are still cleared.
    line.properties().changeLiveState([](rChannelState& s) { s.digits = "-X5551234"; });
    line.MissedCallCheck();
    EXPECT_EQ(main.database().OpenSelect("SELECT ID FROM RECORD")->rows.size(), 1u);
    EXPECT_TRUE(line.properties().liveState().digits.empty());
}

TEST(Channel, NumbersSentByTheDeviceLeaveRingingAlone) {
    // With CIDType=1 the start of a ring leaves the digits as they are (elsewhere a ring start
    // shows "-"), and the end of the ring files nothing, even though the digits hold a closed
    // number.
    ServiceTestHome home("CIDType=1\n");
    TMainThread& main = home.main();
    TChannel line(nullptr, main, 1, "KV1");
    line.properties().changeLiveState([](rChannelState& s) { s.digits = "-X12Y"; });
    line.OnRingChange(true);
    line.OnRingChange(false);
    EXPECT_EQ(line.properties().liveState().digits, "-X12Y");
    EXPECT_TRUE(main.database().OpenSelect("SELECT ID FROM RECORD")->rows.empty());
}

TEST(Channel, EveryDroppedBlockIsReportedOnce) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    std::string text;
    {
        TChannel line(nullptr, main, 1, "KV000001");
        Listed listed(main, line);
        // The notice names the channel, so its count belongs to this channel alone.
        text = "D* Some voice data lost on channel " + line.name();
        {
            // The consumer stalls on the ring lock while the reader (this thread) goes on appending.
            std::lock_guard g(line.ring().mutex());
            // While the consumer is held on the ring lock, 252 blocks are appended; the test
            // expects exactly three loss notices from this overrun.
            for (int b = 0; b < 252; ++b) appendBlock(line, audio::ALaw::kSilence);
        }
        // Waits until the notice has appeared three times.
        ASSERT_TRUE(home.waitForLog(text, 3));
        // The consumer drains the ring; no further drops are reported.
        ASSERT_TRUE(waitFor([&] { return !line.ring().blockReady(); }));
    }
    // Stopping first makes the log complete, so a count of exactly 3 also shows that draining and
    // destroying the channel add no notice.
    home.stop();
    EXPECT_EQ(test::countOf(home.log(), text), 3u);
}

// ---- call logic, block by block ----------------------------------------------------------------------

using channeltest::ChannelFixture;
using channeltest::StoredRecord;

class ChannelCalls : public ChannelFixture {
protected:
    // The ini text goes to the fixture, which lets ShortRingHold shorten the ring hold.
    explicit ChannelCalls(const std::string& ini = "") : ChannelFixture(ini) {}

    void ring(TChannel& line, bool on) {
        // The fake device's ring flag and the channel's ring event are changed together, so every
        // later block agrees with the event.
        device.ring = on;
        line.OnRingChange(on);
    }
    // `s` seconds of line audio.
    bool seconds(TChannel& line, double s, const Source& source = silence()) {
        // Seconds are turned into whole blocks at 22050 samples per second and rounded to the
        // nearest block, so "pause 0.5" means 11025 samples' worth of blocks.
        return blocks(line, static_cast<std::size_t>(std::lround(s * 22050 / channeltest::kBlock)), source);
    }
    // Plays a line's events, ';' apart: "ring S" (a ring of S seconds), "ring-on", "ring-off", "pause S",
    // "fsk N" / "bell N" / "dtmf N" (a caller-ID burst of number N), "answer" (off hook; the exchange stops
    // ringing; two seconds of talk), "hangup" (on hook, one second).
    void play(TChannel& line, const std::string& script) {
        // Steps are split on ';'; `>>` skips the spaces after each ';', and verbs without an
        // argument leave `arg` empty.
        std::istringstream steps(script);
        for (std::string step; std::getline(steps, step, ';');) {
            std::istringstream words(step);
            std::string verb, arg;
            words >> verb >> arg;
            // Because play returns void, a failing ASSERT inside it leaves only play; the caller's
            // later EXPECTs still run and report too.
            SCOPED_TRACE(step);
            if (verb == "ring") {
                ring(line, true);
                ASSERT_TRUE(seconds(line, std::stod(arg)));
                ring(line, false);
            } else if (verb == "ring-on" || verb == "ring-off") {
                ring(line, verb == "ring-on");
            } else if (verb == "pause") {
                ASSERT_TRUE(seconds(line, std::stod(arg)));
            } else if (verb == "fsk" || verb == "bell" || verb == "dtmf") {
                const int standard = verb == "fsk"    ? ADSI_STANDARD_CLIP
                                     : verb == "bell" ? ADSI_STANDARD_CLASS
                                                      : ADSI_STANDARD_CLIP_DTMF;
                ASSERT_TRUE(burst(line, standard, arg));
            } else if (verb == "answer") {
                // Answer order: the line current comes first, the exchange stops ringing 0.2 s
                // later if it was still ringing, and the call then runs for 1.8 s.
                device.current = true;
                ASSERT_TRUE(seconds(line, 0.2, tone()));
                if (device.ring) ring(line, false);
                ASSERT_TRUE(seconds(line, 1.8, tone()));
            } else if (verb == "hangup") {
                device.current = false;
                ASSERT_TRUE(seconds(line, 1));
            } else {
                // An unknown verb fails loudly, so a mistyped script cannot silently skip a step.
                FAIL() << "unknown step " << verb;
            }
        }
    }
    // Records filed after `afterId`, as "type:number".
    std::vector<std::string> filed(int32_t afterId) {
        // Only records newer than `afterId` are kept, because the fixture's database keeps the
        // records of earlier cases; a record without a number shows as, for example, "0:".
        std::vector<std::string> out;
        for (const StoredRecord& r : records("ID > " + std::to_string(afterId)))
            out.push_back(std::to_string(r.type) + ":" + r.number);
        return out;
    }
    // The id of the last record that records() returns, or 0 when there are none.
    int32_t lastId() {
        const auto all = records();
        return all.empty() ? 0 : all.back().id;
    }

    // The recording of the only stored call must hold exactly the encoding of `pcm`.
    void expectOneRecordingOf(const std::vector<std::int16_t>& pcm, int type) {
        const auto stored = records();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].type, type);
        // The sound file is named after the record id.
        EXPECT_EQ(stored[0].soundFName, std::to_string(stored[0].id) + ".wav");
        const std::vector<std::uint8_t> data = channeltest::gsmData(recordingPath(stored[0]));
        const std::vector<std::uint8_t> expected = channeltest::encoded(pcm);
        // Comparing sizes first gives a readable failure before the full byte comparison.
        EXPECT_EQ(data.size(), expected.size());
        EXPECT_TRUE(data == expected) << "the recording is not the encoding of the blocks it should hold";
    }
};

TEST_F(ChannelCalls, LineCurrentMustHoldElevenBlocksBeforeARecordingStarts) {
    struct Case {
        int onBlocks;
        bool records;
    };
    for (const Case c : {Case{10, false}, Case{11, true}}) {
        SCOPED_TRACE(c.onBlocks);
        auto line = makeChannel(1);
        device.current = true;
        // One block short of the threshold comes first, so the check sees the exact block that
        // starts a call.
        ASSERT_TRUE(blocks(*line, c.onBlocks - 1, tone()));
        EXPECT_FALSE(line->recording());
        ASSERT_TRUE(blocks(*line, 1, tone()));
        EXPECT_EQ(line->recording(), c.records);
        device.current = false;
        // Sixteen blocks without current end a call that started; for the 10-block case they only
        // confirm that no call begins.
        ASSERT_TRUE(blocks(*line, 16));
        EXPECT_FALSE(line->recording());
    }
    // Only the line that held eleven blocks made a call: off hook without ringing, an outgoing one.
    const auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].type, ctOutgoing);
}

TEST_F(ChannelCalls, AShortDropKeepsOneRecordingWithTheGapMuted) {
    auto line = makeChannel(1);
    device.current = true;
    ASSERT_TRUE(blocks(*line, 11, tone()));  // the 11th block (index 10) starts the call
    ASSERT_TRUE(line->recording());
    ASSERT_TRUE(blocks(*line, 19, tone()));  // blocks 11..29
    // The caller's line drops for 15 blocks: the call goes on, muted.
    device.current = false;
    ASSERT_TRUE(blocks(*line, 15, tone()));  // 30..44
    EXPECT_TRUE(line->recording());
    // Back again: muted until the line has held for eleven blocks once more.
    device.current = true;
    ASSERT_TRUE(blocks(*line, 12, tone()));  // 45..54 muted, 55..56 not
    EXPECT_TRUE(line->recording());
    // Gone for good: the 16th block without the line ends the call and is not recorded.
    device.current = false;
    ASSERT_TRUE(blocks(*line, 15, tone()));  // 57..71 muted
    EXPECT_TRUE(line->recording());
    ASSERT_TRUE(blocks(*line, 1, tone()));  // 72
    EXPECT_FALSE(line->recording());

    // appendPcm covers blocks [from, to), and its last argument marks them muted: 10..29 have the
    // tone, 30..54 are muted (the drop plus the ten blocks of holding again), 55..56 have the
    // tone, 57..71 are muted, and block 72 ends the call.
    std::vector<std::int16_t> pcm;
    appendPcm(pcm, 10, 30);
    appendPcm(pcm, 30, 55, true);
    appendPcm(pcm, 55, 57);
    appendPcm(pcm, 57, 72, true);
    expectOneRecordingOf(pcm, ctOutgoing);
    // The call's end clears the digits.
    EXPECT_TRUE(digits(*line).empty());
}

TEST_F(ChannelCalls, VoltageMethodComparesTheLineVoltageWithOffHook) {
    struct Case {
        int volts;
        bool records;
    };
    int calls = 0;
    // With OFFHOOK at 15, voltages 3, 9 and 15 count as off hook while 2, 0, 16 and 48 do not; so
    // the method records for 3 through OFFHOOK.
    for (const Case c : {Case{9, true}, Case{15, true}, Case{3, true}, Case{16, false}, Case{2, false},
                         Case{0, false}, Case{48, false}}) {
        SCOPED_TRACE(c.volts);
        auto line = makeChannel(1);
        line->properties().RECORD_TYPE = TChannelProperties::rtLineVoltage;
        line->properties().OFFHOOK = 15;
        // The line-current flag is set opposite to the expected result, so a recording can only
        // come from the voltage.
        device.current = !c.records;  // the line-current flag plays no part
        main().levels().line1Voltage = c.volts;
        ASSERT_TRUE(blocks(*line, 10, tone()));
        EXPECT_FALSE(line->recording());
        ASSERT_TRUE(blocks(*line, 1, tone()));
        EXPECT_EQ(line->recording(), c.records);
        // 48 is above OFFHOOK, so the line counts as on hook: 15 such blocks are still recorded
        // and the 16th ends the call.
        main().levels().line1Voltage = 48;
        ASSERT_TRUE(blocks(*line, 15, tone()));
        EXPECT_EQ(line->recording(), c.records);  // the last 15 blocks are kept
        ASSERT_TRUE(blocks(*line, 1, tone()));
        EXPECT_FALSE(line->recording());
        calls += c.records ? 1 : 0;
    }
    EXPECT_EQ(records().size(), static_cast<std::size_t>(calls));
}

TEST_F(ChannelCalls, VoiceMethodHoldsForIdleTimeAndStartsWithTheLastSample) {
    auto mic = makeChannel(2);
    mic->properties().RECORD_TYPE = TChannelProperties::rtVoiceLevel;
    mic->properties().DESIBEL = 15;
    mic->properties().IDLETIME = 1;  // 25 blocks
    ASSERT_TRUE(blocks(*mic, 5));
    EXPECT_FALSE(mic->recording());
    const std::size_t first = blockCount();
    ASSERT_TRUE(blocks(*mic, 1, tone()));  // level 24 > 15
    ASSERT_TRUE(mic->recording());
    // The ten silent blocks fall within the 25-block hold.
    ASSERT_TRUE(blocks(*mic, 10));
    // Voice again while recording: the hold starts afresh and the whole block is recorded.
    ASSERT_TRUE(blocks(*mic, 1, tone()));
    ASSERT_TRUE(blocks(*mic, 24));
    EXPECT_TRUE(mic->recording());
    ASSERT_TRUE(blocks(*mic, 1));
    EXPECT_FALSE(mic->recording());

    // The call holds the last sample of the starting block, then blocks first+1 to first+35 (ten
    // silent, one voice, 24 silent); block first+36, the 25th silent one after the voice, ends the
    // call and is not kept.
    std::vector<std::int16_t> pcm;
    appendPcm(pcm, first, first + 1);
    pcm.erase(pcm.begin(), pcm.end() - 1);  // only the starting block's last sample
    appendPcm(pcm, first + 1, first + 36);
    expectOneRecordingOf(pcm, ctMicrophone);
}

TEST_F(ChannelCalls, ManualMicrophoneRecordsOnlyWhileManualRecIsOn) {
    auto mic = makeChannel(2);
    ASSERT_EQ(mic->properties().RECORD_TYPE, TChannelProperties::rtManual);
    device.current = true;
    device.greeting = true;  // the answering machine is line 1's business
    // With MANUALREC off, twenty blocks of tone and line current start nothing.
    ASSERT_TRUE(blocks(*mic, 20, tone()));
    EXPECT_FALSE(mic->recording());
    mic->properties().MANUALREC = 1;
    const std::size_t first = blockCount();
    ASSERT_TRUE(blocks(*mic, 1, tone()));
    EXPECT_TRUE(mic->recording());
    ASSERT_TRUE(blocks(*mic, 30, tone()));
    mic->properties().MANUALREC = 0;
    ASSERT_TRUE(blocks(*mic, 1, tone()));
    // 31 blocks are recorded: the one that started the call and the thirty after it.
    EXPECT_FALSE(mic->recording());  // no hysteresis for the manual switch

    std::vector<std::int16_t> pcm;
    appendPcm(pcm, first, first + 31);
    expectOneRecordingOf(pcm, ctMicrophone);
    // The greeting request stays set because input 2 leaves it untouched.
    EXPECT_TRUE(device.greeting);
}

TEST_F(ChannelCalls, AnsweringMachineMessageIsRecordedOnLineOne) {
    auto line = makeChannel(1);
    line->properties().RECORD_TYPE = TChannelProperties::rtManual;
    device.current = true;
    ASSERT_TRUE(blocks(*line, 5, tone()));
    EXPECT_FALSE(line->recording());
    // The device asks for the greeting: the machine takes the call at once.
    device.greeting = true;
    ASSERT_TRUE(blocks(*line, 1, tone()));
    ASSERT_TRUE(line->recording());
    // The request is consumed as it starts the call, so it cannot start a second one.
    EXPECT_FALSE(device.greeting);  // taken by this call
    EXPECT_EQ(line->properties().liveState().answeredByMachine, 1);
    // The reader sets the request again for every status frame while the device keeps asking.
    for (int b = 0; b < 40; ++b) {
        device.greeting = true;
        ASSERT_TRUE(blocks(*line, 1, tone()));
        ASSERT_TRUE(line->recording());
    }
    // The caller hangs up.
    device.current = false;
    // A single block without current ends an answering-machine call, unlike the 16-block hold of a
    // line call.
    ASSERT_TRUE(blocks(*line, 1, tone()));
    EXPECT_FALSE(line->recording());
    const auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].type, ctAnsweringMachine);
    // The answered-by-machine flag is cleared when the call ends.
    EXPECT_EQ(line->properties().liveState().answeredByMachine, 0);
}

TEST_F(ChannelCalls, FreshCallSettlesItsNumberText) {
    struct Case {
        const char* before;
        bool ringing;
        const char* after;
        int type;
    };
    const Case cases[] = {
        {"", false, "+", ctOutgoing},    // off hook without ringing
        {"05", false, "+", ctOutgoing},  // digits dialled before the call started are dropped
        {"", true, "-", ctIncoming},     // ringing
        {"-", true, "-", ctIncoming},    // ringing, caller unknown
        {"-X5551234Y", false, "-X5551234Y", ctIncoming},
        {"X5551234Y", false, "X5551234Y", ctIncoming},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        auto line = makeChannel(1);
        device.ring = c.ringing;
        line->properties().changeLiveState([&](rChannelState& s) { s.digits = c.before; });
        // StartCall is called directly, so the number text settles without any block being
        // processed.
        line->StartCall(false);
        EXPECT_EQ(digits(*line), c.after);
        // Dialled digits keep coming while the call runs (the reader appends them).
        line->properties().changeLiveState([](rChannelState& s) { s.digits += "212"; });
        // The fake clock moves 2 s, which is the duration the record shows.
        clock.advance(std::chrono::seconds(2));
        line->StopCall(false);
        EXPECT_TRUE(digits(*line).empty());
        const auto stored = records("ID = (SELECT MAX(ID) FROM RECORD)");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].type, c.type);
        // The stored number is plainDigits of the settled text followed by the digits dialled
        // during the call, for example plainDigits("+212") in the first case.
        EXPECT_EQ(stored[0].number, plainDigits(std::string(c.after) + "212"));
        EXPECT_EQ(stored[0].duration, "00:00:02");
    }
}

TEST_F(ChannelCalls, WarningAnnouncementPlaysBeforeTheCallIsRecorded) {
    struct Case {
        const char* caller;  // heard on the line while ringing; empty: none
        const char* digits;  // set by hand before answering (a second caller leaves "X…Y"); empty: none
        const char* number;  // the call's number text
    };
    const Case cases[] = {{"5551234", "", "-X5551234Y"}, {"", "", "-"}, {"", "X4443322Y", "-X4443322Y"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        auto line = makeChannel(1);
        line->properties().WARNING = 1;
        // The fake device belongs to the fixture and lasts across cases, so its action and request
        // count are reset for each case.
        device.act = daNone;
        device.warningRequests = 0;
        device.ring = true;
        line->OnRingChange(true);
        if (*c.caller != '\0') {
            ASSERT_TRUE(burst(*line, ADSI_STANDARD_CLIP, c.caller));
        }
        if (*c.digits != '\0') {
            line->properties().changeLiveState([&](rChannelState& s) { s.digits = c.digits; });
        }
        // Answered: on the 11th block the announcement is asked for instead of a call.
        device.current = true;
        // These are the same 11 blocks that would start a call; with WARNING on they ask for the
        // announcement instead.
        ASSERT_TRUE(blocks(*line, 11, tone()));
        EXPECT_EQ(device.warningRequests, 1);
        EXPECT_EQ(device.act, daWarning);
        EXPECT_TRUE(line->announcementPending());
        EXPECT_FALSE(line->recording());
        // While it plays nothing starts; the ring ends meanwhile without a missed call.
        device.warning = true;
        ASSERT_TRUE(blocks(*line, 30, tone()));
        device.ring = false;
        line->OnRingChange(false);
        // Ending the ring while the announcement plays files no missed call, which the check on
        // TYPE = 3 at the end confirms.
        ASSERT_TRUE(blocks(*line, 10, tone()));
        EXPECT_FALSE(line->recording());
        // A single request, although 40 more blocks with line current came in.
        EXPECT_EQ(device.warningRequests, 1);
        // Played: the next block starts the call as an incoming one.
        device.warning = false;
        device.act = daNone;
        ASSERT_TRUE(blocks(*line, 1, tone()));
        ASSERT_TRUE(line->recording());
        // A hand-set "X4443322Y" shows here with the leading '-' of a ringing call.
        EXPECT_EQ(digits(*line), c.number);
        device.current = false;
        ASSERT_TRUE(blocks(*line, 16));
        EXPECT_FALSE(line->recording());
        EXPECT_FALSE(line->announcementPending());
        const auto stored = records("ID = (SELECT MAX(ID) FROM RECORD)");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].type, ctIncoming);
        EXPECT_EQ(stored[0].number, plainDigits(c.number));
    }
    EXPECT_TRUE(records("TYPE = 3").empty());
}

TEST_F(ChannelCalls, CallerNumbersFromTheLineWhileRinging) {
    struct Case {
        int standard;
        const char* name;
    };
    for (const Case c : {Case{ADSI_STANDARD_CLIP, "ETSI V.23 FSK"}, Case{ADSI_STANDARD_CLASS, "Bell 202"},
                         Case{ADSI_STANDARD_CLIP_DTMF, "DTMF"}}) {
        SCOPED_TRACE(c.name);
        auto line = makeChannel(1);
        device.ring = true;
        line->OnRingChange(true);
        // A ring's start shows the unknown caller as "-".
        EXPECT_EQ(digits(*line), "-");
        ASSERT_TRUE(burst(*line, c.standard, "05321234567"));
        EXPECT_EQ(digits(*line), "-X05321234567Y");
        // Unanswered: once no ring has come for the ring hold, filed as a missed call, then cleared.
        ring(*line, false);
        // 6.1 s without a ring is longer than the default ring hold, so the unanswered call is
        // filed.
        ASSERT_TRUE(seconds(*line, 6.1));
        EXPECT_TRUE(digits(*line).empty());
        const auto missed = records("TYPE = 3 AND ID = (SELECT MAX(ID) FROM RECORD)");
        ASSERT_EQ(missed.size(), 1u);
        EXPECT_EQ(missed[0].number, "05321234567");
        EXPECT_EQ(missed[0].duration, "00:00:00");
    }
    // Each of the three cases files only its missed call.
    EXPECT_EQ(records().size(), 3u);
}

TEST_F(ChannelCalls, RingPatternsAreFiledAsTheCallsTheyAre) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> records;  // "type:number"
    };
    const Case cases[] = {
        {"single ring answered during it",
         "dtmf 5551234; pause 0.5; ring-on; pause 0.5; answer; hangup",
         {"0:5551234"}},
        {"answered in the first pause", "ring 1; fsk 5551234; pause 2; answer; hangup", {"0:5551234"}},
        {"answered after three rings",
         "ring 1; fsk 5551234; pause 3; ring 1; pause 4; ring 1; pause 1; answer; hangup",
         {"0:5551234"}},
        {"unanswered after two rings, with caller ID",
         "ring 1; fsk 5551234; pause 3; ring 1; pause 7",
         {"3:5551234"}},
        {"unanswered after two rings, without caller ID", "ring 1; pause 4; ring 1; pause 7", {}},
        {"unanswered without caller ID, double rings",
         "ring 0.4; pause 0.2; ring 0.4; pause 2; ring 0.4; pause 0.2; ring 0.4; pause 7",
         {}},
        {"a second caller inside one ringing",
         "ring 1; fsk 5551234; pause 3; ring 1; dtmf 4443322; pause 3; ring 1; pause 7",
         {"3:5551234", "3:4443322"}},
        {"a pause longer than the hold",
         "ring 1; fsk 5551234; pause 7; ring 1; pause 1; answer; hangup",
         {"3:5551234", "0:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The database keeps the records of earlier cases, so only those filed after this id
        // count.
        const int32_t before = lastId();
        auto line = makeChannel(1);
        play(*line, c.line);
        // Type 0 is an answered incoming call, 3 a missed one and 1 an outgoing one; across these
        // cases a 4 s pause between rings keeps one call, while 7 s ends it before the next ring.
        EXPECT_EQ(filed(before), c.records);
        EXPECT_TRUE(digits(*line).empty());
        EXPECT_FALSE(line->lineRinging());
    }
}

TEST_F(ChannelCalls, CallerIdWhereNetworksSendIt) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"ETSI V.23 FSK between the first two rings",
         "ring 1; fsk 05321234567; pause 2; ring 1; pause 1; answer; hangup"},
        {"Bell 202 FSK between the first two rings",
         "ring 2; bell 05321234567; pause 2; ring 2; pause 1; answer; hangup"},
        {"DTMF before the first ring", "dtmf 05321234567; pause 0.5; ring 1; pause 2; answer; hangup"},
        // after a line reversal, which the device does not report: the line is simply on hook
        {"ETSI V.23 FSK before the first ring",
         "fsk 05321234567; pause 0.3; ring 1; pause 2; answer; hangup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = lastId();
        auto line = makeChannel(1);
        play(*line, c.line);
        // Every network's order of ring and burst gives the same single answered call with the
        // number.
        EXPECT_EQ(filed(before), std::vector<std::string>{"0:05321234567"});
    }
}

TEST_F(ChannelCalls, CallerIdWithoutRingingIsKeptForTheHoldThenDropped) {
    struct Case {
        double gap;  // seconds between the burst and the first ring
        std::vector<std::string> records;
    };
    for (const Case& c : {Case{8, {"0:5551234"}}, Case{11, {"0:"}}}) {
        SCOPED_TRACE(c.gap);
        const int32_t before = lastId();
        auto line = makeChannel(1);
        // std::to_string of the double gives "8.000000", which std::stod in play reads back as 8.
        play(*line, "dtmf 5551234; pause " + std::to_string(c.gap) + "; ring 1; pause 1; answer; hangup");
        EXPECT_EQ(filed(before), c.records);
    }
    // The 11 s gap drops the number and logs it; the 8 s gap keeps it until the ring.
    EXPECT_TRUE(home->waitForLog("caller ID without ringing dropped: 5551234", 1));
    // Off hook the decoder does not listen: digits dialled on the line are no caller.
    const int32_t before = lastId();
    auto line = makeChannel(1);
    // After an answer with no ringing, the burst is dialling and no caller: the outgoing call has
    // no number, and the later ringing call has none either.
    play(*line, "answer; dtmf 4443322; hangup; ring 1; pause 1; answer; hangup");
    EXPECT_EQ(filed(before), (std::vector<std::string>{"1:", "0:"}));
}

TEST_F(ChannelCalls, RefusedCallerIdStoresNoNumberAndIsLogged) {
    // A DTMF burst cut short before its end digit.
    auto data = std::make_shared<std::vector<std::uint8_t>>(
        channeltest::callerIdBurst(ADSI_STANDARD_CLIP_DTMF, "5551234"));
    // Trailing silence is stripped to find where the burst's last tone ends.
    std::size_t lastSound = data->size();
    while (lastSound > 0 && (*data)[lastSound - 1] == audio::ALaw::kSilence) --lastSound;
    // 22050 * 70 / 1000 is 1543 samples, so the cut takes off the end digit's 50 ms tone and about
    // 20 ms more.
    data->resize(lastSound - 22050 * 70 / 1000);  // the end digit's tone (50 ms) and a little more
    auto line = makeChannel(1);
    ring(*line, true);
    ASSERT_TRUE(seconds(*line, 1));
    ring(*line, false);
    const std::shared_ptr<const std::vector<std::uint8_t>> cut = data;
    // size / kBlock + 1 blocks cover every byte of the cut burst; the source starts at the current
    // block count, so its bytes line up with the blocks being fed.
    ASSERT_TRUE(blocks(*line, cut->size() / channeltest::kBlock + 1, bytes(cut, blockCount())));
    const int32_t before = lastId();
    play(*line, "pause 2; answer; hangup");
    EXPECT_EQ(filed(before), std::vector<std::string>{"0:"});
    // The refusal is logged with the standard's name and the partial text that was received.
    EXPECT_TRUE(home->waitForLog("caller ID refused: DTMF \"A555", 1));
}

TEST_F(ChannelCalls, ClientsSeeOneRingingCallThroughTheCadence) {
    auto line = makeChannel(1);
    Listed listed(main(), *line);
    const std::size_t first = home->server().states().size();
    // Waits until a state published after `first` is the newest one and matches the wanted state
    // and digits.
    auto shown = [&](int state, const std::string& number) {
        return waitFor([&] {
            const auto states = home->server().states();
            return states.size() > first && states.back().state == state && states.back().digits == number;
        });
    };
    ring(*line, true);
    ASSERT_TRUE(shown(0, "-"));
    ASSERT_TRUE(seconds(*line, 1));
    ring(*line, false);
    ASSERT_TRUE(burst(*line, ADSI_STANDARD_CLIP, "5551234"));
    ASSERT_TRUE(shown(0, "-X5551234Y"));
    play(*line, "pause 3; ring 1; pause 4; ring 1; pause 1; answer");
    ASSERT_TRUE(shown(2, "-X5551234Y"));
    play(*line, "hangup");
    ASSERT_TRUE(shown(0, ""));

    // Runs of the same published state collapse into one, so repeated publishes count once; the
    // four left show no idle state between the rings.
    std::vector<std::pair<int, std::string>> seen;
    const auto states = home->server().states();
    for (std::size_t i = first; i < states.size(); ++i) {
        const std::pair<int, std::string> s{states[i].state, states[i].digits};
        if (seen.empty() || seen.back() != s) seen.push_back(s);
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "-"}, {0, "-X5551234Y"}, {2, "-X5551234Y"}, {0, ""}};
    EXPECT_EQ(seen, expected);
}

class ShortRingHold : public ChannelCalls {
protected:
    // A 2 s ring hold makes missed calls come quickly enough to time them in fractions of a
    // second.
    ShortRingHold() : ChannelCalls("[Defaults]\nRingHoldSeconds=2\n") {}
};

TEST_F(ShortRingHold, MissedCallComesOnceTheHoldHasPassed) {
    auto line = makeChannel(1);
    play(*line, "ring 1; fsk 5551234; pause 0.6");
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(line->lineRinging());
    play(*line, "pause 1");
    EXPECT_EQ(filed(0), std::vector<std::string>{"3:5551234"});
    EXPECT_FALSE(line->lineRinging());
    // A device that holds its ring signal through the pauses: one call, filed the hold after the signal ends.
    play(*line, "ring-on; pause 3; fsk 4443322; pause 3; ring-off; pause 1.5");
    EXPECT_EQ(filed(0), std::vector<std::string>{"3:5551234"});
    play(*line, "pause 0.6");
    EXPECT_EQ(filed(0), (std::vector<std::string>{"3:5551234", "3:4443322"}));
}

TEST_F(ChannelCalls, WithheldAndOverlongCallerNumbersAreIgnored) {
    const std::string longest(24, '7');
    struct Case {
        std::string caller;
        std::string digits;
    };
    for (const Case& c :
         {Case{"P", "-"}, Case{"O", "-"}, Case{longest + "1", "-"}, Case{longest, "-X" + longest + "Y"}}) {
        SCOPED_TRACE(c.caller);
        auto line = makeChannel(1);
        device.ring = true;
        line->OnRingChange(true);
        ASSERT_TRUE(
            burst(*line, c.caller.size() > 1 ? ADSI_STANDARD_CLIP_DTMF : ADSI_STANDARD_CLIP, c.caller));
        EXPECT_EQ(digits(*line), c.digits);
        line->ClearCall();
    }
}

TEST_F(ChannelCalls, ASecondCallerWhileRingingFilesTheFirstAsMissed) {
    auto line = makeChannel(1);
    device.ring = true;
    line->OnRingChange(true);
    ASSERT_TRUE(burst(*line, ADSI_STANDARD_CLIP, "5551234"));
    ASSERT_EQ(digits(*line), "-X5551234Y");
    // The same number again changes nothing.
    ASSERT_TRUE(burst(*line, ADSI_STANDARD_CLIP_DTMF, "5551234"));
    EXPECT_EQ(digits(*line), "-X5551234Y");
    EXPECT_TRUE(records().empty());
    ASSERT_TRUE(burst(*line, ADSI_STANDARD_CLIP_DTMF, "4443322"));
    // The new number replaces the old one without the leading '-', and the first caller is filed
    // at once as unanswered.
    EXPECT_EQ(digits(*line), "X4443322Y");
    const auto missed = records();
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].type, ctUnanswered);
    EXPECT_EQ(missed[0].number, "5551234");
    // The second rings out unanswered as well.
    ring(*line, false);
    ASSERT_TRUE(seconds(*line, 6.1));
    ASSERT_EQ(records("TYPE = 3").size(), 2u);
    // The last missed call listed is the second caller.
    EXPECT_EQ(records("TYPE = 3").back().number, "4443322");
}

TEST_F(ChannelCalls, LongCallIsSplitIntoLinkedSegments) {
    auto line = makeChannel(1);
    // With the split interval at 1, the segments last one minute each, as the durations below
    // show.
    line->properties().MAX_REC_INTERVAL = 1;
    device.current = true;
    // 2.5 minutes off hook; each block's segment is noted to know where the splits fell.
    const std::size_t total = 150'000'000 / static_cast<std::size_t>(channeltest::kBlockTime.count()) + 1;
    std::vector<std::size_t> segmentStarts;
    int lastSegment = -1;
    for (std::size_t b = 0; b < total; ++b) {
        ASSERT_TRUE(blocks(*line, 1, tone()));
        // A segment's start is the first block on which a new segment number shows while
        // recording.
        if (line->recording() && line->segmentNumber() != lastSegment) {
            lastSegment = line->segmentNumber();
            segmentStarts.push_back(blockCount() - 1);
        }
    }
    device.current = false;
    ASSERT_TRUE(blocks(*line, 16, tone()));
    ASSERT_FALSE(line->recording());
    const std::size_t end = blockCount() - 1;  // the block that ended the call is not recorded

    const auto stored = records();
    ASSERT_EQ(stored.size(), 3u);
    ASSERT_EQ(segmentStarts.size(), 3u);
    const std::string first = std::to_string(stored[0].id);
    const char* durations[] = {"00:01:00", "00:01:00", "00:00:30"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each segment's description links it to the first segment's id with its index, for
        // example "<first id> + 2".
        EXPECT_EQ(stored[i].desc, first + " + " + std::to_string(i));
        EXPECT_EQ(stored[i].type, ctOutgoing);
        EXPECT_EQ(stored[i].duration, durations[i]);
        // Each segment holds its own blocks, none lost at the joins.
        std::vector<std::int16_t> pcm;
        // A segment holds its blocks up to the next segment's start; std::min keeps the tone part
        // clear of the final 15 muted blocks, which belong to the last segment alone.
        const std::size_t to = i + 1 < 3 ? segmentStarts[i + 1] : end;
        appendPcm(pcm, segmentStarts[i], std::min(to, end - 15));
        if (i == 2) appendPcm(pcm, end - 15, end, true);
        EXPECT_TRUE(channeltest::gsmData(recordingPath(stored[i])) == channeltest::encoded(pcm));
        const test::SoundFile decoded = test::readSoundFile(recordingPath(stored[i]));
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.sampleRate, 22050);
    }
    // The first segment starts at block 10, the eleventh block with line current.
    EXPECT_EQ(segmentStarts[0], 10u);
    // One call for the clients: 97 once.
    EXPECT_EQ(sentCount(cmdPlayRestart), 1);
    // The finished call does not report a continued segment.
    EXPECT_FALSE(line->segmentContinued());
}

TEST_F(ChannelCalls, AudioPausesWhileARecordingIsPlayedToTheLine) {
    auto mic = makeChannel(2);
    mic->properties().MANUALREC = 1;
    ASSERT_TRUE(blocks(*mic, 10, tone()));
    // While a client file plays to the line, blocks 10..19 still pass but are left out of the
    // recording.
    device.act = daClientFile;
    ASSERT_TRUE(blocks(*mic, 10, tone()));
    EXPECT_TRUE(mic->recording());
    device.act = daNone;
    ASSERT_TRUE(blocks(*mic, 10, tone()));
    mic->properties().MANUALREC = 0;
    // A silent block with MANUALREC off ends the call and is not recorded.
    ASSERT_TRUE(blocks(*mic, 1));
    std::vector<std::int16_t> pcm;
    appendPcm(pcm, 0, 10);
    appendPcm(pcm, 20, 30);
    expectOneRecordingOf(pcm, ctMicrophone);
}

TEST_F(ChannelCalls, PlayToLineRequestsReachTheDeviceAndTheirTimeIsNotCounted) {
    auto line = makeChannel(1);
    // The request's result is whatever the fake device's accept flag says.
    EXPECT_TRUE(line->requestDeviceAction("0,212", IPlayToLineChannel::daDigits));
    device.accept = false;
    EXPECT_FALSE(line->requestDeviceAction("/x/1.res", IPlayToLineChannel::daClientFile));
    line->requestPlaybackStop();
    {
        std::lock_guard g(device.lock);
        // A refused request is still passed to the device; the device records daDigits as 3 and
        // daClientFile as 4.
        ASSERT_EQ(device.requests.size(), 2u);
        EXPECT_EQ(device.requests[0], std::make_pair(3, std::string("0,212")));
        EXPECT_EQ(device.requests[1], std::make_pair(4, std::string("/x/1.res")));
    }
    EXPECT_EQ(device.stops, 1);
    const auto at = clock.now();
    line->setPlaybackStart(at);
    EXPECT_EQ(line->playbackStart(), at);

    line->setExcludedTime("00:00:09");
    line->StartCall(false);
    EXPECT_EQ(line->excludedTime(), "00:00:00");  // a call starts with nothing played
    // Time played during the call is set to 4 s; over 10 s on the clock the duration becomes 10 -
    // 4 = 6 s, and StopCall resets the excluded time.
    line->setExcludedTime("00:00:04");
    clock.advance(std::chrono::seconds(10));
    line->StopCall(false);
    EXPECT_EQ(line->excludedTime(), "00:00:00");
    const auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].duration, "00:00:06");

    TChannelOptions unthreaded;
    unthreaded.threaded = false;
    // A channel that is not threaded and has no device refuses every request.
    TChannel unattached(nullptr, main(), 2, "KV1", nullptr, unthreaded);
    EXPECT_FALSE(unattached.requestDeviceAction("1", IPlayToLineChannel::daDigits));
}

TEST_F(ChannelCalls, DetachingWithoutAStreamIsLogged) {
    auto line = makeChannel(1);
    line->DetachRecordingStream();
    EXPECT_TRUE(home->waitForLog("E* Detaching nil stream."));
}

TEST_F(ChannelCalls, AFailingChannelEndsAndAsksForItsReplacement) {
    // An empty codec registry makes every encoder open fail.
    const audio::CodecRegistry none{std::vector<audio::CodecDriverEntry>{}};
    TChannel* failed = nullptr;
    auto line = makeChannel(
        1, [&](TChannel* ch) { failed = ch; }, &none);
    channeltest::CapturingSink sink;
    // The listener stays listed although its encoder could not be opened.
    EXPECT_THROW(line->addListener(sink), KytException);
    EXPECT_EQ(line->listenerCount(), 1u);
    device.current = true;
    ASSERT_TRUE(blocks(*line, 10, tone()));
    // The call cannot open the live encoder: the channel's work ends.
    EXPECT_FALSE(blocks(*line, 1, tone()));
    EXPECT_EQ(failed, line.get());
    EXPECT_TRUE(line->ended());
    EXPECT_FALSE(line->recording());
    // An ended channel processes no further blocks.
    EXPECT_FALSE(line->processReadyBlocks());
    // The log carries the encoder's open-failure text after the channel's name.
    EXPECT_TRUE(home->waitForLog("E* Channel Error in " + line->name() + ":Belirtilen CODEC açılamadı.."));
}

// ---- the channel's end with a call running ------------------------------------------------------------

class ChannelEnd : public ::testing::Test {
protected:
    ChannelEnd() {
        // A real file handler and device manager are built on a fake bus, so a call can run from
        // device bytes to a stored recording.
        TServiceParts parts;
        parts.makeFileHandler = [](TMainThread& main) {
            TFileHandler::Setup setup;
            setup.logger = &main.logger();
            setup.database = &main.database();
            // The lambda copies the general parameters under their lock on each call.
            setup.parms = [&main] {
                std::lock_guard g(main.generalParmsLock());
                return main.generalParms();
            };
            return std::make_unique<TFileHandler>(std::move(setup));
        };
        // All members, m_bus included, are initialized before this body runs; the lambda reads
        // m_bus only when the service builds its device manager.
        parts.makeDeviceManager = [this](TMainThread& main) -> std::unique_ptr<IDeviceManager> {
            return std::make_unique<TDeviceManager>(main, std::make_unique<test::SharedBus>(m_bus));
        };
        home = std::make_unique<ServiceTestHome>("", std::move(parts));
    }

    // The line of device KV000001 off hook: a call is recording.
    void startCall() {
        test::DeviceStream s;
        // The stream's settings and its 60 superframes are what the device sends; the wait below
        // treats channel 1 reaching the recording state as the sign of the call.
        s.defaults = {{1, 9}, {31, 0x40}};
        for (int i = 0; i < 60; ++i) s.superframe();
        m_bus->send("KV000001", s.bytes);
        m_bus->plug({"KV000001"});
        // The channel list is read under its lock while looking for channel 1 in the recording
        // state.
        ASSERT_TRUE(waitFor([&] {
            auto g = home->main().channelList().lockList();
            for (ILiveChannel* ch : home->main().channelList().items())
                if (ch->properties().CH_NUMBER == 1 &&
                    ch->properties().liveState().state == rChannelState::stRecording)
                    return true;
            return false;
        }));
    }

    // The stored recordings, read from the database file (the service may be gone).
    std::vector<std::string> storedRecordings() {
        // The file is read directly, so this works after the service has stopped.
        dbtest::RawDb db(home->home() + "/Data/Kovan.db");
        std::vector<std::string> out;
        for (const std::string& row : db.rows("SELECT TYPE, STARTDATE, SOUNDFNAME FROM RECORD")) {
            // Rows come as "TYPE|STARTDATE|SOUNDFNAME"; the first and last '|' split them, and the
            // file path is Data/<STARTDATE>/<SOUNDFNAME>.
            const auto first = row.find('|'), second = row.rfind('|');
            out.push_back(row.substr(0, first));
            const std::string path = home->home() + "/Data/" + row.substr(first + 1, second - first - 1) +
                                     "/" + row.substr(second + 1);
            EXPECT_TRUE(test::readSoundFile(path).ok) << path;
        }
        return out;
    }

    std::unique_ptr<ServiceTestHome> home;
    std::shared_ptr<test::FakeDeviceBus> m_bus = std::make_shared<test::FakeDeviceBus>();
};

TEST_F(ChannelEnd, ADeviceThatVanishesMidCallLeavesItsRecordingStored) {
    startCall();
    m_bus->unplug("KV000001");
    // The warning that the device has closed is the sign that the unplug reached the service.
    ASSERT_TRUE(home->waitForLog("W* Aygıt kapandı."));
    // The database is polled until the ended call's record appears.
    ASSERT_TRUE(waitFor([&] { return storedRecordings().size() == 1; })) << home->log();
    EXPECT_EQ(storedRecordings()[0], "1");  // off hook without ringing: outgoing
}

TEST_F(ChannelEnd, StoppingTheServiceMidCallStoresTheRecording) {
    startCall();
    // The recording is read right after stop(), so stopping has to store the running call before
    // it returns.
    home->stop();
    const auto stored = storedRecordings();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], "1");
}

}  // namespace
}  // namespace kovan
