/*
 * Starts smtp_server.py under /usr/bin/python3 as a child process and learns its port from the
 * first line the child prints. Messages the server receives land as numbered .eml and .env files
 * in the object's own ScratchDir, where received() and envelope() read them. The child's standard
 * input is a pipe the object keeps open. stop() closes that pipe, sends SIGTERM and reaps the
 * child; the destructor calls stop(), which may run more than once. The same fork-and-exec path
 * through PythonCommand also runs one-shot support scripts.
 */
#include "support/SmtpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kovan::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The interpreter's argument vector, made before fork: the child of a process with threads may only
// make async-signal-safe calls until it execs.
class PythonCommand {
public:
    PythonCommand(const std::string& script, const std::vector<std::string>& args) : m_all{kPython, script} {
        m_all.insert(m_all.end(), args.begin(), args.end());
        // The pointers into m_all stay valid because m_all is not changed after this loop.
        for (std::string& a : m_all) m_argv.push_back(a.data());
        m_argv.push_back(nullptr);
    }
    [[noreturn]] void exec() {
        ::execv(kPython, m_argv.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> m_all;
    std::vector<char*> m_argv;
};

// Retries waitpid when a signal interrupts it; returns the exit status, or -1 when the child died
// by a signal or could not be waited for.
int waitExit(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string supportScriptPath(const std::string& script) {
    // Scripts are looked up beside this source file, at the path it had when compiled.
    return (fs::path(__FILE__).parent_path() / script).string();
}

int runSupportScript(const std::string& script, const std::vector<std::string>& args) {
    PythonCommand command(supportScriptPath(script), args);
    const int pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        command.exec();
    }
    return waitExit(pid);
}

int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the result
    // is 0 on any failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

SmtpTestServer::SmtpTestServer(SmtpServerOptions options) {
    if (::access(kPython, X_OK) != 0) {
        m_error = "no /usr/bin/python3";
        return;
    }
    std::vector<std::string> args{"--out",      m_dir.path().string(),
                                  "--auth",     options.auth,
                                  "--fail",     options.fail,
                                  "--user",     options.user.empty() ? kUser : options.user,
                                  "--password", options.user.empty() ? kPassword : options.password};
    if (options.requireAuth) args.push_back("--require-auth");
    if (!options.tlsCert.empty()) {
        args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    PythonCommand command(supportScriptPath("smtp_server.py"), args);
    const std::string log = m_dir.file("server.log");
    const int pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
        command.exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's pipe ends are closed in the parent on every path, so reading out[0] sees end of
    // file if the server exits.
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        m_error = "fork failed";
        return;
    }
    m_pid = pid;
    m_stdin = in[1];

    // The first line is "PORT <n>" once the server listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Reads until a newline arrives, polling in 200 ms steps for at most 60 s; end of file or a
    // read error stops early.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[128];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // For "PORT 2525", atoi from the sixth character gives 2525; any other first line leaves
    // m_port at 0.
    if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
    if (m_port <= 0) {
        // The server's standard error went to server.log, so its text becomes the error message.
        std::ifstream err(log);
        m_error =
            "the SMTP test server did not start: " + std::string(std::istreambuf_iterator<char>(err), {});
        stop();
    }
}

SmtpTestServer::~SmtpTestServer() {
    stop();
}

void SmtpTestServer::stop() {
    // Stdin is closed first, then SIGTERM is sent and the child reaped; both fields reset to -1,
    // so a second call does nothing.
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        waitExit(m_pid);
        m_pid = -1;
    }
}

std::vector<std::string> SmtpTestServer::received(std::size_t count, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::pair<int, std::string>> found;
    for (;;) {
        found.clear();
        std::error_code error;
        // On an unreadable folder the error code leaves this loop empty instead of throwing.
        for (const auto& entry : fs::directory_iterator(m_dir.path(), error)) {
            if (entry.path().extension() != ".eml") continue;
            // The number before .eml gives the arrival order; a stem that atoi cannot read counts
            // as 0.
            found.emplace_back(std::atoi(entry.path().stem().c_str()), entry.path().string());
        }
        // Rescans every 20 ms until count files exist or the deadline passes, so fewer paths may
        // be returned.
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    // Sorting by number puts 10.eml after 9.eml, which a plain path sort would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(path);
    return paths;
}

std::map<std::string, std::string> SmtpTestServer::envelope(const std::string& emlPath) {
    std::map<std::string, std::string> values;
    // dir/3.eml becomes dir/3.env; a missing file gives an empty map.
    std::ifstream in(fs::path(emlPath).replace_extension(".env"));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        // Values are split at the first '=' and kept as written, with no unescaping.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace kovan::test
