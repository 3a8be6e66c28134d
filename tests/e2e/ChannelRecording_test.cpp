// kovansvc recording a call from a simulated device: the line rings with an ETSI V.23 FSK caller ID, is
// answered, carries a tone and is hung up. The call must become a recording "<id>.wav" in the day folder of
// its start that libsndfile decodes (the tone inside), and a RECORD row of an incoming call with the caller's
// number. Runs the built kovan-devsim and kovansvc in a scratch home.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AudioSignals.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"
#include "support/Polling.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

using test::readFile;
using test::waitFor;

struct Row {
    int id = 0;
    int type = -1;
    std::string number;
    std::string startDate;
    std::string soundFName;
};

std::vector<Row> recordRows(const std::string& database) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ID, TYPE, NUMBER, STARTDATE, SOUNDFNAME FROM RECORD ORDER BY ID",
                               -1, &st, nullptr) == SQLITE_OK) {
            auto text = [&](int c) {
                const auto* t = sqlite3_column_text(st, c);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back(
                    {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), text(2), text(3), text(4)});
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

TEST(ChannelRecording, AnIdentifiedCallBecomesARecordingAndARecord) {
    const std::string build = ChildProcess::testProgramFolder();
    const std::string service = build + "/service/kovansvc";
    const std::string simulator = build + "/tools/devsim/kovan-devsim";
    ASSERT_TRUE(std::filesystem::exists(service)) << service << " is not built";
    ASSERT_TRUE(std::filesystem::exists(simulator)) << simulator << " is not built";

    test::ScratchDir home;
    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nLogLevel=0\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    // Device time counts from the service's first open of the device.
    std::ofstream(home.file("call.script")) << "1 ring on\n"
                                               "1.5 cid-fsk 05321234567\n"
                                               "3.5 hook off\n"
                                               "3.5 audio 1 tone 1000 -12\n"
                                               "4 ring off\n"
                                               "7 hook on\n"
                                               "7.6 audio 1 silence\n";

    ChildProcess sim({simulator, "--socket", socket, "--script", home.file("call.script")},
                     home.file("sim.out"));
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }, 20s))
        << readFile(home.file("sim.out"));
    ChildProcess svc({service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    ASSERT_TRUE(svc.started());

    const std::string log = home.file("Data/Kovan.LOG");
    const std::string database = home.file("Data/Kovan.db");
    ASSERT_TRUE(waitFor([&] { return !recordRows(database).empty(); }))
        << readFile(log) << readFile(home.file("svc.out"));
    const std::vector<Row> rows = recordRows(database);
    ASSERT_EQ(rows.size(), 1u) << readFile(log);
    const Row& call = rows[0];
    EXPECT_EQ(call.type, 0);  // incoming
    EXPECT_EQ(call.number, "05321234567");
    EXPECT_EQ(call.soundFName, std::to_string(call.id) + ".wav");

    // The day folder of its start date holds the file under its final name.
    const std::string path = home.file("Data/" + call.startDate + "/" + call.soundFName);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const test::SoundFile sound = test::readSoundFile(path);
    ASSERT_TRUE(sound.ok);
    EXPECT_EQ(sound.sampleRate, 22050);
    EXPECT_EQ(sound.channels, 1);
    // About 3.5 s off hook: the tone, then the last blocks muted.
    EXPECT_GT(sound.samples.size(), 22050u * 3);
    EXPECT_LT(sound.samples.size(), 22050u * 5);
    const std::span<const std::int16_t> middle = std::span(sound.samples).subspan(22050, 22050);
    EXPECT_NEAR(test::toneFrequency(middle, 22050), 1000.0, 10.0);
    EXPECT_GT(test::maxAbs(middle), 4000);

    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // No call was missed, and nothing was left behind under a temporary name.
    EXPECT_EQ(recordRows(database).size(), 1u);
    std::size_t leftovers = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.file("Data")))
        leftovers += entry.path().extension() == ".tmp" ? 1 : 0;
    EXPECT_EQ(leftovers, 0u);
    sim.stop();
}

// The simulator's demo, in real time as `make run` plays it: its first minute holds an identified incoming
// call answered between two rings, an outgoing call with dialled digits, a missed call with DTMF caller ID
// and a microphone recording, and the records must be of those kinds.
TEST(ChannelRecording, TheDemoIsFiledAsTheCallsItPlays) {
    const std::string build = ChildProcess::testProgramFolder();
    const std::string service = build + "/service/kovansvc";
    const std::string simulator = build + "/tools/devsim/kovan-devsim";
    test::ScratchDir home;
    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nLogLevel=0\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    ChildProcess sim({simulator, "--socket", socket, "--demo"}, home.file("sim.out"));
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }, 20s)) << readFile(home.file("sim.out"));
    ChildProcess svc({service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    ASSERT_TRUE(svc.started());

    const std::string database = home.file("Data/Kovan.db");
    ASSERT_TRUE(waitFor([&] { return recordRows(database).size() >= 4; }, 150s))
        << readFile(home.file("Data/Kovan.LOG"));
    std::vector<std::string> kinds;
    for (const Row& r : recordRows(database)) kinds.push_back(std::to_string(r.type) + ":" + r.number);
    kinds.resize(4);
    std::sort(kinds.begin(), kinds.end());
    const std::vector<std::string> expected = {"0:05321234567", "1:02125550123", "2:", "3:02165550199"};
    EXPECT_EQ(kinds, expected) << readFile(home.file("Data/Kovan.LOG"));
    svc.stop();
    sim.stop();
}

}  // namespace
}  // namespace kovan
