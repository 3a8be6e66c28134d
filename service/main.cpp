// kovansvc: the recorder service.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/log/TLogger.h"
#include "common/platform/ProgramPaths.h"
#include "common/security/ScramblerKeys.h"
#include "common/text/Utils.h"
#include "service/db/TDatabase.h"
#include "service/host/ServiceParts.h"
#include "service/host/SystemdUnit.h"
#include "service/host/TMainThread.h"
#include "service/host/TServiceHost.h"
#include "service/host/TZelIni.h"
#include "service/storage/TReindexer.h"

namespace {

// What `--help` shows; docs/man/kovansvc.8 lists the same options.
constexpr const char* kUsage =
    "usage: kovansvc [--home DIR] [-S | -INSTALL | -UNINSTALL]\n"
    "       kovansvc [--home DIR] --reindex\n"
    "       kovansvc --help | --version\n"
    "\n"
    "The Kovan recorder service: records the calls of the attached recording devices and serves the\n"
    "desktop clients (TCP port [General] ListenPort of Kovan.INI, default 18000).\n"
    "\n"
    "  --home DIR    program folder: Kovan.INI and the Data folder (recordings, database, log)\n"
    "                (default $KOVAN_HOME, else the folder of the executable)\n"
    "  -S            run in the foreground (also /S); keys: l log path, r restart, q (or Ctrl+C) quit\n"
    "  -INSTALL      write and enable the systemd unit kovansvc.service (also /INSTALL)\n"
    "  -UNINSTALL    stop, disable and remove that unit (also /UNINSTALL)\n"
    "  --reindex     file a call record for every recording in the day folders that no record names\n"
    "                (after the database was lost or replaced; also done at a start that finds such\n"
    "                recordings), then end; run it while the service is stopped. Running it again adds\n"
    "                nothing\n"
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

// --reindex: the recordings no record names get records, as the service's start does for a new database.
int reindex(const kovan::ProgramPaths& paths) {
    using namespace kovan;
    try {
        TZelIni ini(paths.iniPath());
        std::error_code ec;
        std::filesystem::create_directories(paths.dataFolder(), ec);
        TLogger logger(paths.dataFolder() + "/Kovan.LOG",
                       ini.readInteger(ini::kGeneral, ini::kLogLevel, ini::kDefaultLogLevel));
        logger.open(true);
        const ScramblerKeys keys = ini.file() ? ScramblerKeys::fromIni(*ini.file()) : ScramblerKeys{};
        TDatabase database(logger, paths.dataFolder(), keys);
        const TReindexer::Result result = TReindexer(logger, database, paths.dataFolder()).run();
        if (!result.ok) {
            std::cerr << "kovansvc: the records of " << paths.dataFolder() << " could not be read (see Kovan.LOG)\n";
            return 1;
        }
        std::cout << "kovansvc: " << result.filed << " recording(s) filed in " << paths.dataFolder();
        if (result.unreadable > 0) std::cout << "; " << result.unreadable << " file(s) not read as sound, left alone";
        std::cout << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kovansvc: cannot reindex " << paths.dataFolder() << ": " << e.what() << "\n";
        return 1;
    }
}

int main(int argc, char** argv) {
    using namespace kovan;
    ::umask(kServiceUmask);
    // Taken out of main's own arguments, whose first is the program: "--home DIR" may stand anywhere.
    const auto home = ProgramPaths::takeHomeOption(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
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
    if (std::find(args.begin(), args.end(), "--reindex") != args.end()) {
        if (args.size() != 1) {
            std::cerr << "kovansvc: --reindex goes alone (with --home DIR at most)\n" << kUsage;
            return 2;
        }
        return reindex(ProgramPaths::resolve(home));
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
