// kovansvc: the recorder service.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/ProgramPaths.h"
#include "common/text/Utils.h"
#include "service/host/ServiceParts.h"
#include "service/host/SystemdUnit.h"
#include "service/host/TMainThread.h"
#include "service/host/TServiceHost.h"

namespace {

// What `--help` shows; docs/man/kovansvc.8 lists the same options.
constexpr const char* kUsage =
    "usage: kovansvc [--home DIR] [-S | -INSTALL | -UNINSTALL]\n"
    "       kovansvc --help | --version\n"
    "\n"
    "The Kovan recorder service: records the calls of the attached recording devices and serves the\n"
    "desktop clients (TCP port [General] ListenPort of Kovan.INI, default 18000).\n"
    "\n"
    "  --home DIR    program folder: Kovan.INI and the Data folder (recordings, database, log)\n"
    "                (default $KOVAN_HOME, else the folder of the executable)\n"
    "  -S            run in the foreground (also /S); keys: l log path, r restart, q quit\n"
    "  -INSTALL      write and enable the systemd unit kovansvc.service (also /INSTALL)\n"
    "  -UNINSTALL    stop, disable and remove that unit (also /UNINSTALL)\n"
    "  -h, --help    this text\n"
    "  --version     the program's version\n"
    "\n"
    "Started by systemd it runs as a service; otherwise in the foreground.\n";

// Files the service creates hold phone calls and password digests: owner read-write, group read, nothing
// for others, whatever umask the caller had.
constexpr mode_t kServiceUmask = 0027;

// The one line at level W when the program folder or its Data folder lets more than its group read.
constexpr const char* kLooseHome =
    "Program klasörünün izinleri gevşek: %s (%04o). Kayıtlar ve parola özetleri için 0750 olmalı.";

bool isServiceSwitch(const std::string& arg) {
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
    const std::string name = arg.substr(1);
    return kovan::equalsIgnoreCase(name, "S") || kovan::equalsIgnoreCase(name, "INSTALL") ||
           kovan::equalsIgnoreCase(name, "UNINSTALL");
}

// The folders among home and home/Data whose modes let others in (or the group write), as log lines.
std::vector<std::string> looseFolders(const kovan::ProgramPaths& paths) {
    std::vector<std::string> lines;
    for (const std::string& folder : {paths.home(), paths.dataFolder()}) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0027) == 0) continue;
        char line[1024];
        std::snprintf(line, sizeof line, kLooseHome, folder.c_str(), static_cast<unsigned>(st.st_mode & 07777));
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kovan;
    ::umask(kServiceUmask);
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto home = ProgramPaths::takeHomeOption(args);
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "kovansvc " << KOVAN_VERSION << "\n";
            return 0;
        }
    }
    for (const auto& arg : args) {
        if (!isServiceSwitch(arg)) {
            std::cerr << "kovansvc: unknown option: " << arg << "\n" << kUsage;
            return 2;
        }
    }

    TServiceHost::blockSignals();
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

    ProgramPaths paths = ProgramPaths::resolve(home);
    TServiceParts parts = makeServiceParts();
    // The client server is made right after the logger; a loose program folder is told there, once per
    // process (a restart from the terminal or the client does not repeat it).
    if (parts.makeClientServer) {
        auto told = std::make_shared<bool>(false);
        parts.makeClientServer = [make = parts.makeClientServer, paths, told](TMainThread& main) {
            if (!*told) {
                *told = true;
                for (const auto& line : looseFolders(paths)) main.logger().warning(line);
            }
            return make(main);
        };
    }
    TServiceHost host(std::move(paths), std::move(parts), mode);
    return host.run();
}
