#pragma once

// Where an installation lives. The program folder ("home") is `--home DIR` when the command line gives
// one, else $KOVAN_HOME, else the folder of the executable. Kovan.INI sits in it, everything else in its
// Data folder. Paths are absolute, so a later change of the working folder does not move them.

#include <optional>
#include <string>
#include <vector>

namespace kovan {

class ProgramPaths {
public:
    static constexpr const char* kHomeOption = "--home";
    static constexpr const char* kHomeVariable = "KOVAN_HOME";
    static constexpr const char* kDataFolderName = "Data";
    static constexpr const char* kIniFileName = "Kovan.INI";

    // Takes every "--home DIR" and "--home=DIR" out of the arguments (args[0], the program, is kept) so
    // the rest of the command line never sees them; returns the last folder given. A "--home" without a
    // folder, or with an empty one, is taken out and gives nothing.
    static std::optional<std::string> takeHomeOption(std::vector<std::string>& args);
    // The same on main's arguments, in place: argc shrinks and argv[argc] stays a null pointer.
    static std::optional<std::string> takeHomeOption(int& argc, char** argv);

    // The home from the option when given, else from the environment, else the executable's folder.
    static ProgramPaths resolve(const std::optional<std::string>& homeOption);
    static std::string executableFolder();

    explicit ProgramPaths(const std::string& home);

    const std::string& home() const { return m_home; }
    std::string dataFolder() const;
    std::string iniPath() const;

private:
    std::string m_home;  // absolute, normalised, no trailing separator (but for "/")
};

}  // namespace kovan
