#pragma once
// An event that wakes one waiter and resets itself, like the platform events the device readers and the
// audio rings wait on. A set() before the wait is not lost: the next wait returns at once.
//
// Threads: set() from any thread; wait calls from any thread (one waiter at a time in practice).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kovan {

class AutoResetEvent {
public:
    void set() {
        {
            std::lock_guard g(m_lock);
            m_signalled = true;
        }
        m_changed.notify_one();
    }

    void reset() {
        std::lock_guard g(m_lock);
        m_signalled = false;
    }

    // True when the event was set (and is now reset again), false after the time-out.
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock g(m_lock);
        if (!m_changed.wait_for(g, timeout, [this] { return m_signalled; })) return false;
        m_signalled = false;
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled = false;  // guarded by m_lock
};

}  // namespace kovan
