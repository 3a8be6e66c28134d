/*
 * Checks WorkerThread's message loop: per-sender order, timers, stopping in every way it can end,
 * running on the caller's thread, exception reports and payload release. Most tests use
 * RecordingWorker, whose handleMessage records each message and its thread under a mutex before
 * calling an optional hook; the rest hand WorkerThread a handler directly. Because the loop runs
 * elsewhere, tests poll with waitFor until the records show what they expect, and only then
 * inspect them.
 */
#include "common/platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kovan;
using namespace std::chrono_literals;

namespace {

// Polls instead of sleeping a fixed time: the machine may be slow and busy.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested before the deadline, so one that turns true on the last poll
        // still counts; each 1 ms sleep keeps the poll from spinning a core.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records what its loop sees; the records are read by the test under m_lock.
class RecordingWorker : public WorkerThread {
public:
    // Stopping here, before this class's members are destroyed, ends the loop while m_lock, m_seen
    // and onMessage still exist, so no late message reaches a half-destroyed object.
    ~RecordingWorker() override { stop(); }

    std::vector<Message> seen() const {
        std::lock_guard lock(m_lock);
        return m_seen;
    }
    // Timer ticks arrive as WM_TIMER with the timer's id in wParam, so count(WM_TIMER, 7) counts
    // ticks of timer 7.
    std::size_t count(std::uint32_t number, std::uint64_t wParam) const {
        std::lock_guard lock(m_lock);
        std::size_t n = 0;
        for (const Message& m : m_seen) n += (m.number == number && m.wParam == wParam) ? 1 : 0;
        return n;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(m_lock);
        return m_threads;
    }
    // The hook runs on the loop thread after the message is recorded, so a count taken inside it
    // already includes the message being handled.
    std::function<void(const Message&)> onMessage;  // set before start
    std::atomic<int> exceptions{0};

protected:
    // The lock is released before the hook runs, so a hook that calls count or seen does not lock
    // this non-recursive mutex twice.
    void handleMessage(const Message& message) override {
        {
            std::lock_guard lock(m_lock);
            m_seen.push_back(message);
            m_threads.push_back(std::this_thread::get_id());
        }
        if (onMessage) onMessage(message);
    }
    void handleException(std::exception_ptr) override { ++exceptions; }

private:
    mutable std::mutex m_lock;
    std::vector<Message> m_seen;             // guarded by m_lock
    std::vector<std::thread::id> m_threads;  // guarded by m_lock
};

}  // namespace

// Four threads post 2,000 messages each, wParam naming the sender and lParam counting up from 0;
// senders may interleave, but each sender's own order must hold.
TEST(WorkerThread, MessagesFromSeveralThreadsKeepEachSendersOrder) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 2000;
    RecordingWorker worker;
    ASSERT_TRUE(worker.start());

    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&worker, s] {
            for (int i = 0; i < kPerSender; ++i) {
                while (!worker.post(1000, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(i))) {
                    std::this_thread::yield();  // queue full for a moment
                }
            }
        });
    }
    senders.clear();  // joins
    ASSERT_TRUE(waitFor([&] { return worker.seen().size() == kSenders * kPerSender; }));

    // next holds the lParam each sender should show next; operator[] starts an unseen sender at 0,
    // so its first message must carry 0.
    std::map<std::uint64_t, std::uint64_t> next;
    for (const Message& m : worker.seen()) {
        ASSERT_EQ(m.number, 1000u);
        EXPECT_EQ(m.lParam, next[m.wParam]) << "sender " << m.wParam;
        next[m.wParam] = m.lParam + 1;
    }
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[static_cast<std::uint64_t>(s)], kPerSender);
}

TEST(WorkerThread, TimersFireOnTheWorkerAndRepeatOrNot) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.post(1));
    ASSERT_TRUE(waitFor([&] { return worker.count(1, 0) == 1; }));
    const std::thread::id loopThread = worker.threads().front();
    EXPECT_NE(loopThread, std::this_thread::get_id());

    // The third argument chooses repeating; timer 8 is one-shot and must fire exactly once.
    ASSERT_TRUE(worker.setTimer(7, 5ms, true));
    ASSERT_TRUE(worker.setTimer(8, 5ms, false));
    ASSERT_TRUE(waitFor([&] { return worker.count(WM_TIMER, 8) == 1; }));
    // Many intervals of the one-shot timer pass while the repeating one goes on ticking.
    const std::size_t before = worker.count(WM_TIMER, 7);
    ASSERT_TRUE(waitFor([&] { return worker.count(WM_TIMER, 7) >= before + 10; }));
    EXPECT_EQ(worker.count(WM_TIMER, 8), 1u);

    for (std::thread::id id : worker.threads()) EXPECT_EQ(id, loopThread);
}

TEST(WorkerThread, KillTimerFromItsOwnTickEndsIt) {
    RecordingWorker worker;
    // The hook kills timer 3 during its third tick; since the tick is recorded before the hook
    // runs, count is already 3 at that point.
    worker.onMessage = [&worker](const Message& m) {
        if (m.number == WM_TIMER && m.wParam == 3 && worker.count(WM_TIMER, 3) == 3) worker.killTimer(3);
    };
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.setTimer(3, 2ms));
    ASSERT_TRUE(worker.setTimer(4, 2ms));  // the clock that shows time went on
    ASSERT_TRUE(waitFor([&] { return worker.count(WM_TIMER, 3) == 3; }));
    const std::size_t before = worker.count(WM_TIMER, 4);
    ASSERT_TRUE(waitFor([&] { return worker.count(WM_TIMER, 4) >= before + 10; }));
    EXPECT_EQ(worker.count(WM_TIMER, 3), 3u);
}

