// Device readers on a running main thread over an in-memory bus: the device check, opening, channels
// created from the stream and removed when the device goes, retries of a device that cannot be opened,
// the device list for clients and the replacement of a failed channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/model/TZelDevice.h"
#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"
#include "service/channel/TChannel.h"
#include "service/db/TDatabase.h"
#include "service/device/TDeviceManager.h"
#include "service/device/TDevicePoller.h"
#include "service/device/TMainBuffer.h"
#include "service/net/ILiveAudioSink.h"
#include "tests/service/ServiceTestHome.h"
#include "tests/service/device/DeviceStream.h"
#include "tests/service/device/FakeDeviceBus.h"

namespace kovan {
namespace {

using test::DeviceStream;
using test::FakeDeviceBus;
using test::ServiceTestHome;
using test::waitFor;
using namespace std::chrono_literals;

// A main thread whose device manager reads the test's bus. The parameter: the bus keeps receiving while
// nobody reads, so its devices share the poller's thread (else each has a reader thread).
class ReaderTest : public ::testing::TestWithParam<bool> {
protected:
    ReaderTest() {
        TServiceParts parts;
        parts.makeDeviceManager = [this](TMainThread& main) -> std::unique_ptr<IDeviceManager> {
            auto manager = std::make_unique<TDeviceManager>(main, std::make_unique<test::SharedBus>(m_bus));
            m_manager = manager.get();
            return manager;
        };
        home = std::make_unique<ServiceTestHome>("", std::move(parts));
    }

    FakeDeviceBus& bus() { return *m_bus; }
    TDeviceManager& manager() { return *m_manager; }
    TMainThread& main() { return home->main(); }

    // A few seconds of device stream with the serial 123456 and firmware 7.
    static std::vector<std::uint8_t> stream(int superframes, std::uint8_t status = 0) {
        DeviceStream s;
        s.defaults = {{1, 48}, {7, 56}, {8, 34}, {9, 12}, {10, 7}, {11, 9}, {31, status}};
        for (int i = 0; i < superframes; ++i) s.superframe();
        return s.bytes;
    }

    int channelsOf(const std::string& serial) {
        auto g = main().channelList().lockList();
        int n = 0;
        for (ILiveChannel* ch : main().channelList().items())
            n += ch->properties().deviceId() == serial ? 1 : 0;
        return n;
    }

    std::unique_ptr<ServiceTestHome> home;

private:
    std::shared_ptr<FakeDeviceBus> m_bus = std::make_shared<FakeDeviceBus>();
    TDeviceManager* m_manager = nullptr;
};

TEST_P(ReaderTest, DeviceIsOpenedReadAndLetGoWhenUnplugged) {
    bus().setKeepsReceiving(GetParam());
    bus().send("KV000001", stream(100, 0x40));
    bus().plug({"KV000001"});
    ASSERT_TRUE(waitFor([&] { return channelsOf("KV000001") == 2; }));
    EXPECT_TRUE(home->waitForLog("W* Aygıt açıldı."));
    EXPECT_EQ(main().deviceCount(), 1);

    // Opened by its serial with the driver settings, purged, with notification on received characters.
    const auto calls = bus().calls();
    const std::vector<std::string> opening(calls.begin(),
                                           calls.begin() + std::min<std::size_t>(calls.size(), 6));
    EXPECT_EQ(opening, (std::vector<std::string>{"open KV000001", "timeouts 50 20", "usb 16384 256", "reset",
                                                 "purge 3", "events 1"}));
    // Both channels are present, stored and announced with the live list.
    for (int input = 1; input <= 2; ++input) {
        TChannelProperties* p = main().channelPropertyList().findByDevice("KV000001", input);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->present, 1);
    }
    EXPECT_EQ(main()
                  .database()
                  .OpenSelect("SELECT ID FROM CHANNEL WHERE DEVICE_ID = ?", {std::string("KV000001")})
                  ->rows.size(),
              2u);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& c : home->server().changes())
            if (c.kind == lkLiveChannels && c.operation == loWholeList && !c.text.empty()) return true;
        return false;
    }));
    // The line status and the device's identity reached the shared state.
    ASSERT_TRUE(waitFor([&] { return manager().firstLineCurrent(); }));
    EXPECT_EQ(main().levels().line1Voltage, 48);
    TItemParser list(main().deviceListText(), kFieldSep);
    TZelDevice device;
    device.fromText(list.nextItem());
    EXPECT_EQ(device.id(), 0);
    EXPECT_EQ(device.ftdiSerial, "KV000001");
    EXPECT_EQ(device.inputs, 2);
    EXPECT_EQ(device.deviceSerial, "123456");
    EXPECT_EQ(device.firmware, 7);
    EXPECT_EQ(device.slot11, 9);
    // Every poll writes an update.
    ASSERT_TRUE(waitFor([&] { return bus().writeCount() > 5; }));
    const auto first = bus().firstWrites().front();
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 3),
              (std::vector<std::uint8_t>{'z', 'd', 10}));

    bus().unplug("KV000001");
    EXPECT_TRUE(
        home->waitForLog("E* \"123456\" seri no.lu aygıtla iletişim kesildi. (Aygıt durumu alınamadı.)"));
    // Clients ask for the device list when the channels go: by then the device is no longer in it, even
    // before the device check has deleted its reader.
    ASSERT_TRUE(waitFor([&] { return channelsOf("KV000001") == 0; }));
    EXPECT_EQ(main().deviceListText(), "");
    EXPECT_EQ(main().deviceCount(), 0);
    EXPECT_FALSE(manager().firstLineCurrent());
    EXPECT_TRUE(home->waitForLog("W* Aygıt kapandı."));
    EXPECT_EQ(main().channelPropertyList().findByDevice("KV000001", 1)->present, 0);

    // Listed again: a new reader, new channels on the same settings.
    bus().send("KV000001", stream(50));
    bus().plug({"KV000001"});
    ASSERT_TRUE(waitFor([&] { return channelsOf("KV000001") == 2; }));
    EXPECT_TRUE(home->waitForLog("W* Aygıt açıldı.", 2));
    EXPECT_EQ(bus().opens("KV000001"), 2);
    EXPECT_EQ(main().database().OpenSelect("SELECT ID FROM CHANNEL")->rows.size(), 2u);
}

