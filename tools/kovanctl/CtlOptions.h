#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kovan::ctl {

// Exit status of kovanctl.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,        // the service refused or answered with a failure
    kExitBadArguments = 2,  // the command line is wrong
    kExitNoService = 3,     // cannot connect, connection lost, or no reply in time
};

// The command line of kovanctl: global options (anywhere on the line), one verb, its operands and its
// own options. parse() checks everything that can be checked without the service.
struct CtlOptions {
    static constexpr int kDefaultPort = 18000;
    static constexpr int kDefaultBlock = 20;

    std::string host = "localhost";
    int port = kDefaultPort;
    std::string user = "admin";
    std::optional<std::string> password;  // --password
    std::string passwordFile;             // --password-file
    int timeoutSeconds = 10;

    bool help = false;
    bool version = false;

    std::string verb;
    std::vector<std::string> operands;
    bool follow = false;  // states
    std::string where;    // search
    int block = kDefaultBlock;
    bool all = false;
    std::string out;  // fetch, listen, play
    int seconds = 0;  // listen
    bool csv = false;  // phonebook

    // False with error set on a bad command line.
    static bool parse(const std::vector<std::string>& args, CtlOptions& options, std::string& error);
    // The help text of a verb, or the general usage for an empty or unknown verb.
    static const char* helpText(const std::string& verb);

    // The password to log in with: --password, else the first line of --password-file, else
    // KOVAN_PASSWORD, else empty. False with error set when the file cannot be read.
    bool resolvePassword(std::string& password, std::string& error) const;
};

// "HOST", "HOST:PORT", "[V6]:PORT" or "[V6]"; false for an empty host or a port outside 1..65535.
bool parseHostPort(const std::string& text, std::string& host, int& port);

}  // namespace kovan::ctl
