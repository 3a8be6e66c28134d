#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test: spawned with its arguments (output to a file when given), asked to end
// with SIGTERM and killed when it does not end in time. The destructor makes sure it is gone.
namespace kovan::test {

class ChildProcess {
public:
    // args[0] is the program's path. Standard output and error go to outputFile (appended) when it is set.
    explicit ChildProcess(std::vector<std::string> args, const std::string& outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // The process id while it runs (for prlimit and the like), -1 otherwise.
    pid_t pid() const { return m_pid; }
    bool running();
    // SIGTERM, then waits up to `grace`, then SIGKILL. Returns the exit status as waitpid gives it, or -1.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(20));

    // The folder of the running test program (where the build puts the test executables).
    static std::string testProgramFolder();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace kovan::test
