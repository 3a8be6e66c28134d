// The Debian packages `make package` builds: their contents at the expected places, lintian without
// errors, the unit verified by systemd with its exposure figure, and the manual pages they carry
// rendering without warnings. The packages come from the PackageBuild test of the same run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The package of that name in the build's package folder, or empty.
std::string packageFile(const std::string& name) {
    // The error_code overload makes a missing folder an empty iteration rather than an exception,
    // so the caller only sees an empty result and asserts on it.
    const fs::path folder = fs::path(KOVAN_BUILD_DIR) / "packages";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        // The underscore after the name keeps a package from matching another whose name merely
        // begins with it. The first matching .deb in directory order is returned.
        if (file.rfind(name + "_", 0) == 0 && entry.path().extension() == ".deb") return entry.path().string();
    }
    return {};
}

// The three parent_path steps go from this file to tests/packaging, then to tests, then to the
// source root.
std::string sourceRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path().string(); }

// The service package is always listed. The client and web packages are listed only when the build
// packages them, in the same order the contents test uses.
std::vector<std::string> packageNames() {
    std::vector<std::string> names{"kovan-service"};
    if (KOVAN_CLIENT_PACKAGED) names.push_back("kovan-client");
    if (KOVAN_WEB_PACKAGED) names.push_back("kovan-web");
    return names;
}

// Every external tool here runs with no extra environment and a 240 second limit.
test::ProgramResult run(const std::vector<std::string>& args) { return test::runProgram(args, {}, 240s); }

