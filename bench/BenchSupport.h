/*
 * Gives each benchmark a temporary home, a kovansvc child from the build, /proc readings of that
 * child and a connected protocol client. A Service writes Kovan.INI into the ScratchHome with a
 * port from freePort, then starts kovansvc as a Process whose output goes to svc.out there. The
 * Service holds only a reference to the home, so the ScratchHome must outlive it. A Client keeps
 * every arriving packet in a locked deque that waitFor searches and removes from, so each kept
 * packet is taken once.
 */
#pragma once
// What the process-level benchmarks share: a scratch home, the service started as a child process, its
// CPU time and memory read from /proc, a free TCP port and a protocol client that keeps what arrives.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/TAbstractUser.h"

// Passed to posix_spawn so the child gets this program's own environment.
extern char** environ;

namespace kovan::bench {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes v by value, so the caller's vector stays unsorted; the index is rounded to the nearest
// rank, e.g. 5 values at p=90 give 0.9*4+0.5=4.1, index 4 (the largest), and p=50 gives 2.5, index
// 2 (the median); empty input gives 0.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}

// Waits for a condition, polling; false when the limit passed first.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return pred();
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folder of this program: the build's bench/ folder; the programs are beside it.
inline fs::path buildFolder() {
    // The first parent_path drops the program's name, the second the folder that holds it.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

class ScratchHome {
public:
    ScratchHome() {
        std::string pattern = (fs::temp_directory_path() / "kovan-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer itself, hence data(); on failure the path
        // stays empty and the destructor removes nothing.
        m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchHome() {
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The port field is left zero, so the kernel picks an unused loopback port and getsockname reads
// it back; the socket is closed before returning, so the port is known to be unused only at that
// moment.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

class Process {
public:
    // Standard input comes from /dev/null, standard output is appended to output and standard
    // error is duplicated onto it, so both streams share one file; argv[0] must be a path because
    // posix_spawn does no PATH search.
    Process(std::vector<std::string> args, const std::string& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { stop(); }
    pid_t pid() const { return m_pid; }
    // SIGTERM followed by a blocking waitpid, so stop returns only once the child has exited and
    // been reaped; resetting m_pid makes the destructor's second call do nothing.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // User and system CPU seconds so far, to the nanosecond (the process's CPU clock, which counts its
    // ended threads too); from /proc in clock ticks where that clock cannot be read.
    double cpuSeconds() const {
        clockid_t clock{};
        timespec t{};
        if (m_pid > 0 && ::clock_getcpuclockid(m_pid, &clock) == 0 && ::clock_gettime(clock, &t) == 0)
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        const std::string stat = readText("/proc/" + std::to_string(m_pid) + "/stat");
        // The command name in parentheses may hold spaces or ')', so the last ')' marks where the
        // numbered fields begin; the text two characters later starts at field 3.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // Fields are counted from 3, so field 14 is utime and field 15 stime, both in clock ticks,
        // which sysconf(_SC_CLK_TCK) converts to seconds.
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // Resident memory in MiB.
    double rssMiB() const {
        std::istringstream in(readText("/proc/" + std::to_string(m_pid) + "/status"));
        std::string line;
        while (std::getline(in, line)) {
            // VmRSS is given in kB; stod skips the leading blanks and stops at " kB", so "VmRSS:
            // 20480 kB" gives 20.0.
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        }
        return 0;
    }
    int threads() const {
        std::istringstream in(readText("/proc/" + std::to_string(m_pid) + "/status"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        }
        return 0;
    }

private:
    pid_t m_pid = -1;
};

// The service in a scratch home: Kovan.INI written with the given extra lines, started in the foreground.
class Service {
public:
    Service(const ScratchHome& home, const std::string& extraIni) : m_home(home), m_port(freePort()) {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // process starts; extraIni follows ListenPort, so its lines fall under [General] unless
        // they open their own section.
        std::ofstream(home.file("Kovan.INI")) << "[General]\nLogLevel=0\nListenPort=" << m_port << "\n"
                                              << extraIni;
        const std::string program = (buildFolder() / "service" / "kovansvc").string();
        m_process = std::make_unique<Process>(
            std::vector<std::string>{program, "-S", "--home", home.path()}, home.file("svc.out"));
    }
    int port() const { return m_port; }
    Process& process() { return *m_process; }
    std::string log() const { return readText(m_home.file("Data/Kovan.LOG")); }
    std::size_t count(const std::string& text) const {
        const std::string l = log();
        std::size_t n = 0;
        // The search restarts one character after each match, so overlapping matches count: "aa"
        // in "aaa" gives 2.
        for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }

private:
    const ScratchHome& m_home;
    int m_port;
    std::unique_ptr<Process> m_process;
};

// A protocol client on the same connection class as the desktop client; every packet is kept, stamped
// with its arrival, and may be watched as it comes.
class Client : public TAbstractUser {
public:
    struct Arrival {
        Packet packet;
        Clock::time_point at;
    };

    static int connectTo(int port) {
        // SOCK_CLOEXEC keeps the descriptor out of any child this benchmark spawns later.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // m_ok is false when the connection failed (start is not tried) or when start returned false.
    explicit Client(int port) : TAbstractUser(connectTo(port), nullptr) { m_ok = socketFd() >= 0 && start(); }
    ~Client() override { close(); }
    bool ok() const { return m_ok; }

    // Called on the connection thread for every packet, as it arrives.
    std::function<void(const Packet&, Clock::time_point)> watch;

    // The predicate runs under m_lock, at first and after each notify; it scans oldest first,
    // copies the first packet of type R that match accepts (an empty match accepts any) and erases
    // it. Packets of other types stay kept until clear(). An empty result means the limit passed.
    template <class R>
    std::optional<R> waitFor(const std::function<bool(const R&)>& match,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock g(m_lock);
        std::optional<R> out;
        m_arrived.wait_for(g, limit, [&] {
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                const R* r = it->packet.template as<R>();
                if (r && (!match || match(*r))) {
                    out = *r;
                    m_kept.erase(it);
                    return true;
                }
            }
            return false;
        });
        return out;
    }
    std::optional<rRspCommonMsg> request(std::uint16_t code, const std::string& p1 = {},
                                         const std::string& p2 = {}) {
        rCmdCommonMsg m;
        m.code = code;
        m.param1 = p1;
        m.param2 = p2;
        send(m);
        // The reply is matched by code alone, among all kept packets, including any that arrived
        // before this request was sent.
        return waitFor<rRspCommonMsg>([code](const rRspCommonMsg& r) { return r.code == code; });
    }
    bool login() {
        rCmdLogin l;
        l.userName = "admin";
        send(l);
        // Any rRspLogin counts as the reply; only result 1 is taken as success.
        const auto reply = waitFor<rRspLogin>(nullptr);
        return reply && reply->result == 1;
    }
    void clear() {
        std::lock_guard g(m_lock);
        m_kept.clear();
    }

protected:
    void handlePacket(const Packet& packet) override {
        // One timestamp serves both watch and the kept entry; watch runs before the lock, so it
        // sees audio packets that are dropped below and never holds up waitFor.
        const auto now = Clock::now();
        if (watch) watch(packet, now);
        std::lock_guard g(m_lock);
        if (packet.as<rRspAudio>() && dropAudio) return;
        m_kept.push_back({packet, now});
        m_arrived.notify_all();
    }

public:
    // Read on the connection thread; while true, rRspAudio packets are neither kept nor signalled.
    bool dropAudio = true;

private:
    bool m_ok = false;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Arrival> m_kept;
};

}  // namespace kovan::bench
