// The manual pages and the programs agree: every option a page names is one the program's --help names,
// and the other way round; and every page renders without a warning.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/RunProgram.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string sourceRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path().string(); }

// Every "-x" / "--name" word of a text; in a page the dashes are written "\-".
std::set<std::string> optionsIn(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), " ");
    std::set<std::string> found;
    const std::regex option(R"((^|[\s\[|(,"])(--?[A-Za-z][A-Za-z-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert((*it)[2].str());
    return found;
}

struct Page {
    std::string file;     // below docs/man
    std::string program;  // below the build folder
};

TEST(ManPages, OptionsAgreeWithHelp) {
    std::vector<Page> pages = {{"kovansvc.8", "service/kovansvc"},
                               {"kovanctl.1", "tools/kovanctl/kovanctl"},
                               {"kovan-devsim.1", "tools/devsim/kovan-devsim"}};
    const std::string build = test::ChildProcess::testProgramFolder();
    if (fs::exists(build + "/client/kovan")) pages.push_back({"kovan.1", "client/kovan"});
    for (const auto& page : pages) {
        SCOPED_TRACE(page.file);
        const std::string source = test::readFile(sourceRoot() + "/docs/man/" + page.file);
        ASSERT_FALSE(source.empty());
        const test::ProgramResult help =
            test::runProgram({build + "/" + page.program, "--help"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 60s);
        ASSERT_EQ(help.exitCode, 0) << help.err;
        const std::set<std::string> inPage = optionsIn(source);
        const std::set<std::string> inHelp = optionsIn(help.out);
        EXPECT_FALSE(inPage.empty());
        EXPECT_EQ(inPage, inHelp) << "help:\n" << help.out;
    }
}

TEST(ManPages, RenderWithoutWarnings) {
    for (const char* page : {"kovansvc.8", "kovanctl.1", "kovan-devsim.1", "kovan.1"}) {
        const test::ProgramResult r = test::runProgram(
            {"/usr/bin/man", "--warnings", "-l", sourceRoot() + "/docs/man/" + page}, {{"MANWIDTH", "80"}}, 60s);
        ASSERT_TRUE(r.started) << "man is not installed";
        EXPECT_EQ(r.exitCode, 0) << page << r.err;
        EXPECT_EQ(r.err, "") << page;
        EXPECT_NE(r.out.find("NAME"), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace kovan
