/*
 * Runs a pool of worker threads that take channels off a shared queue and call processBlocks()
 * with the lock released. m_states tracks each queued or running channel, so schedule() never
 * queues one twice, and a call during processing only sets again, which the worker turns into a
 * re-queue at the back. forget() waits on m_done until no worker holds the channel.
 */
#include "service/channel/TBlockWorkers.h"

#include <algorithm>

#include "common/platform/ThreadPriority.h"

namespace kovan {

using Clock = std::chrono::steady_clock;

TBlockWorkers::TBlockWorkers(int workers) {
    // At least one worker; max() in m_busySince marks a worker idle, so it never counts as
    // stalled.
    const auto n = static_cast<std::size_t>(std::max(1, workers));
    m_busySince.assign(n, Clock::time_point::max());
    m_threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        m_threads.emplace_back([this, i](std::stop_token stop) {
            raiseThreadPriority(kChannelNice, "kovan-blocks");
            std::unique_lock g(m_lock);
            while (!stop.stop_requested()) {
                ++m_idle;
                // The stop_token overload also returns once a stop is requested, so the destructor
                // ends this wait even with the queue empty.
                m_wake.wait(g, stop, [this] { return !m_queue.empty(); });
                --m_idle;
                if (stop.stop_requested()) break;
                IBlockWork* work = m_queue.front();
                m_queue.pop_front();
                State& state = m_states[work];
                state.queued = false;
                state.running = true;
                m_busySince[i] = Clock::now();
                // Unlocked while processing so schedule() and forget() can run meanwhile.
                g.unlock();
                work->processBlocks();
                g.lock();
                m_busySince[i] = Clock::time_point::max();
                const auto it = m_states.find(work);
                if (it->second.again) {
                    it->second = State{true, false, false};
                    m_queue.push_back(work);
                } else {
                    m_states.erase(it);
                }
                // Wakes any forget() waiting for a channel to leave a worker's hands.
                m_done.notify_all();
            }
        });
    }
}

TBlockWorkers::~TBlockWorkers() {
    for (auto& t : m_threads) t.request_stop();
    m_wake.notify_all();
    m_threads.clear();  // joins
}

void TBlockWorkers::schedule(IBlockWork* work, bool urgent) {
    std::lock_guard g(m_lock);
    State& state = m_states[work];
    if (state.running) {
        state.again = true;
    } else if (!state.queued) {
        state.queued = true;
        if (urgent)
            m_queue.push_front(work);
        else
            m_queue.push_back(work);
    }
}

void TBlockWorkers::wakeForRound() {
    int wakes = 0;
    {
        std::lock_guard g(m_lock);
        if (m_queue.empty() || m_idle == 0) return;
        const Clock::time_point stalledBefore = Clock::now() - kStallTime;
        // Example: 3 idle workers, 5 queued channels, one worker busy for 80 ms: wakes = 1 + 1 =
        // 2.
        wakes = 1 + static_cast<int>(std::count_if(m_busySince.begin(), m_busySince.end(),
                                                   [&](Clock::time_point t) { return t < stalledBefore; }));
        wakes = std::min({wakes, m_idle, static_cast<int>(m_queue.size())});
    }
    for (int i = 0; i < wakes; ++i) m_wake.notify_one();
}

void TBlockWorkers::forget(IBlockWork* work) {
    std::unique_lock g(m_lock);
    for (;;) {
        const auto it = m_states.find(work);
        if (it == m_states.end()) return;
        if (!it->second.running) {
            std::erase(m_queue, work);
            m_states.erase(it);
            return;
        }
        // Without again the worker erases the state when done, so the next pass finds nothing and
        // returns.
        it->second.again = false;
        ++m_forgetting;
        m_done.wait(g);
        --m_forgetting;
    }
}

std::size_t TBlockWorkers::pending() const {
    std::lock_guard g(m_lock);
    return m_states.size();
}

int TBlockWorkers::forgetting() const {
    std::lock_guard g(m_lock);
    return m_forgetting;
}

}  // namespace kovan
