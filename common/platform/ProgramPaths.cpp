/*
 * Finds the program folder and the paths built from it. scanHome makes one pass over the
 * arguments, recording which indices to keep and the last --home value; each takeHomeOption
 * overload then compacts its own argument storage from that index list. resolve picks the home
 * from the option, the environment or the executable, and the constructor turns it into an
 * absolute, normalised string from which dataFolder and iniPath are joined.
 */
#include "common/platform/ProgramPaths.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kovan {

namespace fs = std::filesystem;

namespace {

struct HomeScan {
    std::vector<std::size_t> keep;  // indices of the arguments that are not about the home
    std::optional<std::string> home;
};

HomeScan scanHome(const std::vector<std::string_view>& args) {
    const std::string_view option = ProgramPaths::kHomeOption;
    HomeScan scan;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Index 0 is the program name and is never read as an option.
        if (i > 0 && arg == option) {
            if (i + 1 < args.size()) {
                scan.home = std::string(args[++i]);
            } else {
                // A bare --home at the end clears any folder given earlier, so the result is
                // nothing rather than the earlier value.
                scan.home.reset();
            }
        } else if (i > 0 && arg.size() > option.size() && arg.starts_with(option) &&
                   arg[option.size()] == '=') {
            scan.home = std::string(arg.substr(option.size() + 1));
        } else {
            scan.keep.push_back(i);
        }
    }
    // Only the final value is checked for emptiness: --home= followed later by --home /srv keeps
    // /srv.
    if (scan.home && scan.home->empty()) scan.home.reset();
    return scan;
}

}  // namespace

std::optional<std::string> ProgramPaths::takeHomeOption(std::vector<std::string>& args) {
    const HomeScan scan = scanHome(std::vector<std::string_view>(args.begin(), args.end()));
    std::vector<std::string> rest;
    for (std::size_t i : scan.keep) rest.push_back(std::move(args[i]));
    args = std::move(rest);
    return scan.home;
}

std::optional<std::string> ProgramPaths::takeHomeOption(int& argc, char** argv) {
    if (argc <= 0 || argv == nullptr) return std::nullopt;
    const HomeScan scan = scanHome(std::vector<std::string_view>(argv, argv + argc));
    // Kept indices only grow, so the pointers can move down in place.
    int out = 0;
    for (std::size_t i : scan.keep) argv[out++] = argv[i];
    argc = out;
    // The terminator goes at the new argc, which is at or below the old argv[argc] slot.
    argv[argc] = nullptr;
    return scan.home;
}

std::string ProgramPaths::executableFolder() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running executable; when it cannot be read, the
    // working folder and finally "." are used instead.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path().string();
    const fs::path current = fs::current_path(ec);
    return ec ? std::string(".") : current.string();
}

ProgramPaths ProgramPaths::resolve(const std::optional<std::string>& homeOption) {
    if (homeOption && !homeOption->empty()) return ProgramPaths(*homeOption);
    const char* fromEnvironment = std::getenv(kHomeVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return ProgramPaths(fromEnvironment);
    return ProgramPaths(executableFolder());
}

ProgramPaths::ProgramPaths(const std::string& home) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(home.empty() ? "." : home), ec);
    // When absolute fails, the raw text is kept, so the path may stay relative.
    if (ec) path = home;
    path = path.lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    m_home = text;
}

std::string ProgramPaths::dataFolder() const {
    return (fs::path(m_home) / kDataFolderName).string();
}

std::string ProgramPaths::iniPath() const {
    return (fs::path(m_home) / kIniFileName).string();
}

}  // namespace kovan
