#pragma once
// The program entry's hosts. The mode comes from the command line and from how the process was started:
// -S or /S (any case) runs in the foreground; -INSTALL / -UNINSTALL write or remove the systemd unit and
// end; otherwise a process started by systemd runs in service mode, any other in the foreground.
//
// Both hosts keep one TMainThread alive and rebuild it when it ends with the restart value. In the
// foreground SIGHUP restarts and SIGINT/SIGTERM end; on a terminal the keys l (log path), r (restart) and
// q (quit) do the same. In service mode SIGTERM is the service stop (CleanShutDown = 1 first).
//
// Threads: everything here runs on the process's first thread; termination of a main thread is signalled
// to it through an eventfd.

#include <memory>
#include <string>
#include <vector>

#include "common/platform/ProgramPaths.h"
#include "service/host/ServiceSeams.h"

namespace kovan {

class TMainThread;

enum class HostMode { Foreground, Service, Install, Uninstall };

// args excludes the program name and any --home option.
HostMode chooseHostMode(const std::vector<std::string>& args, bool startedBySystemd);

class TServiceHost {
public:
    TServiceHost(ProgramPaths paths, TServiceParts parts, HostMode mode);
    ~TServiceHost();

    // Blocks SIGINT, SIGTERM and SIGHUP for every thread created afterwards and ignores SIGXFSZ; call
    // first thing in main.
    static void blockSignals();

    // Runs until the end; returns the process exit code.
    int run();

private:
    bool startMainThread();
    void reportStartFailure(const std::string& text);
    void stopMainThread();
    void onMainThreadEnded();
    void handleKey(char key);

    ProgramPaths m_paths;
    TServiceParts m_parts;
    HostMode m_mode;
    std::unique_ptr<TMainThread> m_main;
    int m_endedFd = -1;  // eventfd: a main thread finished
    bool m_quit = false;
};

}  // namespace kovan
