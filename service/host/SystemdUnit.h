#pragma once
// Installs and removes the systemd unit that runs kovansvc as a service (restart always, no delay), as
// the system user "kovan" in a sandbox: the same unit the Debian package ships (packaging/kovansvc.service).

#include <string>

namespace kovan {

struct SystemdUnitOptions {
    std::string executable;                       // absolute path of kovansvc
    std::string home = "/var/lib/kovan";          // KOVAN_HOME of the service
    std::string unitDir = "/etc/systemd/system";  // where the unit file goes
    // Touch the running system: make the "kovan" user when missing, give it the home, daemon-reload and
    // enable/disable. Off for tests, which only want the file.
    bool runSystemctl = true;
};

inline constexpr const char* kServiceUser = "kovan";

inline constexpr const char* kUnitName = "kovansvc.service";

// The unit text for an executable and home folder.
std::string systemdUnitText(const SystemdUnitOptions& options);
// Writes and enables the unit; the message tells what happened (also on failure).
bool installSystemdUnit(const SystemdUnitOptions& options, std::string& message);
bool uninstallSystemdUnit(const SystemdUnitOptions& options, std::string& message);

}  // namespace kovan
