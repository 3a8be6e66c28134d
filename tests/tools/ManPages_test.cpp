// The manual pages and the programs agree: every option a page names is one the program's --help names,
// and the other way round; and every page renders without a warning.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// Every Kovan.INI key the service reads is described in kovansvc(8). The keys are taken from the source:
// the constants of the `ini` namespaces and the constants named k...Key; and every read of the settings
// file must name one of those constants, so that a key read from a bare text cannot slip past.
TEST(ManPages, ServicePageDescribesEverySettingsKey) {
    std::map<std::string, std::string> keys;  // constant name -> key
    std::vector<std::pair<std::string, std::string>> reads;  // file, key argument
    const std::regex constant(R"re(constexpr const char\* (k\w+) = "(\w+)";)re");
    const std::regex read(R"re(\b(?:readString|readInteger|readInt|readBool)\(\s*[^,()]+,\s*([\w:]+)\s*,)re");
    for (const char* top : {"service", "common"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourceRoot() + "/" + top)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || path.find("/common/platform/") != std::string::npos) continue;
            if (!path.ends_with(".h") && !path.ends_with(".cpp")) continue;
            const std::string text = test::readFile(path);
            // The `ini` namespace blocks, and the whole file for constants named k...Key.
            for (std::size_t at = text.find("namespace ini {"); at != std::string::npos;
                 at = text.find("namespace ini {", at + 1)) {
                const std::size_t end = text.find("}  // namespace ini", at);
                const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
                for (auto it = std::sregex_iterator(block.begin(), block.end(), constant); it != std::sregex_iterator();
                     ++it)
                    if (!(*it)[1].str().starts_with("kDefault")) keys[(*it)[1].str()] = (*it)[2].str();
            }
            for (auto it = std::sregex_iterator(text.begin(), text.end(), constant); it != std::sregex_iterator(); ++it)
                if ((*it)[1].str().ends_with("Key") || (*it)[1].str() == "kSection")
                    keys[(*it)[1].str()] = (*it)[2].str();
            for (auto it = std::sregex_iterator(text.begin(), text.end(), read); it != std::sregex_iterator(); ++it)
                reads.emplace_back(path, (*it)[1].str());
        }
    }
    ASSERT_GT(keys.size(), 15u);
    ASSERT_GT(reads.size(), 10u);
    for (const auto& [file, argument] : reads) {
        const std::string name = argument.substr(argument.rfind(':') == std::string::npos ? 0 : argument.rfind(':') + 1);
        // `key`: a helper that reads one of several constants passed to it.
        EXPECT_TRUE(keys.count(name) || name == "key") << file << " reads the key " << argument;
    }
    std::string page = test::readFile(sourceRoot() + "/docs/man/kovansvc.8");
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    for (const auto& [name, key] : keys) {
        EXPECT_TRUE(std::regex_search(page, std::regex("(^|[^A-Za-z])" + key + "([^A-Za-z]|$)")))
            << key << " (" << name << ") is not in kovansvc(8)";
    }
}

}  // namespace
}  // namespace kovan
