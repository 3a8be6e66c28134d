/*
 * Tests a bounded message queue with timers, driven from one or two threads. post enqueues a
 * numbered message with two parameters and an optional payload, waitNext blocks until a message or
 * a due timer tick is available, and stop ends both. The tests pin down refusal when full, posting
 * order, exact transport of parameters and payload, payload release on stop or refusal, timer
 * ticks and their removal, and the wake-up of a blocked waiter.
 */
#include "common/platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace kovan;
using namespace std::chrono_literals;

TEST(MessageQueue, FullQueueRefusesPostsUntilDrained) {
    // With capacity 3 the fourth post is refused and not counted; taking out message 1 frees the
    // slot that lets 5 in, and also shows messages leave in posting order.
    MessageQueue queue(3);
    for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(queue.post(n));
    EXPECT_FALSE(queue.post(4));
    EXPECT_EQ(queue.pending(), 3u);

    Message message;
    ASSERT_TRUE(queue.waitNext(message));
    EXPECT_EQ(message.number, 1u);
    EXPECT_TRUE(queue.post(5));
}

TEST(MessageQueue, ParametersAndPayloadArriveIntact) {
    MessageQueue queue;
    int target = 0;
    // The all-ones wParam checks that no bit of the 64-bit parameter is lost, and the pointer sent
    // through lParam must come back as the same address.
    ASSERT_TRUE(queue.post(WM_LINE_STATE, 0xFFFFFFFFFFFFFFFFULL, Message::fromPointer(&target),
                           std::make_shared<std::string>("payload")));
    Message message;
    ASSERT_TRUE(queue.waitNext(message));
    EXPECT_EQ(message.number, WM_LINE_STATE);
    EXPECT_EQ(message.wParam, 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(Message::toPointer<int>(message.lParam), &target);
    auto text = std::any_cast<std::shared_ptr<std::string>>(message.payload);
    EXPECT_EQ(*text, "payload");
}

TEST(MessageQueue, StopWakesWaiterDropsPendingAndRefusesPosts) {
    MessageQueue queue;
    // launch::async runs the wait on its own thread, so stop below is called from a thread other
    // than the waiter's.
    auto waiter = std::async(std::launch::async, [&queue] {
        Message message;
        return queue.waitNext(message);
    });
    // The waiter is blocked: nothing is queued and no timer exists.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    queue.stop();
    // The 30-second bound keeps a missed wake-up from hanging the run; the woken waitNext must
    // then report false.
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());

    EXPECT_FALSE(queue.post(1));
    EXPECT_FALSE(queue.setTimer(1, 10ms));
    queue.stop();  // again: nothing happens
    EXPECT_TRUE(queue.stopped());
}

TEST(MessageQueue, StopReleasesPayloadsStillQueued) {
    MessageQueue queue;
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    // The weak_ptr observes the payload without owning it, so it expires only once the queue has
    // dropped the last reference it held.
    ASSERT_TRUE(queue.post(1, 0, 0, std::move(object)));
    EXPECT_FALSE(watch.expired());
    queue.stop();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(MessageQueue, RefusedPostReleasesItsPayload) {
    MessageQueue queue;
    queue.stop();
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    // Even a refused post must let go of the payload it was handed, as the expired weak_ptr shows.
    EXPECT_FALSE(queue.post(1, 0, 0, std::move(object)));
    EXPECT_TRUE(watch.expired());
}

TEST(MessageQueue, TimerTicksCarryTheirIdAndKillEndsThem) {
    MessageQueue queue;
    // killTimer on an id never set reports false, and so does a second kill of 9 below.
    EXPECT_FALSE(queue.killTimer(9));
    // A 1 ms period lets three ticks arrive quickly, each carrying WM_TIMER with the timer id in
    // wParam.
    ASSERT_TRUE(queue.setTimer(9, 1ms));
    Message message;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.waitNext(message));
        EXPECT_EQ(message.number, WM_TIMER);
        EXPECT_EQ(message.wParam, 9u);
    }
    EXPECT_TRUE(queue.killTimer(9));
    EXPECT_FALSE(queue.killTimer(9));
    // With the timer gone only the posted message comes out, then the queue would block.
    ASSERT_TRUE(queue.post(42));
    ASSERT_TRUE(queue.waitNext(message));
    EXPECT_EQ(message.number, 42u);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(MessageQueue, TimersAddedWhileWaiterSleepsOnATimer) {
    // The waiter sleeps until its timer is due while other threads add timers (the sanitizer build shows
    // a sleep that still refers to a timer the growing list has moved).
    MessageQueue queue;
    // One-hour timers never fall due during the test, so only the posted 77 can end the wait.
    ASSERT_TRUE(queue.setTimer(1, std::chrono::hours{1}));
    auto waiter = std::async(std::launch::async, [&queue] {
        Message message;
        return queue.waitNext(message) ? message.number : 0u;
    });
    for (std::uint32_t id = 2; id < 200; ++id) {
        ASSERT_TRUE(queue.setTimer(id, std::chrono::hours{1}));
        std::this_thread::sleep_for(1ms);  // lets the waiter fall asleep again between additions
    }
    ASSERT_TRUE(queue.post(77));
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 77u);
}
