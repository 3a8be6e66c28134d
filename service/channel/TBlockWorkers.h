#pragma once
// A few threads that process the blocks the device readers hand over, for channels that have no thread of
// their own. A reader that serves many devices would otherwise wake one thread per channel and batch; here
// it schedules every channel with blocks waiting and wakes one worker for the whole round. A channel is
// processed by one worker at a time, in the order its blocks came; one scheduled again while a worker
// processes it is taken again after that.
//
// A channel's work may stall (a full disk, a busy database, a slow file close): the next round then wakes
// another worker for the channels waiting, so one slow channel holds up no other for longer than a round.
// The channels' rings keep 7 s of blocks meanwhile.
//
// Threads: schedule(), wakeForRound() and forget() from any thread (the readers, a device's ending);
// process() runs on the workers. m_lock guards the queue and the states.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kovan {

class IBlockWork {
public:
    virtual ~IBlockWork() = default;
    // Processes every block waiting. Worker thread; never throws.
    virtual void processBlocks() = 0;
};

class TBlockWorkers {
public:
    static constexpr int kDefaultWorkers = 4;
    // A worker busy with one channel for longer than this counts as stalled.
    static constexpr auto kStallTime = std::chrono::milliseconds(50);

    explicit TBlockWorkers(int workers = kDefaultWorkers);
    // Stops the workers once they finish the channel in hand; what is still queued is dropped.
    ~TBlockWorkers();
    TBlockWorkers(const TBlockWorkers&) = delete;
    TBlockWorkers& operator=(const TBlockWorkers&) = delete;

    // Queues the channel unless it is queued already; an urgent one (someone listens to it live) goes
    // before the others. No worker is woken yet.
    void schedule(IBlockWork* work, bool urgent = false);
    // Wakes a worker for what was scheduled, and one more for each worker stalled on a channel.
    void wakeForRound();
    // The channel is never processed again once this returns: it is taken off the queue, and a worker
    // processing it is waited for. Before a channel is deleted.
    void forget(IBlockWork* work);

    // How many channels are queued or in a worker's hands, and how many forget() calls wait (tests).
    std::size_t pending() const;
    int forgetting() const;

private:
    struct State {
        bool queued = false;
        bool running = false;
        bool again = false;  // scheduled while running: queued again when the worker is done
    };

    void run(std::stop_token stop);

    mutable std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::condition_variable m_done;
    std::deque<IBlockWork*> m_queue;                  // guarded by m_lock
    std::unordered_map<IBlockWork*, State> m_states;  // guarded by m_lock: queued or running channels only
    // guarded by m_lock: when each busy worker took its channel
    std::vector<std::chrono::steady_clock::time_point> m_busySince;
    int m_idle = 0;                                   // guarded by m_lock: workers waiting for work
    int m_forgetting = 0;                             // guarded by m_lock: forget() calls waiting
    std::vector<std::jthread> m_threads;              // last: start once everything they use exists
};

}  // namespace kovan
