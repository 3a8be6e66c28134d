#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/devsim/ScriptEvent.h"
#include "tools/devsim/SimDevice.h"
#include "tools/devsim/SimOptions.h"

namespace kovan::devsim {

// The simulator: serves its devices on a Unix socket (PROTOCOL.md), runs the script, streams
// frames and writes the commands it receives to the command log.
//
// Threads: one loop thread (m_thread) owns the sockets, the devices and the log. Other threads
// only post events (post(), under m_postLock, waking the loop through m_wakeFd) and wait for
// the end (m_endLock).
class SimServer {
public:
    SimServer(SimOptions options, Script script);
    ~SimServer();

    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Loads the script's WAVE files and builds its caller-ID bursts; false with error naming
    // the script line when one cannot be made.
    static bool prepare(Script& script, std::string& error);

    // Opens the command log, listens and starts the loop thread.
    bool start(std::string& error);
    // Closes every device and the socket and joins the loop thread. Safe to call twice.
    void stop();

    // True once "end" ran (or stop() was called); the program then exits.
    bool ended() const;
    bool waitEnded(std::chrono::milliseconds timeout);

    // Applies an event at once on device (1-based), or on every device with 0.
    void post(int device, ScriptEvent event);

    const SimOptions& options() const { return m_options; }

private:
    struct Pending {
        int fd = -1;
        std::string request;
        SimDevice::Clock::time_point deadline;
    };

    void run(std::stop_token stop);
    void acceptAll(SimDevice::Clock::time_point now);
    // True when the connection is finished with (answered, handed over, or dropped).
    bool serveRequest(Pending& pending, SimDevice::Clock::time_point now);
    // Answers one request line; true when the connection became a device's stream.
    bool answer(int fd, const std::string& line, std::string_view rest, SimDevice::Clock::time_point now);
    void logCommand(double seconds, const DeviceCommand& command);
    void takePosted();
    void shutDown();
    void markEnded();

    const SimOptions m_options;
    const Script m_script;

    // Loop thread only (after start()).
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    std::vector<Pending> m_pending;
    int m_listenFd = -1;
    std::FILE* m_log = nullptr;

    int m_wakeFd = -1;  // eventfd: posts and stop wake the loop

    std::mutex m_postLock;
    std::vector<std::pair<int, ScriptEvent>> m_posted;  // guarded by m_postLock

    mutable std::mutex m_endLock;
    std::condition_variable m_endChanged;
    bool m_ended = false;  // guarded by m_endLock

    std::jthread m_thread;  // last: stops and joins before the members it uses go
};

}  // namespace kovan::devsim
