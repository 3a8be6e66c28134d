// The unit `kovansvc -INSTALL` writes is the unit the Debian package ships, and a home below /home stays
// reachable in the sandbox.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/host/SystemdUnit.h"
#include "support/Polling.h"

namespace kovan {
namespace {

// Climbs four levels from this source file (host, service, tests) to the tree root, so the
// packaged unit is found from the source tree rather than the build directory.
std::string sourceRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
}

TEST(SystemdUnitFile, InstallWritesThePackagedUnit) {
    SystemdUnitOptions options;
    options.executable = "/usr/sbin/kovansvc";
    options.home = "/var/lib/kovan";
    const std::string packaged = test::readFile(sourceRoot() + "/packaging/kovansvc.service");
    ASSERT_FALSE(packaged.empty());
    // A whole-text comparison, so any change to the generated unit must also be made in the
    // packaged file, and the other way round.
    EXPECT_EQ(systemdUnitText(options), packaged);
}

TEST(SystemdUnitFile, TheHomeIsTheOnlyWritablePlace) {
    struct Case {
        std::string home;
        std::string protectHome;
    };
    // A home under /home or /root gets ProtectHome=read-only so it stays reachable, with
    // ReadWritePaths making it writable. Any other home gets ProtectHome=yes, which hides the home
    // directories entirely.
    for (const Case& c : {Case{"/srv/kovan", "ProtectHome=yes\n"}, Case{"/home/ali/kovan", "ProtectHome=read-only\n"},
                          Case{"/root/kovan", "ProtectHome=read-only\n"}}) {
        SystemdUnitOptions options;
        options.executable = "/opt/kovan/kovansvc";
        options.home = c.home;
        const std::string text = systemdUnitText(options);
        EXPECT_NE(text.find("ReadWritePaths=" + c.home + "\n"), std::string::npos) << c.home;
        EXPECT_NE(text.find("Environment=KOVAN_HOME=" + c.home + "\n"), std::string::npos) << c.home;
        EXPECT_NE(text.find(c.protectHome), std::string::npos) << c.home;
        EXPECT_NE(text.find("ExecStart=/opt/kovan/kovansvc\n"), std::string::npos);
        EXPECT_NE(text.find("User=kovan\n"), std::string::npos);
        EXPECT_NE(text.find("ProtectSystem=strict\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace kovan
