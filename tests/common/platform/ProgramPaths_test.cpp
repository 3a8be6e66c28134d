/*
 * Tests how the program's home folder is chosen and which paths derive from it. takeHomeOption
 * removes each --home value or --home=value pair after argv[0] and returns the last value given,
 * none when it is missing or empty. resolve ranks that option above the home environment variable
 * and that above the executable's folder, and ProgramPaths turns the home into a normalised
 * absolute path that the data folder and INI path hang from.
 */
#include "common/platform/ProgramPaths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace kovan;
namespace fs = std::filesystem;

namespace {

// One argument vector, the home it should yield, and what must remain after removal; shared by the
// vector and argc/argv tests.
struct OptionCase {
    std::vector<std::string> args;
    std::optional<std::string> home;
    std::vector<std::string> rest;
};

const std::vector<OptionCase>& optionCases() {
    // A trailing --home without a value is still removed, look-alikes such as --homeless and
    // --home-dir= stay, and the argument after --home is taken as its value even when it reads
    // --home.
    static const std::vector<OptionCase> cases = {
        {{"kovansvc"}, std::nullopt, {"kovansvc"}},
        {{"kovansvc", "--home", "/srv/k", "-S"}, "/srv/k", {"kovansvc", "-S"}},
        {{"kovansvc", "-S", "--home=/srv/k"}, "/srv/k", {"kovansvc", "-S"}},
        {{"kovansvc", "--home", "/a", "--home=/b", "/install"}, "/b", {"kovansvc", "/install"}},
        {{"kovansvc", "--home"}, std::nullopt, {"kovansvc"}},
        {{"kovansvc", "--home=", "-x"}, std::nullopt, {"kovansvc", "-x"}},
        {{"kovansvc", "--homeless", "--home-dir=/a"},
         std::nullopt,
         {"kovansvc", "--homeless", "--home-dir=/a"}},
        {{"kovansvc", "--home", "--home"}, "--home", {"kovansvc"}},
        {{"--home", "--home", "/x"}, "/x", {"--home"}},  // argv[0] is the program, whatever it reads
    };
    return cases;
}

// Restores or unsets the home variable on scope exit, so setenv in a test cannot leak into later
// tests even when an assertion returns early.
class EnvironmentGuard {
public:
    EnvironmentGuard() {
        if (const char* value = std::getenv(ProgramPaths::kHomeVariable)) m_saved = value;
    }
    ~EnvironmentGuard() {
        if (m_saved) {
            setenv(ProgramPaths::kHomeVariable, m_saved->c_str(), 1);
        } else {
            unsetenv(ProgramPaths::kHomeVariable);
        }
    }

private:
    std::optional<std::string> m_saved;
};

}  // namespace

TEST(ProgramPaths, HomeOptionIsTakenOutOfArgumentVector) {
    for (const OptionCase& c : optionCases()) {
        std::vector<std::string> args = c.args;
        EXPECT_EQ(ProgramPaths::takeHomeOption(args), c.home) << ::testing::PrintToString(c.args);
        EXPECT_EQ(args, c.rest) << ::testing::PrintToString(c.args);
    }
}

TEST(ProgramPaths, HomeOptionIsTakenOutOfMainArgumentsInPlace) {
    for (const OptionCase& c : optionCases()) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        // argv points into storage, which must outlive the call; the trailing nullptr mirrors the
        // one main receives.
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());

        EXPECT_EQ(ProgramPaths::takeHomeOption(argc, argv.data()), c.home)
            << ::testing::PrintToString(c.args);
        ASSERT_EQ(argc, static_cast<int>(c.rest.size()));
        for (int i = 0; i < argc; ++i)
            EXPECT_EQ(argv[static_cast<std::size_t>(i)], c.rest[static_cast<std::size_t>(i)]);
        // Remaining pointers are packed to the front and argv[argc] stays null, as main's contract
        // expects.
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

TEST(ProgramPaths, OptionBeatsEnvironmentWhichBeatsExecutableFolder) {
    EnvironmentGuard guard;

    setenv(ProgramPaths::kHomeVariable, "/var/lib/kovan", 1);
    EXPECT_EQ(ProgramPaths::resolve(std::string("/srv/kovan")).home(), "/srv/kovan");
    EXPECT_EQ(ProgramPaths::resolve(std::nullopt).home(), "/var/lib/kovan");

    // An empty variable must fall through to the executable folder, the same result as no variable
    // at all.
    setenv(ProgramPaths::kHomeVariable, "", 1);  // empty counts as unset
    const std::string exeFolder = ProgramPaths::resolve(std::nullopt).home();
    unsetenv(ProgramPaths::kHomeVariable);
    EXPECT_EQ(ProgramPaths::resolve(std::nullopt).home(), exeFolder);
    // The folder holds this very test program.
    EXPECT_TRUE(fs::is_regular_file(fs::path(exeFolder) / program_invocation_short_name)) << exeFolder;
}

TEST(ProgramPaths, HomeIsAbsoluteAndFilesHangOffIt) {
    struct Case {
        std::string home;
        std::string expectedHome;
        std::string data;
        std::string ini;
    };
    const std::string cwd = fs::current_path().string();
    // Trailing slashes are dropped, .. is resolved, / stays as it is and a relative home is
    // anchored at the current directory; Data and Kovan.INI are joined onto the result.
    const Case cases[] = {
        {"/srv/kovan", "/srv/kovan", "/srv/kovan/Data", "/srv/kovan/Kovan.INI"},
        {"/srv/kovan//", "/srv/kovan", "/srv/kovan/Data", "/srv/kovan/Kovan.INI"},
        {"/srv/x/../kovan", "/srv/kovan", "/srv/kovan/Data", "/srv/kovan/Kovan.INI"},
        {"/", "/", "/Data", "/Kovan.INI"},
        {"demo-home", cwd + "/demo-home", cwd + "/demo-home/Data", cwd + "/demo-home/Kovan.INI"},
    };
    for (const Case& c : cases) {
        const ProgramPaths paths(c.home);
        EXPECT_EQ(paths.home(), c.expectedHome) << c.home;
        EXPECT_EQ(paths.dataFolder(), c.data) << c.home;
        EXPECT_EQ(paths.iniPath(), c.ini) << c.home;
    }
}
