/*
 * Starts a test's helper program with posix_spawn and tracks it by pid, optionally sending its
 * standard output and error to an appended file, with standard input read from /dev/null.
 * running() reaps the child without blocking and keeps its waitpid status. stop() and the
 * destructor build on running(): they send SIGTERM, poll every 20 ms until the grace time ends,
 * then send SIGKILL.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

extern char** environ;

namespace kovan::test {

ChildProcess::ChildProcess(std::vector<std::string> args, const std::string& outputFile) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // This comes after the open, so standard error shares the file just opened on standard
        // output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // When the spawn fails, m_pid stays -1, so started() is false and running() and stop() do
    // nothing.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    stop(std::chrono::seconds(5));
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // Reaping here clears m_pid, so a later stop() returns the saved status and sends no signal to
    // that pid.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        m_pid = -1;
        return false;
    }
    return true;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return m_status;
    ::kill(m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        if (!running()) return m_status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_status = -1;
    return m_status;
}

std::string ChildProcess::testProgramFolder() {
    std::error_code ec;
    // With the error_code overload, an unreadable link yields an empty path and so an empty
    // string, not an exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace kovan::test
