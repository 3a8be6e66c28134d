#pragma once
// Shared by the client-server tests: a real service (TMainThread with this build's parts) in a temporary
// home listening on a free port, test clients that log in, a channel that can be listened to and that
// plays to the line as far as the connections see it, a device manager that tells its devices, an events
// part that owns a real mailer, and recordings written the way the recorder writes them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/audio/Gsm610Decoder.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/GsmWaveWriter.h"
#include "common/model/TUser.h"
#include "common/protocol/PacketTypes.h"
#include "common/security/EncDec.h"
#include "service/db/TDatabase.h"
#include "service/events/TEventsThread.h"
#include "service/events/TMailerThread.h"
#include "service/events/TDatabaseMailRecords.h"
#include "service/host/ServiceParts.h"
#include "service/host/TMainThread.h"
#include "service/net/IListenableChannel.h"
#include "service/net/ILiveAudioSink.h"
#include "service/net/TListener.h"
#include "service/storage/IPlayToLineChannel.h"
#include "support/AudioSignals.h"
#include "support/ScratchDir.h"
#include "support/TestClient.h"
#include "support/Polling.h"

namespace kovan::nettest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestClient;

using test::readFile;
using test::waitFor;

// A line as the connections see it: its settings and live state, live listeners, and the device requests
// for dialling and playing to the line (accepted or refused as the test says).
class FakeChannel : public ILiveChannel, public IListenableChannel, public IPlayToLineChannel {
public:
    explicit FakeChannel(int32_t id) {
        props.setId(id);
        props.setDeviceId("KV000001");
        props.CH_NUMBER = 1;
        props.changeLiveState([id](rChannelState& s) { s.channelId = id; });
    }
    TChannelProperties& properties() override { return props; }
    std::string name() const override { return props.displayName(); }

    void addListener(ILiveAudioSink& sink) override {
        std::lock_guard g(lock);
        listeners.push_back(&sink);
    }
    void removeListener(ILiveAudioSink& sink) override {
        std::lock_guard g(lock);
        std::erase(listeners, &sink);
    }
    // What the channel's live sender does with each 256-byte piece.
    void feed(const std::vector<uint8_t>& bytes) {
        std::lock_guard g(lock);
        for (ILiveAudioSink* sink : listeners) sink->sendLiveAudio(bytes);
    }
    std::size_t listenerCount() {
        std::lock_guard g(lock);
        return listeners.size();
    }

    bool requestDeviceAction(const std::string& text, int action) override {
        std::lock_guard g(lock);
        requests.emplace_back(action, text);
        return acceptRequests;
    }
    void requestPlaybackStop() override { ++stops; }
    void setExcludedTime(const std::string& text) override {
        std::lock_guard g(lock);
        excluded = text;
    }
    std::chrono::system_clock::time_point playbackStart() const override { return start; }
    void setPlaybackStart(std::chrono::system_clock::time_point t) override { start = t; }

    TChannelProperties props;
    std::mutex lock;
    std::vector<ILiveAudioSink*> listeners;
    std::vector<std::pair<int, std::string>> requests;
    bool acceptRequests = true;
    std::atomic<int> stops{0};
    std::string excluded = "00:00:00";
    std::chrono::system_clock::time_point start{};
};

class FakeDevices : public IDeviceManager {
public:
    void deviceCheck() override {}
    int deviceCount() const override { return count.load(); }
    bool firstLineCurrent() const override { return false; }
    void acknowledgeRemoval(void*) override {}
    void shutdown() override {}
    std::string deviceListText() const override { return listText; }

    std::atomic<int> count{0};
    std::string listText;
};

// The events thread with its real mailer, on a machine that counts as offline, so every mail ends with the
// mailer's "no network connection" outcome without leaving the machine.
inline std::unique_ptr<TEventsThread> makeOfflineEvents(TMainThread& main) {
    TEventsThread::Setup setup;
    setup.logger = &main.logger();
    setup.database = &main.database();
    setup.parms = [&main] {
        std::lock_guard g(main.generalParmsLock());
        return main.generalParms();
    };
    setup.phoneBook = &main.phoneBook();
    setup.mailer.isConnected = [] { return false; };
    auto events = std::make_unique<TEventsThread>(std::move(setup));
    events->start();
    return events;
}

struct ServiceOptions {
    bool withDevices = false;
    bool withMailer = false;
    std::string extraIni;
    // The listener's clock (login limit, bind retries, log rates); the real one when empty.
    TListener::Clock clock;
    int maxConnections = TListener::kDefaultMaxConnections;
};

// GSM 6.10 blocks of `pcm` (22050 Hz), whole blocks.
inline std::vector<uint8_t> encodeGsm(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out;
    audio::Gsm610Encoder encoder(
        [&](std::span<const uint8_t> block) { out.insert(out.end(), block.begin(), block.end()); });
    encoder.write(pcm);
    encoder.flush();
    return out;
}

