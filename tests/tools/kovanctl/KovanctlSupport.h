#pragma once
// A real kovan-devsim and kovansvc in a scratch home for the kovanctl tests, and kovanctl runs against
// them. The service listens on a port that was free a moment before it started.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/JsonValue.h"
#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/ScratchDir.h"

namespace kovan::test {

inline std::string buildFolder() { return ChildProcess::testProgramFolder(); }
inline std::string kovanctlPath() { return buildFolder() + "/tools/kovanctl/kovanctl"; }
inline std::string servicePath() { return buildFolder() + "/service/kovansvc"; }
inline std::string simulatorPath() { return buildFolder() + "/tools/devsim/kovan-devsim"; }

// A TCP port on 127.0.0.1 that nobody listens on right now.
inline int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Between two kovanctl runs of a polling wait: each run is a process and a login.
inline constexpr std::chrono::milliseconds kPollStep{200};

class KovanService {
public:
    // Starts the simulator with the script and the service on a fresh port; check ready().
    explicit KovanService(const std::string& script) {
        m_socket = m_home.file("sim.sock");
        m_commands = m_home.file("commands.log");
        std::ofstream(m_home.file("call.script")) << script;
        m_sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{simulatorPath(), "--socket", m_socket, "--script", m_home.file("call.script"),
                                     "--log-commands", m_commands},
            m_home.file("sim.out"));
        if (!waitFor([&] { return std::filesystem::exists(m_socket); }, std::chrono::seconds(30))) return;
        // A port taken by someone else between the choice and the service's bind: choose again.
        for (int attempt = 0; attempt < 3 && !m_ready; ++attempt) {
            m_port = unusedPort();
            std::ofstream(m_home.file("Kovan.INI"), std::ios::trunc)
                << "[General]\nLogLevel=0\nListenPort=" << m_port << "\n[Devices]\nSimSocket=" << m_socket << "\n";
            m_service = std::make_unique<ChildProcess>(
                std::vector<std::string>{servicePath(), "-S", "--home", m_home.path().string()},
                m_home.file("svc.out"));
            m_ready = waitFor([&] { return ctl({"login"}).exitCode == 0 || !m_service->running(); },
                              std::chrono::seconds(60), kPollStep) &&
                      m_service->running();
            if (!m_ready) m_service.reset();
        }
    }

    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    const ScratchDir& home() const { return m_home; }
    std::string dataFile(const std::string& relative) const { return m_home.file("Data/" + relative); }
    std::string commandLog() const { return readFile(m_commands); }
    std::string hostOption() const { return "127.0.0.1:" + std::to_string(m_port); }
    // What the programs wrote, for failure messages.
    std::string diagnostics() const {
        return readFile(m_home.file("sim.out")) + readFile(m_home.file("svc.out")) +
               readFile(dataFile("Kovan.LOG"));
    }

    // Ends the service (SIGTERM); its exit status as waitpid gives it.
    int stopService() { return m_service ? m_service->stop() : -1; }

    // kovanctl --host <this service> ARGS...
    ProgramResult ctl(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& environment = {}) const {
        std::vector<std::string> all{kovanctlPath(), "--host", hostOption()};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(all, environment, std::chrono::seconds(120));
    }

    // The records of a search for everything, or an empty list while there are none or it fails.
    std::vector<JsonValue> records() const {
        const ProgramResult r = ctl({"search", "--where", "RECORD.ID > 0", "--all"});
        if (r.exitCode != 0) return {};
        return JsonValue::parseLines(r.out).value_or(std::vector<JsonValue>{});
    }

private:
    ScratchDir m_home;
    std::string m_socket;
    std::string m_commands;
    int m_port = 0;
    bool m_ready = false;
    std::unique_ptr<ChildProcess> m_sim;
    std::unique_ptr<ChildProcess> m_service;
};

}  // namespace kovan::test
