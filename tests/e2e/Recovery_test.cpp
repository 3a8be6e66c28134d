// kovansvc after a crash and beside a lost database, run as a user would: the built kovan-devsim and
// kovansvc in a scratch home.
// - Killed (SIGKILL) in the middle of an identified call: the next start files the recording as the
//   call it was (incoming, the caller's number), not as an anonymous one.
// - Started with a zero-length Kovan.db beside day folders of earlier recordings: new records start
//   above the highest recording on disk and never take an old file's name.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/RecordRows.h"
#include "support/ScratchDir.h"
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

}  // namespace
}  // namespace kovan
