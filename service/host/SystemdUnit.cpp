/*
 * Builds the text of the service's systemd unit and installs or removes it. Installing creates the
 * home folder, limits its permissions, optionally makes the system account and gives it the home,
 * writes the unit file, makes it readable by all, then reloads systemd and enables the unit.
 * Removing disables and stops the unit, deletes the file and reloads. With runSystemctl off, only
 * the filesystem is touched. Every external program runs through run(), which forks, execs it
 * directly and waits for it.
 */
#include "service/host/SystemdUnit.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "service/host/Texts.h"

namespace kovan {
namespace {

// Runs a system program with fixed arguments (no shell, nothing from outside is interpreted).
bool run(const std::string& program, const std::vector<std::string>& args) {
    // execvp takes non-const char pointers and a null-terminated array, so the program and
    // arguments are copied into local strings that stay alive until the exec; the const args could
    // not lend writable pointers.
    std::vector<char*> argv;
    std::string prog = program;
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A negative pid means no child was made; this counts as a failure just like a failed run.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // In the child, execvp searches PATH. If it returns, the exec failed and _exit(127) ends the
    // child without running the parent's atexit handlers or flushing its copied stdio buffers.
    if (pid == 0) {
        ::execvp(prog.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return false;
    // Success needs a normal exit with status 0. A child killed by a signal, or one whose exec
    // failed (127), gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool systemctl(const std::vector<std::string>& args) { return run("systemctl", args); }

// The system user and group the unit runs as, made when missing, and the home given to them.
bool prepareServiceAccount(const std::string& home, std::string& message) {
    // useradd runs only when no account of that name exists, so an existing one is reused. The
    // home is recorded but not created here; installSystemdUnit has already made the folder.
    if (::getpwnam(kServiceUser) == nullptr &&
        !run("useradd", {"--system", "--user-group", "--home-dir", home, "--no-create-home", "--shell",
                         "/usr/sbin/nologin", kServiceUser})) {
        message = std::string("Servis kullanıcısı oluşturulamadı: ") + kServiceUser;
        return false;
    }
    // The account is looked up again because the first lookup found nothing when the account was
    // just made; its uid and gid go to chown. This changes the owner of the home folder only, not
    // of its contents.
    const passwd* user = ::getpwnam(kServiceUser);
    if (user == nullptr || ::chown(home.c_str(), user->pw_uid, user->pw_gid) != 0) {
        message = "Program klasörü servis kullanıcısına verilemedi: " + home;
        return false;
    }
    return true;
}

}  // namespace

// Only builds a string and touches no file, so tests can check the unit without installing it.
std::string systemdUnitText(const SystemdUnitOptions& o) {
    // A home below /home, /root or /run/user would be hidden by ProtectHome=yes; read-only there lets
    // ReadWritePaths open the home again.
    const bool homeInHomes = o.home.rfind("/home/", 0) == 0 || o.home.rfind("/root/", 0) == 0 ||
                             o.home.rfind("/run/user/", 0) == 0;
    std::string t;
    t += "[Unit]\n";
    t += std::string("Description=") + hosttext::kServiceDescription + "\n";
    t += "Documentation=man:kovansvc(8)\n";
    t += "After=network.target\n";
    t += "\n[Service]\n";
    t += "Type=simple\n";
    t += std::string("User=") + kServiceUser + "\n";
    t += std::string("Group=") + kServiceUser + "\n";
    t += "Environment=KOVAN_HOME=" + o.home + "\n";
    t += "ExecStart=" + o.executable + "\n";
    // With Restart=always and no delay, a process that ends after a failed restart is started
    // again at once.
    t += "Restart=always\n";
    t += "RestartSec=0\n";
    // Recordings hold phone calls, the database password digests: nothing for other users.
    t += "UMask=0027\n";
    // The device reader and channel threads raise their priority without a capability.
    t += "LimitNICE=-15\n";
    t += "\n# Sandbox: the service writes only its home, talks TCP (clients, mail), Unix sockets (a device\n";
    t += "# simulator), netlink (the network interface check, USB hot-plug) and opens USB devices.\n";
    // strict makes the whole filesystem read-only for the service; the next line reopens only the
    // home for writing.
    t += "ProtectSystem=strict\n";
    t += "ReadWritePaths=" + o.home + "\n";
    t += std::string("ProtectHome=") + (homeInHomes ? "read-only" : "yes") + "\n";
    t += "PrivateTmp=yes\n";
    t += "PrivateMounts=yes\n";
    t += "PrivateUsers=yes\n";
    t += "NoNewPrivileges=yes\n";
    // An empty bounding set and empty ambient set leave the process with no capabilities at all.
    t += "CapabilityBoundingSet=\n";
    t += "AmbientCapabilities=\n";
    t += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n";
    // closed denies device nodes by default; DeviceAllow then opens only USB character devices,
    // for reading and writing.
    t += "DevicePolicy=closed\n";
    t += "DeviceAllow=char-usb_device rw\n";
    t += "SystemCallFilter=@system-service\n";
    // The ~ prefix turns the set into a deny list applied on top of the allowed system-service
    // set.
    t += "SystemCallFilter=~@privileged\n";
    t += "SystemCallArchitectures=native\n";
    t += "ProtectKernelTunables=yes\n";
    t += "ProtectKernelModules=yes\n";
    t += "ProtectKernelLogs=yes\n";
    t += "ProtectControlGroups=yes\n";
    t += "ProtectClock=yes\n";
    t += "ProtectHostname=yes\n";
    t += "ProtectProc=invisible\n";
    t += "ProcSubset=pid\n";
    t += "RestrictNamespaces=yes\n";
    t += "RestrictRealtime=yes\n";
    t += "RestrictSUIDSGID=yes\n";
    t += "LockPersonality=yes\n";
    t += "MemoryDenyWriteExecute=yes\n";
    t += "RemoveIPC=yes\n";
    t += "KeyringMode=private\n";
    t += "\n[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

bool installSystemdUnit(const SystemdUnitOptions& o, std::string& message) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Errors from creating the folder and setting 0750 are collected in ec and not checked. The
    // folder must exist before prepareServiceAccount can chown it.
    fs::create_directories(o.home, ec);
    fs::permissions(o.home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
    if (o.runSystemctl && !prepareServiceAccount(o.home, message)) return false;
    const fs::path unit = fs::path(o.unitDir) / kUnitName;
    {
        // trunc replaces any earlier unit. The scope closes the file before its permissions change
        // and before systemctl reads it. The !out test catches both a failed open and a failed
        // write.
        std::ofstream out(unit, std::ios::trunc);
        out << systemdUnitText(o);
        if (!out) {
            message = "Servis tanımı yazılamadı: " + unit.string();
            return false;
        }
    }
    // The service's umask keeps its own files private; a unit file is for everyone to read.
    fs::permissions(unit, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read, ec);
    // daemon-reload must come first so systemd sees the new file. If it fails, the && skips
    // enable, and the file stays written as the message says.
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
    // The result of disable --now is ignored, so a unit that is not loaded does not stop the file
    // from being removed.
    if (o.runSystemctl) systemctl({"disable", "--now", kUnitName});
    std::error_code ec;
    // remove returns false without an error when the file is absent; this case reports not
    // installed and still succeeds.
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