TEST_F(ReaderTest, DeviceThatCannotBeOpenedIsRetriedEverySecond) {
    bus().plug({"KV000009", "USB <-> KOVAN", false});
    const std::string failure =
        "E* \"000000\" seri no.lu aygıtla iletişim kesildi. (Aygıt durumu alınamadı.)";
    ASSERT_TRUE(home->waitForLog(failure, 2));
    EXPECT_TRUE(home->waitForLog("W* Aygıt kapandı.", 2));
    EXPECT_GE(test::countOf(home->log(), "W* Aygıt açıldı."), 2u);
    EXPECT_GE(bus().opens("KV000009"), 2);
    EXPECT_EQ(channelsOf("KV000009"), 0);
}

TEST_F(ReaderTest, OnlyTheSystemsDevicesAreOpenedOnceEach) {
    bus().plug({"FT1", "FT232R USB UART"});
    bus().plug({"DG1", "usb <-> dalgacik"});
    bus().plug({"KV1", "USB <-> Kovan"});
    bus().send("DG1", stream(20));
    bus().send("KV1", stream(20));
    ASSERT_TRUE(waitFor([&] { return main().deviceCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return channelsOf("DG1") == 2 && channelsOf("KV1") == 2; }));
    // Further checks find the same devices and start nothing new.
    main().deviceManager()->deviceCheck();
    main().deviceManager()->deviceCheck();
    EXPECT_EQ(main().deviceCount(), 2);
    EXPECT_EQ(bus().opens("FT1"), 0);
    EXPECT_EQ(bus().opens("DG1"), 1);
    EXPECT_EQ(bus().opens("KV1"), 1);
    EXPECT_TRUE(TDeviceManager::isOurDevice("usb <-> KOVAN"));
    EXPECT_FALSE(TDeviceManager::isOurDevice("USB <-> KOVAN2"));
}

