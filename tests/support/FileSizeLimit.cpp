/*
 * Lowers and later restores the RLIMIT_FSIZE soft limit of this process, or of another one through
 * prlimit. A requested soft limit above a finite hard limit, or infinity, is capped to the hard
 * limit so the call is not refused.
 */
#include "support/FileSizeLimit.h"

#include <signal.h>

namespace kovan::test {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    // If the current limit cannot be read, m_active stays false and the destructor restores
    // nothing.
    if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0) return;
    m_active = set(static_cast<rlim_t>(bytes));
}

FileSizeLimit::~FileSizeLimit() {
    if (m_active) ::setrlimit(RLIMIT_FSIZE, &m_saved);
}

bool FileSizeLimit::set(rlim_t bytes) {
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    if (m_saved.rlim_max != RLIM_INFINITY && (bytes == RLIM_INFINITY || bytes > m_saved.rlim_max))
        limit.rlim_cur = m_saved.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool FileSizeLimit::setFor(pid_t pid, rlim_t bytes) {
    rlimit current{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &current) != 0) return false;
    rlimit limit = current;
    limit.rlim_cur = bytes;
    if (current.rlim_max != RLIM_INFINITY && (bytes == RLIM_INFINITY || bytes > current.rlim_max))
        limit.rlim_cur = current.rlim_max;
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

}  // namespace kovan::test
