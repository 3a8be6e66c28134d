#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/host/SystemdUnit.h"
#include "service/host/TServiceHost.h"
#include "service/host/TZelIni.h"

namespace kovan {
namespace {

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

TEST(SystemdUnit, InstallWritesUnitAndUninstallRemovesIt) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kovan-unit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    SystemdUnitOptions o;
    o.executable = "/opt/kovan/kovansvc";
    o.home = std::string(tmpl) + "/home";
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
    EXPECT_TRUE(fs::is_directory(o.home));

    ASSERT_TRUE(uninstallSystemdUnit(o, message)) << message;
    EXPECT_FALSE(fs::exists(fs::path(tmpl) / kUnitName));
    EXPECT_TRUE(uninstallSystemdUnit(o, message));  // twice is fine

    o.unitDir = std::string(tmpl) + "/missing/dir";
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
    std::ofstream(path, std::ios::binary) << "\x01\x02garbage\n[General\nLogLevel=abc\nWritePort=\xff\xfe\n"
                                          << "[General]\nDisplayLogLevel=x9\nCIDType=1\n";
    TZelIni garbled(path);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kLogLevel, 1), 1);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kDisplayLogLevel, 2), 2);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kWritePort, 17500), 17500);
    EXPECT_EQ(garbled.readInteger(ini::kGeneral, ini::kCIDType, 0), 1);
    garbled.writeInteger(ini::kGeneral, ini::kCleanShutDown, 1);
    EXPECT_EQ(TZelIni(path).readInteger(ini::kGeneral, ini::kCleanShutDown, 0), 1);
    fs::remove_all(tmpl);
}

}  // namespace
}  // namespace kovan
