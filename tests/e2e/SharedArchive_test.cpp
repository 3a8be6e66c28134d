// Two kovansvc processes, each with its own simulated device and data folder, filing their calls into one
// PostgreSQL database (a private server the test starts), and a call filed after the database server was
// stopped during it and started again. Runs the built kovan-devsim and kovansvc in scratch homes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/PgTestServer.h"
#include "support/Polling.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::PgTestServer;
using test::readFile;
using test::waitFor;

// Both paths point into the build tree's test program folder, not into an installed system.
struct Programs {
    std::string service = ChildProcess::testProgramFolder() + "/service/kovansvc";
    std::string simulator = ChildProcess::testProgramFolder() + "/tools/devsim/kovan-devsim";
};

// One recorder: a home with Kovan.INI naming the shared database, a simulator playing `script`.
struct Recorder {
    // Members are built in declaration order, so home exists before socket is taken from it.
    // Moving socket above home would use an unbuilt ScratchDir. The steps also run in a set order:
    // the settings, then the simulator, then a wait of up to 20 s for its socket, and only then
    // the service, so the service finds the device at start.
    Recorder(const std::string& name, const std::string& connInfo, const std::string& serial, const std::string& script)
        : socket(home.file("sim.sock")) {
        // RecorderName tells the two recorders' rows apart in the shared kovan.record table, and
        // ConnInfo points both at one database.
        std::ofstream(home.file("Kovan.INI")) << "[General]\nLogLevel=0\nListenPort=0\nRecorderName=" << name
                                              << "\n[Devices]\nSimSocket=" << socket
                                              << "\n[Database]\nDriver=postgresql\nConnInfo=" << connInfo << "\n";
        std::ofstream(home.file("call.script")) << script;
        // Each recorder gets its own serial, and the first test expects two distinct recorders in
        // kovan.channel.
        sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{programs.simulator, "--socket", socket, "--serial", serial, "--script",
                                     home.file("call.script")},
            home.file("sim.out"));
        waitFor([&] { return std::filesystem::exists(socket); }, 20s);
        svc = std::make_unique<ChildProcess>(std::vector<std::string>{programs.service, "-S", "--home", home.path().string()},
                                             home.file("svc.out"));
    }
    // The service is stopped before the simulator it reads from, whichever of them was started.
    ~Recorder() {
        if (svc) svc->stop();
        if (sim) sim->stop();
    }
    // The service log and its standard output are joined for failure messages.
    std::string log() const { return readFile(home.file("Data/Kovan.LOG")) + readFile(home.file("svc.out")); }

    Programs programs;
    test::ScratchDir home;
    std::string socket;
    std::unique_ptr<ChildProcess> sim;
    std::unique_ptr<ChildProcess> svc;
};

// The script rings at 1 s, sends the caller's number at 1.5 s, and goes off hook with a 1000 Hz
// tone at 3.5 s. It hangs up at 7 s and goes silent at 7.6 s, which makes one identified incoming
// call of about 3.5 s.
constexpr const char* kCall = "1 ring on\n1.5 cid-fsk 05321234567\n3.5 hook off\n3.5 audio 1 tone 1000 -12\n"
                              "4 ring off\n7 hook on\n7.6 audio 1 silence\n";

// This returns null without a failure when PostgreSQL is missing. When it is installed but the
// shared server cannot be had, it records a non-fatal failure with the reason and still returns
// null, and the callers assert on that.
PgTestServer* serverOrSkip() {
    if (!PgTestServer::installed()) return nullptr;
    std::string why;
    PgTestServer* server = PgTestServer::shared(&why);
    EXPECT_NE(server, nullptr) << why;
    return server;
}