TEST_F(ReaderTest, FailedChannelIsReplacedOnTheSameSettings) {
    FakeDeviceBus ownBus;
    TMainBuffer reader(main(), ownBus, "KV000077", true);  // never started: the test plays the reader thread
    reader.SetChannelCount(2);
    ASSERT_EQ(channelsOf("KV000077"), 2);
    TChannel* old = reader.channel(0);
    TChannelProperties* settings = &old->properties();
    reader.RestartChannel(old);
    TChannel* fresh = reader.channel(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(&fresh->properties(), settings);
    EXPECT_EQ(fresh->device(), &reader);
    EXPECT_EQ(channelsOf("KV000077"), 2);
    {
        auto g = main().channelList().lockList();
        EXPECT_GE(main().channelList().indexOf(static_cast<ILiveChannel*>(fresh)), 0);
    }
    EXPECT_TRUE(home->waitForLog("E* Restarting channel " + settings->displayName()));
    // A channel the reader no longer has is not replaced again.
    reader.RestartChannel(old);
    EXPECT_EQ(reader.channel(0), fresh);
}

TEST_P(ReaderTest, ShutdownRemovesEveryChannelAndClosesTheDevices) {
    bus().setKeepsReceiving(GetParam());
    bus().send("KV000001", stream(40));
    bus().plug({"KV000001"});
    ASSERT_TRUE(waitFor([&] { return channelsOf("KV000001") == 2; }));
    home->stop();
    const std::string log = home->log();
    EXPECT_NE(log.find("W* Aygıt kapandı."), std::string::npos);
    EXPECT_NE(log.find("Sistem başarıyla kapatıldı."), std::string::npos);
    EXPECT_EQ(bus().calls().back(), "close");
}

// The reader wakes once per batch, not per frame: delivered one frame at a time at the device's full rate,
// every frame still reaches the frame processor, and status changes come out in the order the device made
// them. Microphone-button presses of exactly 11 status frames each toggle manual recording only when no
// status frame of the press is lost; line-cut changes between them must alternate.
TEST_P(ReaderTest, FramesDeliveredOneByOneAtFullRateAreAllProcessedInOrder) {
    bus().setKeepsReceiving(GetParam());
    constexpr int kPresses = 6;
    DeviceStream s;
    s.defaults = {{1, 48}, {7, 56}, {8, 34}, {9, 12}, {10, 7}, {31, 0}};
    s.superframe();
    for (int press = 0; press < kPresses; ++press) {
        for (int i = 0; i < 11; ++i) s.superframe({{31, 0x04}});  // button held: 11 status frames
        s.superframe({{31, 0x00}});                                // released
        s.superframe({{31, 0x01}});                                // line cut
        s.superframe({{31, 0x00}});                                // line back
    }
    const std::vector<std::uint8_t> bytes = s.closed();
    bus().plug({"KV000001"});
    ASSERT_TRUE(waitFor([&] { return bus().opens("KV000001") == 1; }));

    // Real time: one frame every 16/22050 s, each on its own.
    std::thread feeder([&] {
        const auto period = std::chrono::duration<double>(16.0 / 22050.0);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0, n = 0; at < bytes.size(); at += DeviceStream::kFrameSize, ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(period * n));
            const std::size_t end = std::min(bytes.size(), at + DeviceStream::kFrameSize);
            bus().send("KV000001", std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + end));
        }
    });
    auto codes = [&](int code) {
        std::vector<std::string> out;
        for (const auto& [c, text] : home->server().sent())
            if (c == code) out.push_back(text);
        return out;
    };
    const bool allSeen = waitFor([&] {
        return codes(221).size() == static_cast<std::size_t>(kPresses) &&
               codes(220).size() == static_cast<std::size_t>(2 * kPresses);
    });
    feeder.join();
    ASSERT_TRUE(allSeen) << codes(221).size() << " presses, " << codes(220).size() << " line-cut changes";
    // Every press toggled: on, off, on ... and every line cut was followed by its end.
    const std::vector<std::string> presses = codes(221);
    const std::vector<std::string> cuts = codes(220);
    for (std::size_t i = 0; i + 1 < presses.size(); ++i) EXPECT_NE(presses[i], presses[i + 1]) << i;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) EXPECT_NE(cuts[i], cuts[i + 1]) << i;
    TChannelProperties* mic = main().channelPropertyList().findByDevice("KV000001", 2);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->MANUALREC.load(), kPresses % 2);
}

