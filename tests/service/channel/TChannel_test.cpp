// A channel on a running main thread: its settings, its block levels, publishing, missed calls, ringing and
// the voice-lost notices of its ring.

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <mutex>
#include <string>

#include "common/audio/ALaw.h"
#include "common/model/TPhoneBook.h"
#include "common/text/Utils.h"
#include "service/channel/TChannel.h"
#include "service/db/TDatabase.h"
#include "tests/service/ServiceTestHome.h"

namespace kovan {
namespace {

using test::ServiceTestHome;
using test::waitFor;

// 40 frames of one input: silence but for one sample of `loud` in the middle of the block.
void appendBlock(TChannel& channel, std::uint8_t loud) {
    std::array<std::uint8_t, 16> frame{};
    for (int f = 0; f < 40; ++f) {
        frame.fill(audio::ALaw::kSilence);
        if (f == 20) frame[7] = loud;
        channel.appendSamples(frame.data(), 1);
    }
}

std::size_t channelRows(TMainThread& main) {
    return main.database().OpenSelect("SELECT ID FROM CHANNEL")->rows.size();
}

// The channel takes part in the main thread's fan-out while it lives.
class Listed {
public:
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
        EXPECT_EQ(p.MAX_REC_INTERVAL + p.MANUALREC + p.WARNING + p.TS + p.lineCut + p.SHOW_POPUP, 0);
        EXPECT_EQ(p.POPUP_DURATION, 5);
        EXPECT_EQ(p.TS_DURATION, 30);
        EXPECT_EQ(p.TRCOUNT, 2);
        EXPECT_EQ(p.liveState().channelId, lineId);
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
    const std::uint8_t loud = audio::ALaw::compress(32000);
    const std::uint8_t soft = audio::ALaw::compress(3300);
    appendBlock(line, loud);
    ASSERT_TRUE(waitFor([&] { return main.levels().line1Level == 100; }));
    EXPECT_EQ(main.levels().highestLevel, 100);
    // A softer block of the other input does not beat the window's highest level ...
    appendBlock(mic, soft);
    ASSERT_TRUE(waitFor([&] { return !mic.ring().blockReady(); }));
    std::lock_guard g(mic.ring().mutex());  // the block is released under this lock
    EXPECT_EQ(main.levels().line2Level, 0);
}

TEST(Channel, SofterBlockShowsOnceTheWindowStartsAgain) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    TChannel mic(nullptr, main, 2, "KV1");
    main.levels().highestLevel = 0;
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
        auto lock = main.phoneBook().lockBook();
        main.phoneBook().addEntry(std::move(entry));
    }
    TChannel line(nullptr, main, 1, "KV1");
    Listed listed(main, line);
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
    EXPECT_EQ(rows->value(0, "TYPE"), "3");
    EXPECT_EQ(rows->value(0, "NUMBER"), "5551234");
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    EXPECT_EQ(rows->value(0, "STARTDATE"), dateToText(local));
    EXPECT_EQ(rows->value(0, "ENDDATE"), dateToText(local));
    EXPECT_EQ(rows->value(0, "STARTTIME").size(), 8u);
    EXPECT_EQ(rows->value(0, "DURATION"), "00:00:00");
    EXPECT_NE(rows->value(0, "SOUNDFNAME").find(".wav"), std::string::npos);
    // The call is cleared and published.
    const rChannelState state = line.properties().liveState();
    EXPECT_TRUE(state.digits.empty());
    EXPECT_TRUE(state.name.empty());
    EXPECT_EQ(state.answeredByMachine + state.marked, 0);
    EXPECT_FALSE(line.properties().CallFlag);
    ASSERT_TRUE(waitFor([&] { return !home.server().states().empty(); }));

    line.properties().changeLiveState([](rChannelState& s) { s.digits = "-X5551234"; });
    line.MissedCallCheck();
    EXPECT_EQ(main.database().OpenSelect("SELECT ID FROM RECORD")->rows.size(), 1u);
    EXPECT_TRUE(line.properties().liveState().digits.empty());
}

TEST(Channel, RingingMarksAnIncomingCallAndAnUnansweredOneIsFiled) {
    ServiceTestHome home;
    TMainThread& main = home.main();
    TChannel line(nullptr, main, 1, "KV1");
    line.OnRingChange(true);
    EXPECT_EQ(line.properties().liveState().digits, "-");
    line.properties().changeLiveState([](rChannelState& s) { s.digits = "-X4443322Y"; });
    line.OnRingChange(false);
    EXPECT_EQ(main.database().OpenSelect("SELECT NUMBER FROM RECORD WHERE TYPE = 3")->rows.size(), 1u);
    EXPECT_TRUE(line.properties().liveState().digits.empty());
}

TEST(Channel, NumbersSentByTheDeviceLeaveRingingAlone) {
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
        text = "D* Some voice data lost on channel " + line.name();
        {
            // The consumer stalls on the ring lock while the reader (this thread) goes on appending.
            std::lock_guard g(line.ring().mutex());
            for (int b = 0; b < 252; ++b) appendBlock(line, audio::ALaw::kSilence);
        }
        ASSERT_TRUE(home.waitForLog(text, 3));
        // The consumer drains the ring; no further drops are reported.
        ASSERT_TRUE(waitFor([&] { return !line.ring().blockReady(); }));
    }
    home.stop();
    EXPECT_EQ(test::countOf(home.log(), text), 3u);
}

}  // namespace
}  // namespace kovan