// Paths of the package's files (not folders), without the leading ".".
std::set<std::string> contents(const std::string& deb, std::string* listing = nullptr) {
    // The tar-style listing gives mode, owner/group, size, date and time, then the path as "./…",
    // with " -> target" after a symlink.
    const test::ProgramResult r = run({"/usr/bin/dpkg-deb", "--contents", deb});
    if (listing) *listing = r.out;
    std::set<std::string> files;
    std::size_t start = 0;
    while (start < r.out.size()) {
        // For a last line without a newline, find returns npos. The min clamps it to the size, so
        // that line is still taken whole and the loop ends.
        const std::size_t end = std::min(r.out.find('\n', start), r.out.size());
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        const std::size_t dot = line.find(" ./");
        // Folders (mode beginning with 'd'), blank lines and lines without " ./" are skipped,
        // which also drops the root "./" entry.
        if (line.empty() || line[0] == 'd' || dot == std::string::npos) continue;
        // Skipping " ." keeps the leading slash: " ./usr/bin/kovan" becomes "/usr/bin/kovan".
        std::string path = line.substr(dot + 2);
        // For a symlink only the link's own path is kept, not its target.
        if (const auto arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
        files.insert(path);
    }
    return files;
}

TEST(Packaging, ContentsAreInTheirPlaces) {
    struct Expected {
        std::string package;
        std::vector<std::string> files;
    };
    std::vector<Expected> expected = {
        {"kovan-service",
         {"/usr/sbin/kovansvc", "/usr/bin/kovanctl", "/usr/bin/kovan-devsim", "/lib/systemd/system/kovansvc.service",
          "/lib/udev/rules.d/60-kovan.rules", "/usr/share/kovan/Kovan.INI", "/usr/share/man/man8/kovansvc.8.gz",
          "/usr/share/man/man1/kovanctl.1.gz", "/usr/share/man/man1/kovan-devsim.1.gz",
          "/usr/share/doc/kovan-service/copyright", "/usr/share/doc/kovan-service/changelog.Debian.gz"}},
    };
    if (KOVAN_CLIENT_PACKAGED) {
        expected.push_back(
            {"kovan-client",
             {"/usr/bin/kovan", "/usr/share/applications/org.kovan.Kovan.desktop",
              "/usr/share/metainfo/org.kovan.Kovan.metainfo.xml",
              "/usr/share/icons/hicolor/scalable/apps/org.kovan.Kovan.svg",
              "/usr/share/icons/hicolor/16x16/apps/org.kovan.Kovan.png",
              "/usr/share/icons/hicolor/32x32/apps/org.kovan.Kovan.png",
              "/usr/share/icons/hicolor/48x48/apps/org.kovan.Kovan.png",
              "/usr/share/icons/hicolor/64x64/apps/org.kovan.Kovan.png",
              "/usr/share/icons/hicolor/128x128/apps/org.kovan.Kovan.png",
              "/usr/share/icons/hicolor/256x256/apps/org.kovan.Kovan.png", "/usr/share/man/man1/kovan.1.gz",
              "/usr/share/doc/kovan-client/copyright", "/usr/share/doc/kovan-client/changelog.Debian.gz"}});
        // The user guide and its pictures, as the sources hold them.
        for (const char* folder : {"manual", "screenshots"}) {
            // The listing is not recursive and throws if the source folder is missing. A subfolder
            // would be expected as a file that contents() never reports, so the comparison would
            // fail.
            for (const auto& entry : fs::directory_iterator(sourceRoot() + "/docs/" + folder))
                expected.back().files.push_back("/usr/share/doc/kovan/" + std::string(folder) + "/" +
                                                entry.path().filename().string());
        }
    }
    if (KOVAN_WEB_PACKAGED) {
        expected.push_back({"kovan-web",
                            {"/usr/bin/kovan-web", "/lib/systemd/system/kovan-web.service", "/etc/kovan/kovan-web.ini",
                             "/usr/share/kovan-web/static/index.html", "/usr/share/kovan-web/static/app.js",
                             "/usr/share/kovan-web/static/i18n.js", "/usr/share/kovan-web/static/style.css",
                             "/usr/share/kovan-web/static/icon.svg", "/usr/share/man/man8/kovan-web.8.gz",
                             "/usr/share/doc/kovan-web/copyright", "/usr/share/doc/kovan-web/changelog.Debian.gz"}});
    }
    for (const auto& e : expected) {
        // Every failure inside this iteration is labelled with the package name.
        SCOPED_TRACE(e.package);
        const std::string deb = packageFile(e.package);
        // An ASSERT ends the whole test, so the packages after a missing one go unchecked.
        ASSERT_FALSE(deb.empty()) << "no package " << e.package;
        std::string listing;
        const std::set<std::string> files = contents(deb, &listing);
        // Exactly the expected files: nothing missing, nothing else.
        EXPECT_EQ(files, std::set<std::string>(e.files.begin(), e.files.end())) << listing;
        // Owned by root; programs executable by all, everything else not executable.
        std::size_t start = 0;
        // This second pass runs over the raw listing, so folders and symlinks are held to
        // root/root ownership too.
        while (start < listing.size()) {
            const std::size_t end = std::min(listing.find('\n', start), listing.size());
            const std::string line = listing.substr(start, end - start);
            start = end + 1;
            if (line.empty()) continue;
            EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
            // Matching "/bin/" or "/sbin/" anywhere in the line covers /usr/bin and /usr/sbin
            // alike.
            const bool program = line.find("/bin/") != std::string::npos || line.find("/sbin/") != std::string::npos;
            // Only regular files have their mode checked. Folders and links are checked for
            // ownership only.
            if (line[0] == '-') {
                // The first ten characters are the mode string.
                EXPECT_EQ(line.substr(0, 10), program ? "-rwxr-xr-x" : "-rw-r--r--") << line;
            }
        }
    }

    // The service package's control part: its scripts and what it needs to run them.
    const std::string service = packageFile("kovan-service");
    // Each part is a plain substring search of the whole output. The leading space in " postinst"
    // ties it to the control-member list, while the package names are looked for anywhere.
    const test::ProgramResult info = run({"/usr/bin/dpkg-deb", "--info", service});
    for (const char* part : {" postinst", " prerm", " postrm", "Depends:", "adduser", "init-system-helpers"})
        EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
}

TEST(Packaging, LintianFindsNoErrors) {
    for (const auto& name : packageNames()) {
        const std::string deb = packageFile(name);
        ASSERT_FALSE(deb.empty()) << name;
        // --fail-on error turns error tags into a nonzero exit, and a display limit of 0 lifts the
        // limit so every tag is printed.
        const test::ProgramResult r = run({"/usr/bin/lintian", "--fail-on", "error", "--tag-display-limit", "0", deb});
        // started is false when the program could not be launched at all.
        ASSERT_TRUE(r.started) << "lintian is not installed";
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
        // Error tags begin a line with "E: ". This check covers every line after the first, and
        // the rfind at 0 below is a prefix test for the first line.
        EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.rfind("E: ", 0), 0u) << r.out;
    }
}

// Lintian's hardening tags (informational ones included, overrides shown): none on any program.
TEST(Packaging, ProgramsAreBuiltHardened) {
    for (const auto& name : packageNames()) {
        const std::string deb = packageFile(name);
        ASSERT_FALSE(deb.empty()) << name;
        const test::ProgramResult r =
            run({"/usr/bin/lintian", "-I", "--show-overrides", "--tag-display-limit", "0", deb});
        ASSERT_TRUE(r.started) << "lintian is not installed";
        // Any tag whose name contains "hardening-" fails, whatever its severity.
        EXPECT_EQ(r.out.find("hardening-"), std::string::npos) << name << "\n" << r.out;
    }
}

