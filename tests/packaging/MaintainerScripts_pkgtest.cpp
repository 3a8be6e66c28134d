// The service package's maintainer scripts, taken from the package, run against a throwaway root
// (DPKG_ROOT) with the system's account, unit and udev commands replaced by stand-ins that note their
// calls: the user, the home with its modes, the first settings, the unit's enabling and starting, and
// what they say on a host where systemd is not running.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string servicePackage() {
    const fs::path folder = fs::path(KOVAN_BUILD_DIR) / "packages";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("kovan-service_", 0) == 0 && entry.path().extension() == ".deb") return entry.path().string();
    }
    return {};
}

// Each stand-in appends "name arguments" to $STUB_LOG. getent answers from $STUB_ACCOUNTS, which
// addgroup and adduser extend; install drops the owner options (the user does not exist here) and copies.
const char* const kStubs[][2] = {
    {"getent", "grep -qx \"$1 $2\" \"$STUB_ACCOUNTS\" 2>/dev/null || exit 2\n"},
    {"addgroup", "echo \"group kovan\" >> \"$STUB_ACCOUNTS\"\n"},
    {"adduser", "echo \"passwd kovan\" >> \"$STUB_ACCOUNTS\"\n"},
    {"chown", ""},
    {"install",
     "args=\"\"\nwhile [ $# -gt 0 ]; do case \"$1\" in -o|-g) shift 2;; *) args=\"$args $1\"; shift;; esac; done\n"
     "exec /usr/bin/install $args\n"},
    {"deb-systemd-helper", "[ \"$2\" = was-enabled ] && exit \"${STUB_WAS_ENABLED:-0}\"\n"},
    {"deb-systemd-invoke", ""},
    {"systemctl", ""},
    {"udevadm", ""},
};

class MaintainerScripts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string deb = servicePackage();
        ASSERT_FALSE(deb.empty()) << "no kovan-service package";
        ASSERT_EQ(test::runProgram({"/usr/bin/dpkg-deb", "-x", deb, root()}).exitCode, 0);
        ASSERT_EQ(test::runProgram({"/usr/bin/dpkg-deb", "-e", deb, m_dir.file("control")}).exitCode, 0);
        fs::create_directories(m_dir.file("bin"));
        for (const auto& stub : kStubs) {
            const std::string path = m_dir.file("bin/") + stub[0];
            std::ofstream(path) << "#!/bin/sh\necho \"" << stub[0] << " $*\" >> \"$STUB_LOG\"\n" << stub[1];
            fs::permissions(path, fs::perms::owner_all);
        }
    }

    std::string root() const { return m_dir.file("root"); }
    std::string home() const { return root() + "/var/lib/kovan"; }
    void systemdRunning() {
        fs::create_directories(root() + "/run/systemd/system");
        fs::create_directories(root() + "/run/udev");
    }
    void accountsExist() { std::ofstream(m_dir.file("accounts")) << "group kovan\npasswd kovan\n"; }

    // `wasEnabled`: what deb-systemd-helper says of the unit's earlier state.
    test::ProgramResult run(const std::string& script, const std::vector<std::string>& args, bool wasEnabled = true) {
        std::vector<std::string> command{"/bin/sh", m_dir.file("control/" + script)};
        command.insert(command.end(), args.begin(), args.end());
        std::error_code ec;
        fs::remove(m_dir.file("calls"), ec);
        return test::runProgram(command,
                                {{"PATH", m_dir.file("bin") + ":/usr/sbin:/usr/bin:/sbin:/bin"},
                                 {"DPKG_ROOT", root()},
                                 {"STUB_LOG", m_dir.file("calls")},
                                 {"STUB_ACCOUNTS", m_dir.file("accounts")},
                                 {"STUB_WAS_ENABLED", wasEnabled ? "0" : "1"}},
                                60s);
    }
    // The stand-ins' calls of the last run, one a line.
    std::string calls() const { return test::readFile(m_dir.file("calls")); }
    bool called(const std::string& line) const { return calls().find(line + "\n") != std::string::npos; }

    test::ScratchDir m_dir;
};

