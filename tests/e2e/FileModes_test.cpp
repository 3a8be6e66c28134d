// What kovansvc creates holds phone calls and password digests: files 0640 and folders 0750 whatever
// the umask it was started with, and a program folder open to others is reported once at level W.
// The service and the simulator run as an unprivileged user (nobody) when the test runs as root.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

// The command line run through a shell with umask 0000, as nobody when we are root.
std::vector<std::string> asUser(const std::vector<std::string>& args) {
    std::string line = "umask 0000; exec";
    if (::geteuid() == 0) line += " setpriv --reuid=nobody --regid=nogroup --clear-groups";
    for (const auto& a : args) line += " '" + a + "'";
    return {"/bin/sh", "-c", line};
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileModes, ServiceFilesArePrivateWhateverTheUmask) {
    const std::string build = ChildProcess::testProgramFolder();
    test::ScratchDir scratch;
    const fs::path home = scratch.path() / "home";
    fs::create_directory(home);
    // A loose program folder, as a careless installation would leave it.
    fs::permissions(home, fs::perms::all);
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(scratch.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const std::string socket = (home / "sim.sock").string();
    std::ofstream((home / "call.script").string()) << "1 hook off\n1 audio 1 tone 1000 -12\n3 hook on\n";
    {
        std::ofstream ini((home / "Kovan.INI").string());
        ini << "[General]\nLogLevel=0\nListenPort=0\n[Devices]\nSimSocket=" << socket << "\n";
    }
    fs::permissions(home / "Kovan.INI", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_EQ(::chown((home / "Kovan.INI").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    ChildProcess sim(asUser({build + "/tools/devsim/kovan-devsim", "--socket", socket, "--script",
                             (home / "call.script").string()}),
                     scratch.file("sim.out"));
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(socket); }, 30s)) << test::readFile(scratch.file("sim.out"));
    ChildProcess svc(asUser({build + "/service/kovansvc", "-S", "--home", home.string()}), scratch.file("svc.out"));

    const fs::path data = home / "Data";
    const auto recorded = [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".wav" && it->path().filename().string().find('_') == std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(test::waitFor(recorded)) << test::readFile((data / "Kovan.LOG").string())
                                         << test::readFile(scratch.file("svc.out"));
    const int status = svc.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Everything the service made below its home.
    std::size_t files = 0;
    std::size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        const unsigned mode = modeOf(entry.path());
        if (entry.is_directory()) {
            EXPECT_EQ(mode, 0750u) << entry.path();
            ++folders;
        } else if (entry.is_regular_file()) {
            EXPECT_EQ(mode, 0640u) << entry.path();
            ++files;
        }
    }
    EXPECT_EQ(modeOf(data), 0750u);
    EXPECT_EQ(modeOf(home / "Kovan.INI"), 0640u);
    EXPECT_EQ(modeOf(data / "Kovan.db"), 0640u);
    EXPECT_EQ(modeOf(data / "Kovan.LOG"), 0640u);
    EXPECT_GE(folders, 3u);  // the year, month and day folders of the recording
    EXPECT_GE(files, 3u);    // the database, the log and the recording

    // The loose home is told once, at level W.
    const std::string log = test::readFile((data / "Kovan.LOG").string());
    EXPECT_EQ(test::countOf(log, "W* Program klasörünün izinleri gevşek: " + home.string() + " (0777)"), 1u) << log;
    EXPECT_EQ(test::countOf(log, "Program klasörünün izinleri gevşek: " + data.string()), 0u) << log;
}

// The source tree this build was configured from (its scripts), as the build's cache names it.
std::string sourceFolder(const std::string& build) {
    const std::string cache = test::readFile(build + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    const auto at = cache.find(key);
    if (at == std::string::npos) return {};
    const auto end = cache.find('\n', at);
    return cache.substr(at + key.size(), end - at - key.size());
}

// The demo's phone-book seeding runs before the service's first start in a fresh demo home: the folders
// and the database it leaves have the service's modes, and the service then finds nothing loose.
TEST(FileModes, TheDemoHomeStartsPrivate) {
    const std::string build = ChildProcess::testProgramFolder();
    const std::string script = sourceFolder(build) + "/scripts/demo-phonebook.sh";
    ASSERT_TRUE(fs::exists(script)) << script;
    test::ScratchDir scratch;
    const fs::path home = scratch.path() / "demo-home";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::ofstream((home / "Kovan.INI").string()) << "[General]\nListenPort=0\n";
    fs::permissions(home / "Kovan.INI", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A usual login umask, which would leave new files readable by everyone.
    const test::ProgramResult seeded = test::runProgram(
        {"/bin/sh", "-c", "umask 022; exec bash '" + script + "' '" + build + "' '" + home.string() + "'"}, {},
        120s);
    ASSERT_EQ(seeded.exitCode, 0) << seeded.out << seeded.err;
    const fs::path data = home / "Data";
    ASSERT_TRUE(fs::exists(data / "Kovan.db"));
    const auto checkModes = [&] {
        EXPECT_EQ(modeOf(data), 0750u);
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            if (entry.is_directory()) {
                EXPECT_EQ(modeOf(entry.path()), 0750u) << entry.path();
            } else if (entry.is_regular_file()) {
                EXPECT_EQ(modeOf(entry.path()), 0640u) << entry.path();
            }
        }
    };
    checkModes();

    // The demo's own start after the seeding.
    const std::string log = (data / "Kovan.LOG").string();
    {
        ChildProcess svc({build + "/service/kovansvc", "-S", "--home", home.string()}, scratch.file("svc.out"));
        // The banner comes once the service has started (the loose-folder check runs on the way, when
        // the client server is made).
        ASSERT_TRUE(test::waitFor(
            [&] { return test::readFile(scratch.file("svc.out")).find("Kovan servisi") != std::string::npos; }, 60s))
            << test::readFile(scratch.file("svc.out"));
        const int status = svc.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    checkModes();
    const std::string written = test::readFile(log);
    EXPECT_EQ(test::countOf(written, "izinleri gevşek"), 0u) << written;
}

}  // namespace
}  // namespace kovan
