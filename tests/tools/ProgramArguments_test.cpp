// The command lines of the programs, as a table: --help and --version answer and end without starting
// anything, a wrong command line prints the usage and ends with status 2.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;

// Picks which of the program's two output streams a case checks.
enum class Stream { Out, Err };

// One row of the table: a command line, the exit status it must end with, and a piece of text that
// must appear on the chosen stream.
struct ArgumentCase {
    std::string program;  // relative to the build folder
    std::vector<std::string> args;
    int exitCode;
    Stream stream;       // where the text must appear
    std::string text;    // a part of it
    // When false, the other stream is not checked at all, so it may carry anything.
    bool emptyOther;     // the other stream stays empty
};

// Builds the table fresh on each call, because the client rows depend on whether the client was
// built.
std::vector<ArgumentCase> cases() {
    const std::string version = KOVAN_VERSION;
    const std::string svc = "service/kovansvc";
    const std::string sim = "tools/devsim/kovan-devsim";
    const std::string ctl = "tools/kovanctl/kovanctl";
    const std::string web = "web/kovan-web";
    // Exit status 0 rows are --help and --version; each status 2 row is a command line the program
    // must refuse before doing any work.
    std::vector<ArgumentCase> all = {
        {web, {"--help"}, 0, Stream::Out, "usage: kovan-web", true},
        {web, {"--version"}, 0, Stream::Out, "kovan-web " + version, true},
        {web, {"--bogus"}, 2, Stream::Err, "unknown option: --bogus", true},
        {web, {"--port", "0"}, 2, Stream::Err, "not a port: 0", true},
        {web, {"--plain-http", "--listen", "0.0.0.0"}, 2, Stream::Err, "only allowed with --listen 127.0.0.1", true},
        {svc, {"--help"}, 0, Stream::Out, "usage: kovansvc", true},
        {svc, {"-h"}, 0, Stream::Out, "-INSTALL", true},
        {svc, {"--version"}, 0, Stream::Out, "kovansvc " + version, true},
        {svc, {"-S", "--help"}, 0, Stream::Out, "usage: kovansvc", true},
        {svc, {"--bogus"}, 2, Stream::Err, "unknown option: --bogus", false},
        {svc, {"-S", "extra"}, 2, Stream::Err, "usage: kovansvc", false},
        {svc, {"/X"}, 2, Stream::Err, "unknown option: /X", false},
        {sim, {"--help"}, 0, Stream::Out, "usage: kovan-devsim", true},
        {sim, {"--version"}, 0, Stream::Out, "kovan-devsim " + version, true},
        {sim, {"--bogus"}, 2, Stream::Err, "usage: kovan-devsim", false},
        {sim, {}, 2, Stream::Err, "--socket PATH is required", false},
        {sim, {"--socket", "x", "--devices", "0"}, 2, Stream::Err, "--devices", false},
        {ctl, {"--help"}, 0, Stream::Out, "usage: kovanctl", true},
        {ctl, {"--version"}, 0, Stream::Out, "kovanctl " + version, true},
        {ctl, {"listen", "--help"}, 0, Stream::Out, "kovanctl [OPTIONS] listen CHANNEL_ID", true},
        {ctl, {"help-me"}, 2, Stream::Err, "unknown verb: help-me", true},
        {ctl, {}, 2, Stream::Err, "missing verb", true},
        {ctl, {"--bogus", "login"}, 2, Stream::Err, "unknown option: --bogus", true},
        {ctl, {"record"}, 2, Stream::Err, "missing argument for record", true},
        {ctl, {"record", "1", "2"}, 2, Stream::Err, "too many arguments for record", true},
        {ctl, {"record", "x1"}, 2, Stream::Err, "ID must be a whole number", true},
        {ctl, {"search"}, 2, Stream::Err, "--where", true},
        {ctl, {"states", "--csv"}, 2, Stream::Err, "--csv does not apply to states", true},
        {ctl, {"listen", "1", "--out", "a.wav"}, 2, Stream::Err, "--seconds", true},
        {ctl, {"listen", "1", "--seconds", "0", "--out", "a.wav"}, 2, Stream::Err, "--seconds", true},
        {ctl, {"play", "1"}, 2, Stream::Err, "--out", true},
        {ctl, {"command", "70000"}, 2, Stream::Err, "CODE", true},
        {ctl, {"--host", "h:0", "login"}, 2, Stream::Err, "--host", true},
        {ctl, {"--host", "h:x", "login"}, 2, Stream::Err, "--host", true},
        {ctl, {"--timeout", "0", "login"}, 2, Stream::Err, "--timeout", true},
        {ctl, {"--password", "a", "--password-file", "f", "login"}, 2, Stream::Err, "only one", true},
        {ctl, {"--block"}, 2, Stream::Err, "missing value for --block", true},
    };
    // The desktop client, once it is part of the build.
    const std::string client = "client/kovan";
    // The client rows only look for the program name or the version somewhere on standard output,
    // and leave standard error unchecked.
    if (std::filesystem::exists(test::ChildProcess::testProgramFolder() + "/" + client)) {
        all.push_back({client, {"--help"}, 0, Stream::Out, "kovan", false});
        all.push_back({client, {"--version"}, 0, Stream::Out, version, false});
    }
    return all;
}