TEST_F(MaintainerScripts, FirstInstallWithoutSystemdMakesTheUserAndHomeAndSaysHowToStart) {
    const test::ProgramResult r = run("postinst", {"configure", ""});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(called("addgroup --system --quiet kovan")) << calls();
    EXPECT_TRUE(called("adduser --system --quiet --ingroup kovan --home /var/lib/kovan --no-create-home "
                       "--shell /usr/sbin/nologin --gecos Kovan recorder service kovan"))
        << calls();
    // The home: owner and group only; the first settings are the package's, readable by them only.
    ASSERT_TRUE(fs::is_directory(home()));
    EXPECT_EQ(fs::status(home()).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(called("chown kovan:kovan " + home())) << calls();
    const std::string ini = test::readFile(home() + "/Kovan.INI");
    EXPECT_FALSE(ini.empty());
    EXPECT_EQ(ini, test::readFile(root() + "/usr/share/kovan/Kovan.INI"));
    EXPECT_EQ(fs::status(home() + "/Kovan.INI").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Enabled for a boot with systemd; nothing started, and the administrator is told so and how.
    EXPECT_TRUE(called("deb-systemd-helper enable kovansvc.service")) << calls();
    EXPECT_EQ(calls().find("deb-systemd-invoke"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("udevadm"), std::string::npos) << calls();
    EXPECT_NE(r.out.find("systemd is not running here, so the service kovansvc was not started."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("runuser -u kovan -- /usr/sbin/kovansvc --home /var/lib/kovan\n"), std::string::npos)
        << r.out;
}

TEST_F(MaintainerScripts, WithSystemdTheServiceStartsOrRestartsAndSettingsAreKept) {
    systemdRunning();
    struct Case {
        std::string previousVersion;  // "" for a first installation
        std::string invoke;
    };
    for (const Case& c : {Case{"", "deb-systemd-invoke start kovansvc.service"},
                          Case{"1.0.0-1", "deb-systemd-invoke try-restart kovansvc.service"}}) {
        SCOPED_TRACE(c.previousVersion);
        const test::ProgramResult r = run("postinst", {"configure", c.previousVersion});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(called(c.invoke)) << calls();
        EXPECT_TRUE(called("systemctl --system daemon-reload")) << calls();
        EXPECT_TRUE(called("udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403")) << calls();
        EXPECT_EQ(r.out.find("not started"), std::string::npos) << r.out;
        // The second run finds the accounts (made by the first) and changed settings: it keeps both.
        accountsExist();
        std::ofstream(home() + "/Kovan.INI") << "[General]\nListenPort=18123\n";
    }
    EXPECT_EQ(calls().find("addgroup"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("adduser"), std::string::npos) << calls();
    EXPECT_EQ(test::readFile(home() + "/Kovan.INI"), "[General]\nListenPort=18123\n");
}

TEST_F(MaintainerScripts, AnUpgradeKeepsADisabledUnitDisabled) {
    accountsExist();
    const test::ProgramResult r = run("postinst", {"configure", "1.0.0-1"}, false);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(called("deb-systemd-helper update-state kovansvc.service")) << calls();
    EXPECT_EQ(calls().find("deb-systemd-helper enable"), std::string::npos) << calls();
}

TEST_F(MaintainerScripts, RemovalMasksAndPurgeForgetsTheUnitButKeepsTheRecordings) {
    systemdRunning();
    fs::create_directories(home() + "/Data");
    std::ofstream(home() + "/Data/Kovan.db") << "records";

    test::ProgramResult r = run("postrm", {"remove"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(called("deb-systemd-helper mask kovansvc.service")) << calls();
    EXPECT_TRUE(called("systemctl --system daemon-reload")) << calls();
    EXPECT_EQ(r.out, "");

    r = run("postrm", {"purge"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(called("deb-systemd-helper purge kovansvc.service")) << calls();
    EXPECT_TRUE(called("deb-systemd-helper unmask kovansvc.service")) << calls();
    EXPECT_NE(r.out.find("were left in /var/lib/kovan"), std::string::npos) << r.out;
    EXPECT_EQ(test::readFile(home() + "/Data/Kovan.db"), "records");
}

TEST_F(MaintainerScripts, PrermStopsTheServiceOnlyOnRemoval) {
    systemdRunning();
    test::ProgramResult r = run("prerm", {"upgrade", "1.0.0-2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(calls(), "");
    r = run("prerm", {"remove"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(called("deb-systemd-invoke stop kovansvc.service")) << calls();
}

}  // namespace
}  // namespace kovan
