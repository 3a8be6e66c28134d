#pragma once
// The threads that move device audio should win against the rest of the service. Without the right to
// raise it a thread simply runs at the process's priority.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kovan {

// Sets the calling thread's nice value (negative: more important) and its name as `top -H` shows it (at
// most 15 characters).
inline void raiseThreadPriority(int niceValue, const char* name) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, niceValue);
    ::pthread_setname_np(::pthread_self(), name);
}

// The readers' and the channels' nice values.
inline constexpr int kReaderNice = -15;
inline constexpr int kChannelNice = -10;

}  // namespace kovan
