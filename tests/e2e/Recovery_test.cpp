// kovansvc after a crash and beside a lost database, run as a user would: the built kovan-devsim and
// kovansvc in a scratch home.
// - Killed (SIGKILL) in the middle of an identified call: the next start files the recording as the
//   call it was (incoming, the caller's number), not as an anonymous one.
// - Started with a zero-length Kovan.db beside day folders of earlier recordings: new records start
//   above the highest recording on disk and never take an old file's name.

#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/RecordRows.h"
#include "support/ScratchDir.h"
#include "support/RunProgram.h"
#include "support/SoundFiles.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::readFile;
using test::RecordRow;
using test::recordRows;
using test::waitFor;

struct Programs {
    std::string service = ChildProcess::testProgramFolder() + "/service/kovansvc";
    std::string simulator = ChildProcess::testProgramFolder() + "/tools/devsim/kovan-devsim";
};

// A file in the data folder whose name ends in `suffix` and whose content holds `text`; empty if none.
std::string findFile(const std::string& folder, const std::string& suffix, const std::string& text = {}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (!path.ends_with(suffix)) continue;
        if (text.empty() || readFile(path).find(text) != std::string::npos) return path;
    }
    return {};
}

TEST(Recovery, AKilledServiceFilesTheCallItWasRecording) {
    const Programs programs;
    ASSERT_TRUE(fs::exists(programs.service) && fs::exists(programs.simulator));
    test::ScratchDir home;
    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    std::ofstream(home.file("call.script")) << "1 ring on\n"
                                               "1.5 cid-fsk 05321234567\n"
                                               "3.5 hook off\n"
                                               "3.5 audio 1 tone 1000 -12\n"
                                               "4 ring off\n"
                                               "120 hook on\n";
    ChildProcess sim({programs.simulator, "--socket", socket, "--script", home.file("call.script")},
                     home.file("sim.out"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 20s)) << readFile(home.file("sim.out"));
    const std::string data = home.file("Data");
    const std::string log = home.file("Data/Kovan.LOG");
    {
        ChildProcess svc({programs.service, "-S", "--home", home.path().string()}, home.file("svc.out"));
        ASSERT_TRUE(svc.started());
        // The number arrived during the recording and a few seconds of audio are on disk.
        ASSERT_TRUE(waitFor([&] { return !findFile(data, ".call", "NUMBER=05321234567").empty(); }))
            << readFile(log);
        ASSERT_TRUE(waitFor([&] {
            const std::string tmp = findFile(data, ".tmp");
            std::error_code ec;
            return !tmp.empty() && fs::file_size(tmp, ec) > 4478 * 4;
        })) << readFile(log);
        ::kill(svc.pid(), SIGKILL);
        svc.stop();
    }
    sim.stop();
    EXPECT_TRUE(recordRows(home.file("Data/Kovan.db")).empty());

    // Started again (no device now): the leftover becomes the call's record.
    std::ofstream(home.file("Kovan.INI")) << "[General]\nListenPort=0\n";
    ChildProcess svc({programs.service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    ASSERT_TRUE(waitFor([&] { return !recordRows(home.file("Data/Kovan.db")).empty(); })) << readFile(log);
    const std::vector<RecordRow> rows = recordRows(home.file("Data/Kovan.db"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 0);  // incoming
    EXPECT_EQ(rows[0].number, "05321234567");
    EXPECT_EQ(rows[0].desc, "Kurtarılan kayıt");
    const test::SoundFile sound =
        test::readSoundFile(data + "/" + rows[0].startDate + "/" + rows[0].soundFName);
    ASSERT_TRUE(sound.ok);
    EXPECT_GT(sound.samples.size(), 22050u * 3);
    EXPECT_TRUE(findFile(data, ".call").empty());
    EXPECT_TRUE(findFile(data, ".tmp").empty());
    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Killed during an answered incoming call and started again while the line is still off hook: the rest
// of the call is the same call, incoming from the same number, not an anonymous outgoing one.
TEST(Recovery, TheCallGoingOnAfterARestartKeepsItsTypeAndNumber) {
    const Programs programs;
    ASSERT_TRUE(fs::exists(programs.service) && fs::exists(programs.simulator));
    test::ScratchDir home;
    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    std::ofstream(home.file("call.script")) << "1 ring on\n"
                                               "1.5 cid-fsk 05321234567\n"
                                               "3.5 hook off\n"
                                               "3.5 audio 1 tone 1000 -12\n"
                                               "4 ring off\n"
                                               "40 hook on\n"
                                               "40.5 audio 1 silence\n";
    ChildProcess sim({programs.simulator, "--socket", socket, "--script", home.file("call.script")},
                     home.file("sim.out"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 20s)) << readFile(home.file("sim.out"));
    const std::string data = home.file("Data");
    const std::string log = home.file("Data/Kovan.LOG");
    {
        ChildProcess svc({programs.service, "-S", "--home", home.path().string()}, home.file("svc.out"));
        ASSERT_TRUE(svc.started());
        ASSERT_TRUE(waitFor([&] { return !findFile(data, ".call", "NUMBER=05321234567").empty(); }))
            << readFile(log);
        ASSERT_TRUE(waitFor([&] {
            const std::string tmp = findFile(data, ".tmp");
            std::error_code ec;
            return !tmp.empty() && fs::file_size(tmp, ec) > 4478 * 2;
        })) << readFile(log);
        ::kill(svc.pid(), SIGKILL);
        svc.stop();
    }

    // Started again at once: the simulator's line is still off hook until its script hangs up.
    ChildProcess svc({programs.service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    ASSERT_TRUE(waitFor([&] { return recordRows(home.file("Data/Kovan.db")).size() >= 2; }, 120s))
        << readFile(log);
    const std::vector<RecordRow> rows = recordRows(home.file("Data/Kovan.db"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].desc, "Kurtarılan kayıt");
    for (const RecordRow& row : rows) {
        SCOPED_TRACE(row.soundFName);
        EXPECT_EQ(row.type, 0);  // incoming
        EXPECT_EQ(row.number, "05321234567");
    }
    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Recovery, ALostDatabaseNeverLinksNewRecordsToOldRecordings) {
    const Programs programs;
    ASSERT_TRUE(fs::exists(programs.service) && fs::exists(programs.simulator));
    test::ScratchDir home;
    const std::string data = home.file("Data");
    // Recordings of an earlier database; the database itself is gone (a zero-length file).
    fs::create_directories(data + "/2020/01/02");
    fs::create_directories(data + "/2021/05/06");
    std::ofstream(data + "/2020/01/02/1.wav") << "recording 1 of the old database";
    std::ofstream(data + "/2021/05/06/41.wav") << "recording 41 of the old database";
    std::ofstream(data + "/Kovan.db").flush();

    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    std::ofstream(home.file("call.script")) << "1 hook off\n"
                                               "1 audio 1 tone 800 -12\n"
                                               "5 hook on\n"
                                               "5.5 audio 1 silence\n";
    ChildProcess sim({programs.simulator, "--socket", socket, "--script", home.file("call.script")},
                     home.file("sim.out"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 20s)) << readFile(home.file("sim.out"));
    ChildProcess svc({programs.service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    const std::string log = data + "/Kovan.LOG";
    ASSERT_TRUE(waitFor([&] { return !recordRows(data + "/Kovan.db").empty(); })) << readFile(log);
    const std::vector<RecordRow> rows = recordRows(data + "/Kovan.db");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 42);
    EXPECT_EQ(rows[0].soundFName, "42.wav");
    EXPECT_TRUE(test::readSoundFile(data + "/" + rows[0].startDate + "/42.wav").ok);
    EXPECT_EQ(readFile(data + "/2020/01/02/1.wav"), "recording 1 of the old database");
    EXPECT_EQ(readFile(data + "/2021/05/06/41.wav"), "recording 41 of the old database");
    EXPECT_NE(readFile(log).find(
                  "W* Veri klasöründe veritabanının bilmediği kayıt dosyaları var (en büyüğü 41.wav)"),
              std::string::npos)
        << readFile(log);
    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    sim.stop();
}


// Recordings whose database was lost: `kovansvc --reindex` files them, once; a start that finds them beside a
// new database does the same by itself.
TEST(Recovery, RecordingsBesideALostDatabaseComeBackIntoSearch) {
    const Programs programs;
    ASSERT_TRUE(fs::exists(programs.service));
    const auto homeWithRecordings = [](const test::ScratchDir& home) {
        std::ofstream(home.file("Kovan.INI")) << "[General]\nListenPort=0\n";
        fs::create_directories(home.file("Data/2024/03/27"));
        const std::vector<std::int16_t> pcm(8000 * 3, 1000);
        ASSERT_TRUE(test::writeSoundFile(home.file("Data/2024/03/27/5.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                         pcm));
    };
    const auto checkRows = [](const std::vector<RecordRow>& rows) {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].type, 5);  // unknown
        EXPECT_EQ(rows[0].number, "");
        EXPECT_EQ(rows[0].desc, "Yeniden dizinlendi");
        EXPECT_EQ(rows[0].startDate, "2024/03/27");
        EXPECT_GT(rows[0].id, 5);
        EXPECT_EQ(rows[0].soundFName, std::to_string(rows[0].id) + ".wav");
    };
    {
        test::ScratchDir home;
        homeWithRecordings(home);
        for (const char* said : {"1 recording(s) filed", "0 recording(s) filed"}) {
            SCOPED_TRACE(said);
            const test::ProgramResult r =
                test::runProgram({programs.service, "--home", home.path().string(), "--reindex"}, {}, 60s);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
            checkRows(recordRows(home.file("Data/Kovan.db")));
        }
    }
    {
        test::ScratchDir home;
        homeWithRecordings(home);
        ChildProcess svc({programs.service, "-S", "--home", home.path().string()}, home.file("svc.out"));
        ASSERT_TRUE(waitFor([&] { return !recordRows(home.file("Data/Kovan.db")).empty(); }))
            << readFile(home.file("Data/Kovan.LOG"));
        checkRows(recordRows(home.file("Data/Kovan.db")));
        const int status = svc.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
}  // namespace kovan