TEST(WorkerThread, FloodOfMessagesDoesNotStarveTimers) {
    std::atomic<int> ticks{0};
    // The handler needs the worker in order to re-post, but the worker is built from the handler,
    // so a pointer is filled in afterwards, before start.
    WorkerThread* self = nullptr;
    // Every message posts the next one, so the queue is never empty until the timer has ticked.
    WorkerThread worker([&](const Message& m) {
        if (m.number == WM_TIMER) ++ticks;
        if (m.number == 500 && ticks < 3) self->post(500);
    });
    self = &worker;
    ASSERT_TRUE(worker.post(500));
    ASSERT_TRUE(worker.setTimer(1, 5ms));
    ASSERT_TRUE(worker.start());
    // Passes only if the loop serves a due timer while messages are still queued, since message
    // 500 keeps re-posting itself until three ticks have come.
    EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
    worker.stop();
}

TEST(WorkerThread, StopJoinsTheRunningHandlerAndLaterPostsFail) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    WorkerThread worker([&](const Message&) {
        entered = true;
        std::this_thread::sleep_for(50ms);  // widens the window in which a non-joining stop would return
        finished = true;
    });
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.post(1));
    ASSERT_TRUE(worker.post(2));  // dropped by stop
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));

    // stop must return only after the running handler has finished and must drop the second
    // message; afterwards the worker can no longer post, set timers or start again.
    worker.stop();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(worker.stopped());
    EXPECT_FALSE(worker.post(3));
    EXPECT_FALSE(worker.setTimer(1, 10ms));
    worker.stop();  // idempotent
    EXPECT_FALSE(worker.start());
}

TEST(WorkerThread, RunOnCallersThreadEndsAtStopThreadMessage) {
    RecordingWorker worker;
    // Messages posted before run are queued; neither WM_STOP_THREAD nor the message after it may
    // reach the handler, as only three records show.
    for (std::uint32_t n : {11u, 12u, 13u, WM_STOP_THREAD, 14u}) ASSERT_TRUE(worker.post(n));

    ASSERT_TRUE(worker.run());  // returns once WM_STOP_THREAD is reached

    const auto seen = worker.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].number, 11u);
    EXPECT_EQ(seen[1].number, 12u);
    EXPECT_EQ(seen[2].number, 13u);
    for (std::thread::id id : worker.threads()) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(worker.post(15));
    EXPECT_FALSE(worker.run());
}

TEST(WorkerThread, StopFromAnotherThreadEndsLoopRunOnCallersThread) {
    RecordingWorker worker;
    // run blocks this thread, so another thread posts, waits until the message is handled and then
    // stops the worker; the jthread is joined at scope end.
    std::jthread stopper([&worker] {
        worker.post(1);
        waitFor([&] { return worker.count(1, 0) == 1; });
        worker.stop();
    });
    EXPECT_TRUE(worker.run());
    EXPECT_EQ(worker.count(1, 0), 1u);
    EXPECT_FALSE(worker.post(2));
}

TEST(WorkerThread, SelfPostedStopThreadEndsOwnThreadAndOwnerJoins) {
    RecordingWorker worker;
    worker.onMessage = [&worker](const Message& m) {
        if (m.number == 2) worker.post(WM_STOP_THREAD);
    };
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.post(2));
    worker.join();  // returns only because the loop ended by itself
    EXPECT_TRUE(worker.stopped());
    EXPECT_EQ(worker.count(2, 0), 1u);
}

TEST(WorkerThread, StopCalledInsideHandlerDoesNotDeadlock) {
    RecordingWorker worker;
    worker.onMessage = [&worker](const Message& m) {
        // stop runs on the loop thread here and so cannot wait for that thread to end; the test
        // needs only stopped() to turn true and a later stop from the owner to return.
        if (m.number == 5) worker.stop();
    };
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.post(5));
    ASSERT_TRUE(waitFor([&] { return worker.stopped(); }));
    worker.stop();
    EXPECT_EQ(worker.count(5, 0), 1u);
}

TEST(WorkerThread, ExceptionInHandlerIsReportedAndLoopGoesOn) {
    RecordingWorker worker;
    worker.onMessage = [](const Message& m) {
        if (m.number == 1) throw std::runtime_error("handler failed");
    };
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.post(1));
    ASSERT_TRUE(worker.post(2));
    ASSERT_TRUE(waitFor([&] { return worker.count(2, 0) == 1; }));
    EXPECT_EQ(worker.exceptions.load(), 1);
}

TEST(WorkerThread, PayloadReachesHandlerAndIsReleasedAfterIt) {
    auto object = std::make_shared<std::string>("record 42");
    std::weak_ptr<std::string> watch = object;
    std::string received;
    std::atomic<bool> done{false};
    WorkerThread worker([&](const Message& m) {
        if (m.number == kMsgNewRecord) {
            received = *std::any_cast<std::shared_ptr<std::string>>(m.payload);
            done = true;
        }
    });
    // After the move, the queued message holds the only reference, so watch expires only once the
    // loop has destroyed that message.
    ASSERT_TRUE(worker.post(kMsgNewRecord, 0, 42, std::move(object)));
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // The loop lets go of a message before it waits for the next one.
    ASSERT_TRUE(waitFor([&] { return watch.expired(); }));
    worker.stop();
    // received is written on the loop thread and read only after the atomic done is true and the
    // worker has stopped.
    EXPECT_EQ(received, "record 42");
}
