// The block workers: a channel is never processed by two workers at once, one scheduled while it is being
// processed is processed again, forget() waits for the worker in hand and keeps the channel from coming
// back, and a worker stalled on one channel does not hold up the others.

#include "service/channel/TBlockWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Polling.h"

namespace kovan {
namespace {

using test::waitFor;

// Counts its turns and how many workers had it at once; may be held inside a turn until let go.
class Work : public IBlockWork {
public:
    void processBlocks() override {
        const int inside = ++m_inside;
        int seen = m_mostInside.load();
        while (inside > seen && !m_mostInside.compare_exchange_weak(seen, inside)) {
        }
        {
            std::unique_lock g(m_lock);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(g, [this] { return !m_hold; });
        }
        std::this_thread::yield();
        --m_inside;
        ++m_turns;
    }
    void hold() {
        std::lock_guard g(m_lock);
        m_hold = true;
    }
    void letGo() {
        std::lock_guard g(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }
    int entered() {
        std::lock_guard g(m_lock);
        return m_entered;
    }
    int turns() const { return m_turns.load(); }
    int mostInside() const { return m_mostInside.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    int m_entered = 0;
    std::atomic<int> m_inside{0};
    std::atomic<int> m_mostInside{0};
    std::atomic<int> m_turns{0};
};

TEST(BlockWorkers, AChannelHasOneWorkerAtATimeAndIsTakenAgainWhenScheduledMeanwhile) {
    TBlockWorkers workers(4);
    Work work;
    for (int i = 0; i < 2000; ++i) {
        workers.schedule(&work);
        workers.wakeForRound();
    }
    ASSERT_TRUE(waitFor([&] { return workers.pending() == 0; }));
    EXPECT_EQ(work.mostInside(), 1);
    EXPECT_GE(work.turns(), 1);

    // Scheduled while a worker has it: one more turn after the one in hand, not two at once.
    work.hold();
    const int before = work.turns();
    const int entered = work.entered();
    workers.schedule(&work);
    workers.wakeForRound();
    ASSERT_TRUE(waitFor([&] { return work.entered() == entered + 1; }));
    workers.schedule(&work);
    workers.schedule(&work);
    workers.wakeForRound();
    work.letGo();
    ASSERT_TRUE(waitFor([&] { return workers.pending() == 0; }));
    EXPECT_EQ(work.turns(), before + 2);
    EXPECT_EQ(work.mostInside(), 1);
}

TEST(BlockWorkers, ForgetWaitsForTheWorkerInHandAndTheChannelDoesNotComeBack) {
    TBlockWorkers workers(2);
    Work work;
    work.hold();
    workers.schedule(&work);
    workers.wakeForRound();
    ASSERT_TRUE(waitFor([&] { return work.entered() == 1; }));
    workers.schedule(&work);  // would be taken again after this turn

    std::atomic<bool> forgotten{false};
    std::thread forgetter([&] {
        workers.forget(&work);
        forgotten = true;
    });
    // Still in the worker's hands: forget() waits.
    ASSERT_TRUE(waitFor([&] { return workers.forgetting() == 1; }));
    EXPECT_FALSE(forgotten.load());
    EXPECT_EQ(workers.pending(), 1u);
    work.letGo();
    forgetter.join();
    EXPECT_TRUE(forgotten.load());
    EXPECT_EQ(workers.pending(), 0u);
    EXPECT_EQ(work.turns(), 1);

    // A queued channel is simply taken off the queue.
    Work queued;
    Work blocker;
    TBlockWorkers one(1);
    blocker.hold();
    one.schedule(&blocker);
    one.wakeForRound();
    ASSERT_TRUE(waitFor([&] { return blocker.entered() == 1; }));
    one.schedule(&queued);
    one.forget(&queued);
    blocker.letGo();
    ASSERT_TRUE(waitFor([&] { return one.pending() == 0; }));
    EXPECT_EQ(queued.turns(), 0);
}

TEST(BlockWorkers, AChannelSomeoneListensToGoesBeforeTheOthers) {
    // One worker, held on a first channel while three more are scheduled, the last one urgent.
    struct Ordered : IBlockWork {
        std::mutex& lock;
        std::vector<int>& order;
        int name;
        Ordered(std::mutex& l, std::vector<int>& o, int n) : lock(l), order(o), name(n) {}
        void processBlocks() override {
            std::lock_guard g(lock);
            order.push_back(name);
        }
    };
    std::mutex lock;
    std::vector<int> order;
    Ordered a(lock, order, 1), b(lock, order, 2), live(lock, order, 3);
    TBlockWorkers one(1);
    Work blocker;
    blocker.hold();
    one.schedule(&blocker);
    one.wakeForRound();
    ASSERT_TRUE(waitFor([&] { return blocker.entered() == 1; }));
    one.schedule(&a);
    one.schedule(&b);
    one.schedule(&live, true);
    blocker.letGo();
    one.wakeForRound();
    ASSERT_TRUE(waitFor([&] { return one.pending() == 0; }));
    std::lock_guard g(lock);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST(BlockWorkers, AStalledChannelDoesNotHoldUpTheOthers) {
    TBlockWorkers workers(2);
    Work slow;
    Work other;
    slow.hold();
    workers.schedule(&slow);
    workers.wakeForRound();
    ASSERT_TRUE(waitFor([&] { return slow.entered() == 1; }));
    workers.schedule(&other);
    // Each round wakes a worker for the waiting channel once the first one counts as stalled.
    EXPECT_TRUE(waitFor([&] {
        workers.wakeForRound();
        return other.turns() == 1;
    }));
    EXPECT_EQ(slow.turns(), 0);
    slow.letGo();
    EXPECT_TRUE(waitFor([&] { return slow.turns() == 1; }));
}

}  // namespace
}  // namespace kovan