// One tone per second, 400 Hz, 800 Hz, 1200 Hz ...: a position in the sound tells itself by its pitch.
inline std::vector<int16_t> steppedTone(int seconds) {
    std::vector<int16_t> pcm;
    for (int s = 0; s < seconds; ++s) {
        const auto part = test::sineWave(400.0 * (s + 1), 22050, 22050, 8000);
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    return pcm;
}

inline std::vector<int16_t> decodeGsm(const std::string& bytes) {
    std::vector<int16_t> out;
    audio::Gsm610Decoder decoder(
        [&](std::span<const int16_t> s) { out.insert(out.end(), s.begin(), s.end()); });
    decoder.write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return out;
}

class ServiceFixture : public ::testing::Test {
public:
    void startService(const ServiceOptions& options = {}) {
        {
            std::ofstream ini(home.path() / "Kovan.INI");
            ini << "[General]\nListenPort=0\nLogLevel=0\n" << options.extraIni;
        }
        TServiceParts parts = makeServiceParts();
        if (options.clock) {
            parts.makeClientServer = [options](TMainThread& m) -> std::unique_ptr<IClientServer> {
                return std::make_unique<TListener>(m, 0, options.maxConnections, options.clock);
            };
        }
        if (options.withDevices) {
            parts.makeDeviceManager = [this](TMainThread&) -> std::unique_ptr<IDeviceManager> {
                auto made = std::make_unique<FakeDevices>();
                devices = made.get();
                return made;
            };
        }
        if (options.withMailer) {
            parts.makeEventsThread = [this](TMainThread& m) {
                auto made = makeOfflineEvents(m);
                events = made.get();
                return made;
            };
        }
        main = std::make_unique<TMainThread>(ProgramPaths(home.path().string()), std::move(parts), false);
        listener = dynamic_cast<TListener*>(main->clientServer());
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(waitFor([&] { return listener->port() != 0; }));
    }

    void TearDown() override { stopService(); }

    void stopService() {
        if (!main) return;
        if (!main->ended() && !channels.empty()) {
            auto g = main->channelList().lockList();
            for (auto& c : channels) main->channelList().remove(c.get());
        }
        main->requestStop();
        main->waitForEnd();
        main.reset();
    }

    std::unique_ptr<TestClient> connect(const std::string& from = {}) {
        auto client = std::make_unique<TestClient>(listener->port(), from);
        EXPECT_TRUE(client->connected());
        return client;
    }
    // A connected client logged in as admin (empty password) from this machine.
    std::unique_ptr<TestClient> loggedIn(const std::string& user = "admin",
                                         const std::string& password = "") {
        auto client = connect();
        const auto reply = client->login(user, password);
        EXPECT_TRUE(reply && reply->result == 1);
        return client;
    }

    // Clients logged in side by side. Logging in closes the connection that was the oldest when the newest
    // one arrived; so a first connection made before them logs in, closes itself that way, and the logins
    // after it find nobody left to close.
    std::vector<std::unique_ptr<TestClient>> loggedInGroup(int n) {
        EXPECT_TRUE(waitFor([&] { return listener->connectionCount() == 0; }));  // earlier ones are gone
        auto first = connect();
        std::vector<std::unique_ptr<TestClient>> group;
        for (int i = 0; i < n; ++i) group.push_back(connect());
        EXPECT_TRUE(
            waitFor([&] { return listener->connectionCount() == static_cast<std::size_t>(n + 1); }));
        const auto reply = first->login("admin", "");
        EXPECT_TRUE(reply && reply->result == 1);
        EXPECT_TRUE(first->waitClosed());
        for (auto& client : group) {
            const auto r = client->login("admin", "");
            EXPECT_TRUE(r && r->result == 1);
        }
        return group;
    }

    int32_t addUser(const std::string& name, const std::string& password, bool disabled = false,
                    const std::string& clue = {}) {
        auto user = std::make_unique<TUser>();
        user->NAME = name;
        user->PASSWORD = PasswordDigest(password);
        user->DISABLED = disabled;
        user->CLUE = clue;
        return main->userList().add(nullptr, std::move(user));
    }

    void setParms(const std::function<void(TGeneralParms&)>& change) {
        std::lock_guard g(main->generalParmsLock());
        change(main->generalParms());
    }

    FakeChannel& addChannel(int32_t id) {
        channels.push_back(std::make_unique<FakeChannel>(id));
        main->channelList().add(channels.back().get());
        return *channels.back();
    }

    // A stored call record whose recording holds `pcm` (22050 Hz) as the recorder writes it.
    int32_t addRecording(const std::vector<int16_t>& pcm, const std::string& date = "2024/03/27") {
        TKytRecord record;
        record.CH_ID = 1;
        record.TYPE = ctIncoming;
        record.NUMBER = "5321234567";
        record.STARTDATE = record.ENDDATE = date;
        record.STARTTIME = "10:00:00";
        record.ENDTIME = "10:00:03";
        record.DURATION = "00:00:03";
        record.SoundFName = ".wav";
        EXPECT_TRUE(main->database().AddRecord(record));
        const std::string folder = main->fileHandler()->DayFolder(true, date);
        auto writer = audio::GsmWaveWriter::createFile(folder + record.SoundFName);
        EXPECT_TRUE(writer && writer->open());
        const auto blocks = encodeGsm(pcm);
        writer->write(blocks);
        writer->close();
        return record.ID;
    }
    std::string recordingPath(int32_t id) {
        const auto record = main->database().GetRecord(id);
        return main->fileHandler()->DayFolder(false, record->STARTDATE) + record->SoundFName;
    }

    std::string dataFolder() const { return (home.path() / "Data").string(); }
    std::string logText() const { return readFile(dataFolder() + "/Kovan.LOG"); }
    // Waits until the service log holds the text.
    bool logHas(const std::string& text) {
        return waitFor([&] { return logText().find(text) != std::string::npos; });
    }

    test::ScratchDir home;
    std::vector<std::unique_ptr<FakeChannel>> channels;  // outlive the service
    std::unique_ptr<TMainThread> main;
    TListener* listener = nullptr;
    FakeDevices* devices = nullptr;
    TEventsThread* events = nullptr;
};

}  // namespace kovan::nettest