// Nobody listening, the reader waits for long batches (few wake-ups); while someone listens to an input
// live it waits for short ones, so the audio goes out soon after it was heard.
TEST_F(ReaderTest, BatchesAreShortOnlyWhileSomeoneListensLive) {
    struct Sink : ILiveAudioSink {
        void sendLiveAudio(std::span<const std::uint8_t>) override {}
    } sink;
    const auto frameBytes = static_cast<std::uint32_t>(DeviceStream::kFrameSize);
    const std::pair<std::uint32_t, std::uint32_t> quiet{
        static_cast<std::uint32_t>(TMainBuffer::kBatchFrames) * frameBytes, TMainBuffer::kBatchLatencyMs};
    const std::pair<std::uint32_t, std::uint32_t> live{
        static_cast<std::uint32_t>(TMainBuffer::kLiveBatchFrames) * frameBytes, TMainBuffer::kLiveBatchLatencyMs};
    ASSERT_LT(live.second, quiet.second);

    bus().plug({"KV000001"});
    ASSERT_TRUE(waitFor([&] { return bus().opens("KV000001") == 1; }));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // About the device's own rate: a superframe of 32 frames every 23 ms.
        const std::vector<std::uint8_t> some = stream(1);
        while (!stop) {
            bus().send("KV000001", some);
            std::this_thread::sleep_for(std::chrono::milliseconds(23));
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, feeder};
    ASSERT_TRUE(waitFor([&] { return channelsOf("KV000001") == 2; }));
    EXPECT_TRUE(waitFor([&] { return bus().lastBatch() == quiet; }))
        << bus().lastBatch().first << " bytes, " << bus().lastBatch().second << " ms";

    TChannel* line = nullptr;
    {
        auto g = main().channelList().lockList();
        for (ILiveChannel* ch : main().channelList().items())
            if (ch->properties().deviceId() == "KV000001" && ch->properties().CH_NUMBER == 1)
                line = dynamic_cast<TChannel*>(ch);
    }
    ASSERT_NE(line, nullptr);
    line->addListener(sink);
    EXPECT_TRUE(waitFor([&] { return bus().lastBatch() == live; }));
    line->removeListener(sink);
    EXPECT_TRUE(waitFor([&] { return bus().lastBatch() == quiet; }));
}

// Devices sharing the poller: nobody listening, a device is read about once per long batch; while someone
// listens to an input live, much more often. Several devices streaming at once are all served.
TEST_F(ReaderTest, SharedReaderReadsInLongBatchesUnlessSomeoneListensLive) {
    struct Sink : ILiveAudioSink {
        void sendLiveAudio(std::span<const std::uint8_t>) override {}
    } sink;
    bus().setKeepsReceiving(true);
    const std::vector<std::string> serials{"KV000001", "KV000002", "KV000003"};
    for (const auto& serial : serials) bus().plug({serial});
    ASSERT_TRUE(waitFor([&] { return main().deviceCount() == 3; }));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const std::vector<std::uint8_t> some = stream(1);
        while (!stop) {
            for (const auto& serial : serials) bus().send(serial, some);
            std::this_thread::sleep_for(std::chrono::milliseconds(23));
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, feeder};
    for (const auto& serial : serials) ASSERT_TRUE(waitFor([&] { return channelsOf(serial) == 2; })) << serial;

    // The shortest gap between two reads of a device over a stretch of reading (reads less than a
    // millisecond apart are the pieces of one step's reading, not two batches).
    auto shortestGap = [&](const std::string& serial, int reads) {
        const std::size_t from = bus().readTimes(serial).size();
        EXPECT_TRUE(waitFor([&] { return bus().readTimes(serial).size() >= from + reads; }, 30s));
        const auto times = bus().readTimes(serial);
        auto gap = std::chrono::steady_clock::duration::max();
        for (std::size_t i = from + 1; i < times.size(); ++i)
            if (times[i] - times[i - 1] >= 1ms) gap = std::min(gap, times[i] - times[i - 1]);
        return gap;
    };
    const auto quietFloor = std::chrono::milliseconds(TMainBuffer::kBatchLatencyMs) - TDevicePoller::kRoundSlack;
    for (const auto& serial : serials) EXPECT_GE(shortestGap(serial, 4), quietFloor) << serial;

    TChannel* line = nullptr;
    {
        auto g = main().channelList().lockList();
        for (ILiveChannel* ch : main().channelList().items())
            if (ch->properties().deviceId() == "KV000002" && ch->properties().CH_NUMBER == 1)
                line = dynamic_cast<TChannel*>(ch);
    }
    ASSERT_NE(line, nullptr);
    line->addListener(sink);
    EXPECT_LT(shortestGap("KV000002", 20), std::chrono::milliseconds(TMainBuffer::kBatchLatencyMs / 4));
    line->removeListener(sink);
    // Back to long batches once the listener has gone (the first gap after it may still be short).
    EXPECT_TRUE(waitFor([&] { return shortestGap("KV000002", 3) >= quietFloor; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SharedReader" : "OwnThread"; });

}  // namespace
}  // namespace kovan
