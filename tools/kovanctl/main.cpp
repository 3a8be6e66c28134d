// kovanctl: a command-line client of the Kovan recorder service.

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/kovanctl/CtlOptions.h"
#include "tools/kovanctl/CtlSession.h"
#include "tools/kovanctl/Texts.h"

using namespace kovan::ctl;

int main(int argc, char** argv) {
    // Ctrl+C and friends are looked for by the waits (CtlConnection::stopRequested), so that a following
    // verb ends cleanly; blocked before any thread starts, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CtlOptions options;
    std::string error;
    if (!CtlOptions::parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "kovanctl: " << error << " " << texts::kSeeHelp << std::endl;
        return kExitBadArguments;
    }
    if (options.help) {
        std::cout << CtlOptions::helpText(options.verb);
        return kExitOk;
    }
    if (options.version) {
        std::cout << "kovanctl " << KOVAN_VERSION << "\n";
        return kExitOk;
    }
    CtlSession session(options, std::cout, std::cerr);
    return session.run();
}
