// kovan-devsim: simulated recording devices for kovansvc, served on a Unix socket.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/devsim/DemoScript.h"
#include "tools/devsim/ScriptParser.h"
#include "tools/devsim/SimServer.h"
#include "tools/devsim/Texts.h"

using namespace kovan::devsim;

namespace {

// Checked through tellp after the whole file has been read.
constexpr std::streamsize kMaxScriptBytes = 4 * 1024 * 1024;

// Uses the demo text, the script file, or an empty text when neither is given. baseDir is the
// script's directory: "tests/a.txt" gives "tests", and a bare file name gives ".".
bool loadScript(const SimOptions& options, Script& script) {
    std::string text;
    std::string baseDir;
    if (options.demo) {
        text = kDemoScript;
    } else if (!options.scriptPath.empty()) {
        std::ifstream in(options.scriptPath, std::ios::binary);
        std::ostringstream content;
        // An empty script is fine (devices that stay idle); copying an empty stream would set failbit.
        const bool empty = in && in.peek() == std::ifstream::traits_type::eof();
        if (!in || (!empty && !(content << in.rdbuf())) || content.tellp() > kMaxScriptBytes) {
            std::cerr << texts::kCannotReadScript << options.scriptPath << "\n";
            return false;
        }
        text = content.str();
        const std::size_t slash = options.scriptPath.rfind('/');
        baseDir = slash == std::string::npos ? "." : options.scriptPath.substr(0, slash);
    }
    ScriptParser parser(options.devices);
    if (!parser.parse(text, baseDir)) {
        for (const auto& error : parser.errors()) {
            std::cerr << options.scriptPath << ": " << ScriptParser::describe(error) << "\n";
        }
        return false;
    }
    script = parser.script();
    // Only the demo sets loopSeconds.
    if (options.demo) {
        script.loopSeconds = kDemoLoopSeconds;
    }
    std::string error;
    if (!SimServer::prepare(script, error)) {
        // Like a parse error: the script, then the line and what is wrong with it.
        std::cerr << (options.scriptPath.empty() ? std::string() : options.scriptPath + ": ") << error << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Exit codes: 2 for a bad command line or script, 1 when start fails, and 0 for help, version or a
// normal end.
int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!SimOptions::parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << error << "\n" << texts::kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << texts::kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "kovan-devsim " << KOVAN_VERSION << "\n";
        return 0;
    }
    Script script;
    if (!loadScript(options, script)) {
        return 2;
    }

    // Signals are taken here, never on the loop thread, which inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The mask is blocked before SimServer starts its thread, so only sigtimedwait below receives
    // these signals.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignored for the whole process, covering writes that do not pass MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);

    SimServer server(options, std::move(script));
    if (!server.start(error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cerr << texts::kListening << options.socketPath << "\n";

    // The 200 ms tick bounds how late the loop notices ended() after the script's end.
    const timespec tick{0, 200 * 1000 * 1000};
    while (!server.ended()) {
        // A timeout or an interruption returns -1 and the loop goes round again; a caught signal
        // returns its number.
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
            break;
        }
    }
    // Joins the loop thread, which removes the socket file on its way out.
    server.stop();
    return 0;
}
