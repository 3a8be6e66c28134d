#pragma once
// Installs and removes the systemd unit that runs kovansvc as a service (restart always, no delay).

#include <string>

namespace kovan {

struct SystemdUnitOptions {
    std::string executable;                       // absolute path of kovansvc
    std::string home = "/var/lib/kovan";          // KOVAN_HOME of the service
    std::string unitDir = "/etc/systemd/system";  // where the unit file goes
    bool runSystemctl = true;                     // daemon-reload and enable/disable
};

inline constexpr const char* kUnitName = "kovansvc.service";

// The unit text for an executable and home folder.
std::string systemdUnitText(const SystemdUnitOptions& options);
// Writes and enables the unit; the message tells what happened (also on failure).
bool installSystemdUnit(const SystemdUnitOptions& options, std::string& message);
bool uninstallSystemdUnit(const SystemdUnitOptions& options, std::string& message);

}  // namespace kovan
