/*
 * Keeps one mutex-guarded deque of posted messages and one vector of timers, and hands both out
 * through waitNext, which the owning thread calls in a loop. post and setTimer change the lists
 * under the lock and signal the condition variable after releasing it, so the woken waiter already
 * sees the change. waitNext turns expired timers into WM_TIMER messages, uses m_timerNext to take
 * turns between a due timer and a queued message, and otherwise sleeps until the earliest due time
 * or a signal. stop is final: it clears both lists and wakes the waiter, and from then on post,
 * setTimer and waitNext return false.
 */
#include "common/platform/MessageQueue.h"

#include <algorithm>
#include <utility>

namespace kovan {

namespace {
// Bounds an interval so that "now + interval" can never overflow the clock (same ceiling as Windows).
constexpr std::chrono::milliseconds kMinInterval{1};
constexpr std::chrono::milliseconds kMaxInterval{0x7FFFFFFF};
}  // namespace

// A capacity of 0 is raised to 1, so a new queue always accepts at least one message.
MessageQueue::MessageQueue(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

MessageQueue::~MessageQueue() {
    // Drops queued payloads and timers the same way an explicit stop does.
    stop();
}

bool MessageQueue::post(std::uint32_t number, std::uint64_t wParam, std::uint64_t lParam, std::any payload) {
    return post(Message{number, wParam, lParam, std::move(payload)});
}

bool MessageQueue::post(Message message) {
    {
        std::lock_guard lock(m_lock);
        // Only queued messages count against the capacity, never timers; a rejected message and
        // its payload are destroyed when this function returns.
        if (m_stopped || m_messages.size() >= m_capacity) return false;
        m_messages.push_back(std::move(message));
    }
    m_wake.notify_one();
    return true;
}

bool MessageQueue::setTimer(std::uint32_t id, std::chrono::milliseconds interval, bool repeating) {
    // Clamping keeps a zero or negative interval from making a repeating timer due on every pass
    // of waitNext.
    interval = std::clamp(interval, kMinInterval, kMaxInterval);
    {
        std::lock_guard lock(m_lock);
        if (m_stopped) return false;
        const Timer timer{id, interval, repeating, Clock::now() + interval};
        // Setting an existing id replaces its interval and mode and restarts its countdown from
        // now, so each id appears at most once in the vector.
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
        if (it != m_timers.end()) {
            *it = timer;
        } else {
            m_timers.push_back(timer);
        }
    }
    m_wake.notify_one();
    return true;
}

bool MessageQueue::killTimer(std::uint32_t id) {
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
    if (it == m_timers.end()) return false;
    m_timers.erase(it);
    return true;
}

int MessageQueue::earliestTimer() const {
    int best = -1;
    for (std::size_t i = 0; i < m_timers.size(); ++i) {
        // The strict comparison keeps the earlier vector entry when two timers are due at the same
        // instant.
        if (best < 0 || m_timers[i].due < m_timers[static_cast<std::size_t>(best)].due)
            best = static_cast<int>(i);
    }
    return best;
}

bool MessageQueue::waitNext(Message& out) {
    out = Message{};  // release the previous payload before taking the lock
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_stopped) return false;
        const Clock::time_point now = Clock::now();
        const int timerIndex = earliestTimer();
        const bool timerReady = timerIndex >= 0 && m_timers[static_cast<std::size_t>(timerIndex)].due <= now;
        const bool messageReady = !m_messages.empty();

        // When both are ready, the timer goes first only if the previous handout was a message;
        // when only a timer is ready, it goes regardless.
        if (timerReady && (m_timerNext || !messageReady)) {
            Timer& timer = m_timers[static_cast<std::size_t>(timerIndex)];
            out = Message{WM_TIMER, timer.id, 0, {}};
            if (timer.repeating) {
                timer.due += timer.interval;
                // Missed ticks are skipped: with due 100 ms, interval 50 ms and now 260 ms, due
                // becomes 150, which is not after now, so it restarts at 310 and one tick is
                // delivered instead of four.
                if (timer.due <= now) timer.due = now + timer.interval;
            } else {
                m_timers.erase(m_timers.begin() + timerIndex);
            }
            m_timerNext = false;
            return true;
        }
        if (messageReady) {
            out = std::move(m_messages.front());
            m_messages.pop_front();
            m_timerNext = true;
            return true;
        }
        if (timerIndex >= 0) {
            // A copy: the vector may grow, and move its timers, while this thread sleeps.
            const Clock::time_point due = m_timers[static_cast<std::size_t>(timerIndex)].due;
            // An early wake, from a signal or a spurious one, just goes round the loop again,
            // which re-reads stop, timers and messages.
            m_wake.wait_until(lock, due);
        } else {
            m_wake.wait(lock);
        }
    }
}

void MessageQueue::stop() {
    std::deque<Message> dropped;
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        m_timers.clear();
        // Swapping moves the messages into a local deque that is destroyed when the function
        // returns.
        dropped.swap(m_messages);
    }
    m_wake.notify_all();
    // Payloads are released here, outside the lock: their destructors may post elsewhere.
}

bool MessageQueue::stopped() const {
    std::lock_guard lock(m_lock);
    return m_stopped;
}

std::size_t MessageQueue::pending() const {
    std::lock_guard lock(m_lock);
    return m_messages.size();
}

}  // namespace kovan