TEST(SharedArchive, TwoRecordersFileTheirCallsIntoOneDatabase) {
    if (!PgTestServer::installed()) GTEST_SKIP() << "PostgreSQL is not installed: PostgreSQL tests skipped";
    PgTestServer* server = serverOrSkip();
    ASSERT_NE(server, nullptr);
    // Each test gets a fresh database from the shared server, so counts start at zero.
    const std::string connInfo = server->createDatabase();
    Recorder a("ankara", connInfo, "KV000001", kCall);
    Recorder b("izmir", connInfo, "KV000101", kCall);
    // A failing query counts as "0", so polling goes on until both services have filed their calls
    // instead of the test ending on an exception.
    auto count = [&] {
        try {
            return server->one(connInfo, "SELECT COUNT(*) FROM kovan.record");
        } catch (const std::exception&) {
            return std::string("0");
        }
    };
    ASSERT_TRUE(waitFor([&] { return count() == "2"; }, 60s)) << a.log() << b.log();
    // Ordering by recorder puts ankara before izmir. The loop reads four whitespace-separated
    // fields per row in the same order as a and b.
    const std::string rows = server->one(
        connInfo, "SELECT recorder || ' ' || id || ' ' || soundfname || ' ' || startdate FROM kovan.record ORDER BY recorder");
    std::istringstream in(rows);
    std::string recorder, id, file, date;
    for (Recorder* r : {&a, &b}) {
        ASSERT_TRUE(in >> recorder >> id >> file >> date) << rows;
        EXPECT_EQ(recorder, r == &a ? "ankara" : "izmir");
        EXPECT_EQ(file, id + ".wav");
        // Each recording lies in its own recorder's data folder.
        EXPECT_TRUE(std::filesystem::exists(r->home.file("Data/" + date + "/" + file))) << rows;
    }
    // Each recorder keeps its own lines.
    EXPECT_EQ(server->one(connInfo, "SELECT COUNT(DISTINCT recorder) FROM kovan.channel"), "2");
}

TEST(SharedArchive, ACallDuringWhichTheDatabaseStoppedIsFiledWhenItIsBack) {
    if (!PgTestServer::installed()) GTEST_SKIP() << "PostgreSQL is not installed: PostgreSQL tests skipped";
    PgTestServer* server = serverOrSkip();
    ASSERT_NE(server, nullptr);
    const std::string connInfo = server->createDatabase();
    // The line is off hook from 2 s to 9 s, which leaves the window in which the server is
    // stopped.
    Recorder a("ankara", connInfo, "KV000001",
               "1 ring on\n1.5 cid-fsk 05321234567\n2 hook off\n2 audio 1 tone 1000 -12\n2.5 ring off\n"
               "9 hook on\n9.5 audio 1 silence\n");
    // The call is under way (its temporary file exists): the server goes away until after it ended.
    auto temporary = [&] {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(a.home.file("Data"), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".tmp") return true;
        return false;
    };
    // The server is stopped only once a .tmp file shows that the recording has begun, so the
    // outage falls inside the call.
    ASSERT_TRUE(waitFor(temporary, 30s)) << a.log();
    server->stop();
    // The wait continues until the service has logged that the database server cannot be reached.
    // Only then is the server started again.
    ASSERT_TRUE(waitFor([&] { return a.log().find("Veritabanı sunucusuna ulaşılamıyor") != std::string::npos; }, 60s))
        << a.log();
    server->start();
    ASSERT_TRUE(waitFor([&] { return server->one(connInfo, "SELECT COUNT(*) FROM kovan.record") == "1"; }, 60s))
        << a.log();
    const std::string file = server->one(connInfo, "SELECT startdate || '/' || soundfname FROM kovan.record");
    EXPECT_TRUE(std::filesystem::exists(a.home.file("Data/" + file))) << file;
    // Said once, not once per attempt.
    const std::string log = readFile(a.home.file("Data/Kovan.LOG"));
    size_t lines = 0;
    // Each search resumes one character past the last hit, counting every occurrence, and exactly
    // one is expected, however many retries there were.
    for (size_t at = log.find("ulaşılamıyor"); at != std::string::npos; at = log.find("ulaşılamıyor", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
}  // namespace kovan