TEST(ProgramArguments, HelpVersionAndBadCommandLines) {
    const std::string build = test::ChildProcess::testProgramFolder();
    for (const auto& c : cases()) {
        std::string line = c.program;
        // The readable command line, shown in any failure message through SCOPED_TRACE.
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        // A scratch home and working folder: the service must not start (no Data folder appears).
        test::ScratchDir home;
        // The program path goes first, then the case's arguments in their written order.
        std::vector<std::string> args{build + "/" + c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // KOVAN_HOME points every run at an empty scratch folder, and QT_QPA_PLATFORM=offscreen
        // lets a Qt program run without a display.
        const test::ProgramResult r =
            test::runProgram(args, {{"KOVAN_HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}, 60s);
        ASSERT_TRUE(r.started);
        // Reaching the 60-second limit means the program kept running after reading its arguments,
        // which no row here allows.
        ASSERT_FALSE(r.timedOut) << "still running: it did more than read its command line";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        const std::string& shown = c.stream == Stream::Out ? r.out : r.err;
        const std::string& other = c.stream == Stream::Out ? r.err : r.out;
        EXPECT_NE(shown.find(c.text), std::string::npos) << "out: " << r.out << "\nerr: " << r.err;
        if (c.emptyOther) {
            EXPECT_EQ(other, "");
        }
        // Neither a Data folder nor a settings file may appear in the scratch home, even for the
        // runs that are refused.
        EXPECT_FALSE(std::filesystem::exists(home.path() / "Data"));
        EXPECT_FALSE(std::filesystem::exists(home.path() / "Kovan.INI"));
    }
}

// Every accepted command line works whatever order its options come in: each case is run with its
// option groups as written and in reverse order (a group is an option with its value, or a verb with its
// operands), and must start and do what it was asked in both.
TEST(ProgramArguments, EveryOrderOfAnAcceptedCommandLineWorks) {
    const std::string build = test::ChildProcess::testProgramFolder();
    test::ScratchDir scratch;
    // The environment names another home: only the option may decide.
    const std::string elsewhere = scratch.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    // Counts the homes made so far, so that each call gets a new folder: home1, home2, and so on.
    int made = 0;
    // A fresh home that listens on no fixed port.
    const auto newHome = [&] {
        const std::string home = scratch.file("home" + std::to_string(++made));
        std::filesystem::create_directories(home);
        // ListenPort=0 in the settings file, so that a service started in this home uses no fixed
        // port.
        std::ofstream(home + "/Kovan.INI") << "[General]\nListenPort=0\n";
        return home;
    };
    // A port on 127.0.0.1 where nothing listens (below 1024: never a service a test starts).
    constexpr int closedPort = 1;
    // The programs started here inherit the environment.
    struct HomeVariable {
        // The third argument, 1, overwrites any KOVAN_HOME the test runner already has; the
        // destructor removes the variable when the test ends.
        explicit HomeVariable(const std::string& value) { ::setenv("KOVAN_HOME", value.c_str(), 1); }
        ~HomeVariable() { ::unsetenv("KOVAN_HOME"); }
    } homeVariable(elsewhere);

    using Groups = std::vector<std::vector<std::string>>;
    // One accepted command line, named as written; make is called once per order, so each order
    // runs in its own home.
    struct OrderCase {
        std::string name;
        std::string program;
        // Made fresh for each order: the groups and a check of what the run did.
        std::function<std::pair<Groups, std::function<void(const std::vector<std::string>&)>>()> make;
    };
    // Returns the make function for a service start; equalsForm chooses "--home=DIR" as one word
    // or "--home DIR" as two.
    const auto serviceStarts = [&](bool equalsForm) {
        return [&, equalsForm] {
            const std::string home = newHome();
            Groups groups = {equalsForm ? std::vector<std::string>{"--home=" + home}
                                        : std::vector<std::string>{"--home", home},
                             {"-S"}};
            // home is captured by value because the local variable is gone once make returns, and
            // check runs after that.
            auto check = [&, home](const std::vector<std::string>& args) {
                // The child's output is sent to svc.out in the same home, so it can be shown when
                // a check fails.
                test::ChildProcess svc(args, home + "/svc.out");
                ASSERT_TRUE(svc.started());
                // The log file appearing under DIR/Data is what shows that the service started and
                // used the home given by the option.
                EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(home + "/Data/Kovan.LOG"); }, 60s))
                    << test::readFile(home + "/svc.out");
                // stop returns a wait status, so the clean end is tested with WIFEXITED and
                // WEXITSTATUS.
                const int status = svc.stop();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << test::readFile(home + "/svc.out");
                EXPECT_FALSE(std::filesystem::exists(elsewhere + "/Data"));
            };
            return std::make_pair(groups, std::function<void(const std::vector<std::string>&)>(check));
        };
    };
    // The cases cover --home in both spellings, a one-off reindex, the simulator with every
    // option, and kovanctl with every connection option.
    const std::vector<OrderCase> cases = {
        {"kovansvc --home DIR -S", "service/kovansvc", serviceStarts(false)},
        {"kovansvc --home=DIR -S", "service/kovansvc", serviceStarts(true)},
        {"kovansvc --home DIR --reindex", "service/kovansvc",
         [&] {
             const std::string home = newHome();
             Groups groups = {{"--home", home}, {"--reindex"}};
             auto check = [&, home](const std::vector<std::string>& args) {
                 // KOVAN_HOME is given again for this run, so --home must win over an environment
                 // that names a different folder.
                 const test::ProgramResult r = test::runProgram(args, {{"KOVAN_HOME", elsewhere}}, 60s);
                 EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
                 // A fresh home holds no recordings, so the count is 0; the path in the text shows
                 // which home was indexed.
                 EXPECT_NE(r.out.find("0 recording(s) filed in " + home + "/Data"), std::string::npos) << r.out;
                 EXPECT_FALSE(std::filesystem::exists(elsewhere + "/Data"));
             };
             return std::make_pair(groups, std::function<void(const std::vector<std::string>&)>(check));
         }},
        {"kovan-devsim --socket S --devices 2 --serial KV000100 --log-commands F --fast", "tools/devsim/kovan-devsim",
         [&] {
             // Here the home is only a scratch folder for the socket, the command log and the
             // captured output.
             const std::string home = newHome();
             Groups groups = {{"--socket", home + "/sim.sock"},
                              {"--devices", "2"},
                              {"--serial", "KV000100"},
                              {"--log-commands", home + "/commands.log"},
                              {"--fast"}};
             auto check = [&, home](const std::vector<std::string>& args) {
                 test::ChildProcess sim(args, home + "/sim.out");
                 // The socket file appears only after the simulator has parsed every option and
                 // begun to listen.
                 EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(home + "/sim.sock"); }, 60s))
                     << test::readFile(home + "/sim.out");
                 // The command log existing shows that --log-commands took its value, whatever
                 // position it had on the line.
                 EXPECT_TRUE(std::filesystem::exists(home + "/commands.log"));
                 const int status = sim.stop();
                 EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << test::readFile(home + "/sim.out");
             };
             return std::make_pair(groups, std::function<void(const std::vector<std::string>&)>(check));
         }},
        {"kovanctl --host H:P --timeout 5 --user admin --password-file F states", "tools/kovanctl/kovanctl",
         [&] {
             const std::string home = newHome();
             // The password file holds nothing but a newline.
             std::ofstream(home + "/password") << "\n";
             Groups groups = {{"--host", "127.0.0.1:" + std::to_string(closedPort)},
                              {"--timeout", "5"},
                              {"--user", "admin"},
                              {"--password-file", home + "/password"},
                              {"states"}};
             auto check = [&](const std::vector<std::string>& args) {
                 const test::ProgramResult r = test::runProgram(args, {}, 60s);
                 // Read whole: it only failed to reach the service.
                 EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
                 // The error names the host and port, which shows that --host was read in both
                 // orders.
                 EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << r.err;
             };
             return std::make_pair(groups, std::function<void(const std::vector<std::string>&)>(check));
         }},
    };
    for (const OrderCase& c : cases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(c.name + (reversed ? " (reversed)" : ""));
            // make is called for each order, so the reversed run gets a new home and a new check
            // bound to it.
            auto [groups, check] = c.make();
            // Only the order of the groups is reversed, never the words inside a group; for
            // example, "--home H -S" becomes "-S --home H".
            if (reversed) std::reverse(groups.begin(), groups.end());
            std::vector<std::string> args{build + "/" + c.program};
            for (const auto& group : groups) args.insert(args.end(), group.begin(), group.end());
            check(args);
        }
    }
}

}  // namespace
}  // namespace kovan