// The installed client finds its guide: the package unpacked as it installs, the client's help names the
// guide there, and the pictures the guide shows are packed beside it.
TEST(Packaging, TheInstalledClientsHelpFindsTheGuide) {
    if (!KOVAN_CLIENT_PACKAGED) GTEST_SKIP() << "the client is not part of this build";
    test::ScratchDir scratch;
    const std::string root = scratch.file("root");
    // dpkg-deb -x unpacks the data part only, without running maintainer scripts.
    ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", packageFile("kovan-client"), root}).exitCode, 0);
    const test::ProgramResult help =
        test::runProgram({root + "/usr/bin/kovan", "--help"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 60s);
    ASSERT_EQ(help.exitCode, 0) << help.out << help.err;
    // canonical requires the file to exist and resolves links, giving the absolute path the help
    // text must print.
    const std::string guide = fs::canonical(root + "/usr/share/doc/kovan/manual/index.html").string();
    // The help must contain this label, then the path, then a newline, exactly.
    EXPECT_NE(help.out.find("Kullanım kılavuzu: " + guide + "\n"), std::string::npos) << help.out;
    const std::string html = test::readFile(guide);
    // Captures the file name from each src="../screenshots/NAME", a path relative to the manual
    // folder.
    const std::regex picture(R"re(src="\.\./screenshots/([^"]+)")re");
    int pictures = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), picture); it != std::sregex_iterator(); ++it) {
        ++pictures;
        EXPECT_TRUE(fs::exists(root + "/usr/share/doc/kovan/screenshots/" + (*it)[1].str())) << (*it)[1];
    }
    // At least one picture must be found, so the existence checks cannot pass vacuously.
    EXPECT_GT(pictures, 0);
}

// The unit as the package installs it, its program taken from the package too.
class PackagedUnit : public ::testing::Test {
protected:
    // Each test of this fixture unpacks a fresh copy into its own scratch folder.
    void SetUp() override {
        const std::string deb = packageFile("kovan-service");
        ASSERT_FALSE(deb.empty());
        ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", deb, m_root.file("root")}).exitCode, 0);
        m_unit = test::readFile(m_root.file("root/lib/systemd/system/kovansvc.service"));
        // A unit file that is missing or empty fails the setup.
        ASSERT_FALSE(m_unit.empty());
    }
    std::string root() const { return m_root.file("root"); }
    test::ScratchDir m_root;
    std::string m_unit;
};

TEST_F(PackagedUnit, SystemdVerifiesIt) {
    // verify wants ExecStart to exist here: point it at the packaged program, unchanged otherwise.
    const std::string program = root() + "/usr/sbin/kovansvc";
    ASSERT_TRUE(fs::exists(program));
    // The pattern only matches an ExecStart line holding exactly the packaged path, between
    // newlines.
    const std::string text = std::regex_replace(m_unit, std::regex("\nExecStart=/usr/sbin/kovansvc\n"),
                                                "\nExecStart=" + program + "\n");
    // Unchanged text means that line was not found as expected, for example because it carries
    // arguments.
    ASSERT_NE(text, m_unit);
    const std::string copy = m_root.file("kovansvc.service");
    // The temporary stream is flushed and closed at the end of this statement, before
    // systemd-analyze reads the file.
    std::ofstream(copy) << text;
    // --man=no leaves out the check of man pages named in the unit.
    const test::ProgramResult r = run({"/usr/bin/systemd-analyze", "verify", "--man=no", copy});
    ASSERT_TRUE(r.started) << "systemd-analyze is not installed";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Warnings fail the test as well as errors, since anything on stderr counts.
    EXPECT_EQ(r.err, "");
}

TEST_F(PackagedUnit, ExposureIsAtMostTwo) {
    // --offline=true rates the unit file itself, without asking a running systemd.
    const test::ProgramResult r = run({"/usr/bin/systemd-analyze", "security", "--offline=true",
                                       root() + "/lib/systemd/system/kovansvc.service"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Overall exposure level for kovansvc.service: ([0-9.]+)")))
        << r.out;
    const double exposure = std::stod(m[1]);
    EXPECT_LE(exposure, 2.0) << r.out;
    // The figure goes into the test report as a property and is printed as well.
    RecordProperty("exposure", m[1].str());
    std::cout << "exposure of kovansvc.service: " << exposure << "\n";
}

TEST_F(PackagedUnit, ManualPagesRenderWithoutWarnings) {
    // Only the service package's pages are checked here.
    std::vector<std::string> pages = {"/usr/share/man/man8/kovansvc.8.gz", "/usr/share/man/man1/kovanctl.1.gz",
                                      "/usr/share/man/man1/kovan-devsim.1.gz"};
    for (const auto& page : pages) {
        const test::ProgramResult r =
            test::runProgram({"/usr/bin/man", "--warnings", "-l", root() + page}, {{"MANWIDTH", "80"}}, 60s);
        EXPECT_EQ(r.exitCode, 0) << page << r.err;
        EXPECT_EQ(r.err, "") << page;
        // More than 500 bytes of output rules out a page that renders to almost nothing.
        EXPECT_GT(r.out.size(), 500u) << page;
    }
}

}  // namespace
}  // namespace kovan
