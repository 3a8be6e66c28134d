// kovansvc recording a call while its disk refuses the audio for a while: a file-size limit put on the
// running service (prlimit, as a full disk would: every write past it fails) once the call is under way,
// and lifted again before the call ends. The call must still become its record (incoming, the caller's
// number) with a file that libsndfile decodes and that holds the whole call, and the log must say why the
// writes failed, with the folder and its free space. Runs the built kovan-devsim and kovansvc in a
// scratch home.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/AudioSignals.h"
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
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

// The recording in progress ("Kovan_*.tmp") and the largest file of the data folder.
struct DataFiles {
    std::string recording;
    std::uintmax_t largest = 0;
};

DataFiles dataFiles(const std::string& folder) {
    DataFiles out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError)) continue;
        const std::string name = it->path().filename().string();
        if (name.starts_with("Kovan_") && name.ends_with(".tmp")) out.recording = it->path().string();
        out.largest = std::max(out.largest, it->file_size(sizeError));
    }
    return out;
}

TEST(DiskFull, ACallAcrossAFullDiskEpisodeEndsWithItsRecordAndAWholeFile) {
    const std::string build = ChildProcess::testProgramFolder();
    const std::string service = build + "/service/kovansvc";
    const std::string simulator = build + "/tools/devsim/kovan-devsim";
    ASSERT_TRUE(fs::exists(service)) << service << " is not built";
    ASSERT_TRUE(fs::exists(simulator)) << simulator << " is not built";

    test::ScratchDir home;
    const std::string socket = home.file("sim.sock");
    std::ofstream(home.file("Kovan.INI"))
        << "[General]\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    // A call of about 56 s; the disk refuses it somewhere in the middle.
    std::ofstream(home.file("call.script")) << "1 ring on\n"
                                               "1.5 cid-fsk 05321234567\n"
                                               "3.5 hook off\n"
                                               "3.5 audio 1 tone 1000 -12\n"
                                               "4 ring off\n"
                                               "60 hook on\n"
                                               "60.6 audio 1 silence\n";

    ChildProcess sim({simulator, "--socket", socket, "--script", home.file("call.script")},
                     home.file("sim.out"));
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 20s)) << readFile(home.file("sim.out"));
    ChildProcess svc({service, "-S", "--home", home.path().string()}, home.file("svc.out"));
    ASSERT_TRUE(svc.started());

    const std::string data = home.file("Data");
    const std::string log = home.file("Data/Kovan.LOG");
    DataFiles files;
    ASSERT_TRUE(waitFor([&] { return !(files = dataFiles(data)).recording.empty(); }))
        << readFile(log) << readFile(home.file("svc.out"));
    // The limit lies past every file the service has (database, its journal, the log), so only the
    // growing recording meets it.
    ASSERT_TRUE(test::FileSizeLimit::setFor(svc.pid(), files.largest + 16384));
    const std::string refused = "E* Kayıt dosyasına yazılamıyor (File too large): ";
    ASSERT_TRUE(waitFor([&] { return readFile(log).find(refused) != std::string::npos; }, 120s))
        << readFile(log);
    // Room again, well before the call ends.
    ASSERT_TRUE(test::FileSizeLimit::setFor(svc.pid(), RLIM_INFINITY));

    const std::string database = home.file("Data/Kovan.db");
    ASSERT_TRUE(waitFor([&] { return !recordRows(database).empty(); }, 120s)) << readFile(log);
    const std::vector<RecordRow> rows = recordRows(database);
    ASSERT_EQ(rows.size(), 1u) << readFile(log);
    const RecordRow& call = rows[0];
    EXPECT_EQ(call.type, 0);  // incoming
    EXPECT_EQ(call.number, "05321234567");
    EXPECT_EQ(call.soundFName, std::to_string(call.id) + ".wav");

    const std::string text = readFile(log);
    const std::size_t line = text.find(refused);
    ASSERT_NE(line, std::string::npos);
    const std::string refusal = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(refusal.find(data + "/" + call.startDate + "/ klasöründe "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(" MB boş."), std::string::npos) << refusal;
    // The disk-space event of the housekeeping went out with it.
    EXPECT_NE(text.find("W* Veri dizinindeki boş alan "), std::string::npos) << text;

    // The whole call is in the file: what the disk refused waited for the room to come back.
    const std::string path = home.file("Data/" + call.startDate + "/" + call.soundFName);
    const test::SoundFile sound = test::readSoundFile(path);
    ASSERT_TRUE(sound.ok) << path;
    EXPECT_GT(sound.samples.size(), 22050u * 54);
    EXPECT_LT(sound.samples.size(), 22050u * 60);
    for (const double at : {5.0, 30.0, 50.0}) {
        const auto second = std::span(sound.samples).subspan(static_cast<std::size_t>(at * 22050), 22050);
        EXPECT_NEAR(test::toneFrequency(second, 22050), 1000.0, 10.0) << at;
    }

    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    sim.stop();
}

}  // namespace
}  // namespace kovan
