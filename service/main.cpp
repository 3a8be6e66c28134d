// kovansvc: the recorder service.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/platform/ProgramPaths.h"
#include "service/host/ServiceParts.h"
#include "service/host/SystemdUnit.h"
#include "service/host/TServiceHost.h"

int main(int argc, char** argv) {
    using namespace kovan;
    TServiceHost::blockSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto home = ProgramPaths::takeHomeOption(args);
    const HostMode mode = chooseHostMode(args, std::getenv("INVOCATION_ID") != nullptr);

    if (mode == HostMode::Install || mode == HostMode::Uninstall) {
        SystemdUnitOptions options;
        options.executable = ProgramPaths::executableFolder() + "/kovansvc";
        if (home) options.home = *home;
        std::string message;
        const bool ok = mode == HostMode::Install ? installSystemdUnit(options, message)
                                                  : uninstallSystemdUnit(options, message);
        (ok ? std::cout : std::cerr) << message << std::endl;
        return ok ? 0 : 1;
    }

    TServiceHost host(ProgramPaths::resolve(home), makeServiceParts(), mode);
    return host.run();
}
