#pragma once
// A full disk without a disk: the file-size limit (RLIMIT_FSIZE) makes every write that would take a file
// past it fail with EFBIG, as ENOSPC does on a full disk, and needs no privileges. SIGXFSZ is ignored so
// that the write fails instead of killing the process; a spawned program inherits both.
//
// Threads: the limit is the whole process's; the tests that use it run alone in their process.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

namespace kovan::test {

class FileSizeLimit {
public:
    // Sets the soft limit of this process to `bytes` (the hard limit stays).
    explicit FileSizeLimit(std::uint64_t bytes);
    // Back to the limit found at construction.
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }
    // A new soft limit for this process; RLIM_INFINITY lifts it.
    bool set(rlim_t bytes);
    // The soft limit of another process of the same user (prlimit); RLIM_INFINITY lifts it.
    static bool setFor(pid_t pid, rlim_t bytes);

private:
    rlimit m_saved{};
    bool m_active = false;
};

}  // namespace kovan::test
