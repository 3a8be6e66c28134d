/*
 * Tests the host layer. chooseHostMode maps the command line and the systemd start flag to a mode.
 * The foreground service runs under a pseudo-terminal and reads keys from it. The systemd unit is
 * installed and removed in a scratch directory without calling systemctl. TZelIni falls back to
 * defaults on a missing or garbled file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/host/SystemdUnit.h"
#include "service/host/TServiceHost.h"
#include "service/host/TZelIni.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

// A switch starts with '-' or '/' and matches in any case, and "-S" forces the foreground even
// under systemd. A bare word, an unknown switch or a double dash is ignored. With no switch, the
// start flag decides: Service under systemd, Foreground otherwise.
TEST(HostMode, CommandLineAndStarter) {
    struct Case {
        std::vector<std::string> args;
        bool systemd;
        HostMode mode;
    };
    const Case cases[] = {
        {{}, false, HostMode::Foreground},
        {{}, true, HostMode::Service},
        {{"-S"}, true, HostMode::Foreground},
        {{"/s"}, true, HostMode::Foreground},
        {{"-install"}, false, HostMode::Install},
        {{"/INSTALL"}, true, HostMode::Install},
        {{"-UnInstall"}, false, HostMode::Uninstall},
        {{"/uninstall"}, true, HostMode::Uninstall},
        {{"S"}, true, HostMode::Service},         // no prefix: not a switch
        {{"-SS"}, false, HostMode::Foreground},   // unknown switch: the starter decides
        {{"--install"}, false, HostMode::Foreground},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(chooseHostMode(c.args, c.systemd), c.mode) << joined << (c.systemd ? "(systemd)" : "");
    }
}

// The foreground service in a terminal, as `make run` starts it: it takes its keys from the terminal, and
// Ctrl+C is one of them. The shell that started it (make, the demo's script) gets no SIGINT and sees the
// service end with status 0.
TEST(ForegroundHost, KeysAndCtrlCComeFromTheTerminal) {
    test::ScratchDir home;
    std::ofstream(home.file("Kovan.INI")) << "[General]\nListenPort=0\n";
    const std::string service = test::ChildProcess::testProgramFolder() + "/service/kovansvc";
    // The test keeps the master side of a new pseudo-terminal; the child opens the slave side and
    // makes it its terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // The shell prints got-sigint if it receives SIGINT, then prints the service's exit status.
    // The test requires Ctrl+C to reach only the service, as a key.
    const std::string script = "trap 'echo got-sigint' INT; '" + service + "' -S --home '" + home.path().string() +
                               "'; echo \"service-exit $?\"";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session of its own with the terminal as its controlling one, in the foreground.
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        // The child exits with 120 if it cannot take the terminal and 121 if exec fails. Either
        // shows up as a non-zero status in the final check.
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(120);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(121);
    }
    std::string seen;
    // Polls the master every 100 ms until the text appears, 60 seconds pass, or a read returns end
    // or error. seen keeps growing, so later calls also search the earlier output.
    const auto readUntil = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    EXPECT_TRUE(readUntil("Kovan servisi")) << seen;
    // After the "l" key, the output is expected to show the path of the log file.
    ASSERT_EQ(::write(master, "l", 1), 1);
    EXPECT_TRUE(readUntil(home.file("Data/Kovan.LOG"))) << seen;
    // Byte 3 is Ctrl+C typed on the terminal.
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    EXPECT_TRUE(readUntil("service-exit 0")) << seen;
    EXPECT_EQ(seen.find("got-sigint"), std::string::npos) << seen;
    int status = 0;
    // If the service never ended, the shell is killed so waitpid cannot block forever.
    if (!readUntil("service-exit")) ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(master);
}

TEST(SystemdUnit, InstallWritesUnitAndUninstallRemovesIt) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kovan-unit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    SystemdUnitOptions o;
    o.executable = "/opt/kovan/kovansvc";
    o.home = std::string(tmpl) + "/home";
    // The unit goes to the scratch directory and systemctl is not run, so the test touches no unit
    // on the host.
    o.unitDir = tmpl;
    o.runSystemctl = false;
    std::string message;
    ASSERT_TRUE(installSystemdUnit(o, message)) << message;
    std::ifstream in(fs::path(tmpl) / kUnitName);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* line : {"Description=Kovan Cihazının Servisidir", "ExecStart=/opt/kovan/kovansvc",
                             "Restart=always", "RestartSec=0", "Environment=KOVAN_HOME="})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    // Installing also creates the home directory given in the options.
    EXPECT_TRUE(fs::is_directory(o.home));

    ASSERT_TRUE(uninstallSystemdUnit(o, message)) << message;
    EXPECT_FALSE(fs::exists(fs::path(tmpl) / kUnitName));
    // Uninstalling again succeeds even though the unit file is already gone.
    EXPECT_TRUE(uninstallSystemdUnit(o, message));  // twice is fine

    o.unitDir = std::string(tmpl) + "/missing/dir";
    // Installing fails when the unit directory does not exist; it is not created.
    EXPECT_FALSE(installSystemdUnit(o, message));
    fs::remove_all(tmpl);
}

TEST(ZelIni, GarbledOrMissingFileGivesDefaults) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kovan-ini-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/Kovan.INI";
    {
        TZelIni missing(path);
        EXPECT_EQ(missing.readInteger(ini::kGeneral, ini::kListenPort, ini::kDefaultListenPort), 18000);
        EXPECT_EQ(missing.readString(ini::kGeneral, ini::kWriteHost, ini::kDefaultWriteHost), "127.0.0.1");
        EXPECT_TRUE(missing.readBool(ini::kGeneral, ini::kAllowBanner, ini::kDefaultAllowBanner));
    }
    // The file has control bytes, an unclosed section header, and non-numeric values, followed by
    // a proper [General] section. Only CIDType=1 parses. "x9" is not read as 9, so it gives the
    // default too.
    std::ofstream(path, std::ios::binary) << "\x01\x02garbage\n[General\nLogLevel=abc\nWritePort=\xff\xfe\n"
                                          << "[General]\nDisplayLogLevel=x9\nCIDType=1\n";
    TZelIni garbled(path);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kLogLevel, 1), 1);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kDisplayLogLevel, 2), 2);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kWritePort, 17500), 17500);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kCIDType, 0), 1);
    garbled.writeInteger(ini::kGeneral, ini::kCleanShutDown, 1);
    // A new instance reads the file again, which shows that writeInteger saved the value to disk.
    EXPECT_EQ(TZelIni(path).readInteger(ini::kGeneral, ini::kCleanShutDown, 0), 1);
    fs::remove_all(tmpl);
}

}  // namespace
}  // namespace kovan
