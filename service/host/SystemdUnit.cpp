#include "service/host/SystemdUnit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "service/host/Texts.h"

namespace kovan {
namespace {

// Runs systemctl with fixed arguments (no shell, nothing from outside is interpreted).
bool systemctl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string prog = "systemctl";
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::execvp("systemctl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string systemdUnitText(const SystemdUnitOptions& o) {
    return std::string("[Unit]\n") + "Description=" + hosttext::kServiceDescription + "\n" +
           "After=network.target\n\n" + "[Service]\n" + "Type=simple\n" + "Environment=KOVAN_HOME=" + o.home + "\n" +
           "ExecStart=" + o.executable + "\n" + "Restart=always\n" + "RestartSec=0\n\n" + "[Install]\n" +
           "WantedBy=multi-user.target\n";
}

bool installSystemdUnit(const SystemdUnitOptions& o, std::string& message) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(o.home, ec);
    const fs::path unit = fs::path(o.unitDir) / kUnitName;
    {
        std::ofstream out(unit, std::ios::trunc);
        out << systemdUnitText(o);
        if (!out) {
            message = "Servis tanımı yazılamadı: " + unit.string();
            return false;
        }
    }
    if (o.runSystemctl && !(systemctl({"daemon-reload"}) && systemctl({"enable", kUnitName}))) {
        message = "Servis tanımı yazıldı, ancak systemctl ile etkinleştirilemedi: " + unit.string();
        return false;
    }
    message = "Servis kuruldu: " + unit.string();
    return true;
}

bool uninstallSystemdUnit(const SystemdUnitOptions& o, std::string& message) {
    namespace fs = std::filesystem;
    const fs::path unit = fs::path(o.unitDir) / kUnitName;
    if (o.runSystemctl) systemctl({"disable", "--now", kUnitName});
    std::error_code ec;
    const bool existed = fs::remove(unit, ec);
    if (ec) {
        message = "Servis tanımı silinemedi: " + unit.string();
        return false;
    }
    if (o.runSystemctl) systemctl({"daemon-reload"});
    message = existed ? "Servis kaldırıldı: " + unit.string() : "Servis zaten kurulu değil.";
    return true;
}

}  // namespace kovan
