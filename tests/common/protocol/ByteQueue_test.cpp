/*
 * Checks ByteQueue, a growable ring of bytes: it must keep byte order across wrap-around and
 * growth, checked step by step against a deque; appendUnlessAbove must refuse only when more than
 * the limit is already held; and a large grown ring must be freed once emptied.
 */
#include "common/protocol/ByteQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

using namespace kovan;

TEST(ByteQueue, KeepsOrderThroughWrapAroundAndGrowth) {
    // Checked against a plain deque over many uneven appends and takes, so the ring wraps and grows with
    // bytes on both sides of its end.
    ByteQueue queue;
    std::deque<std::uint8_t> model;
    std::mt19937 random(7);
    std::uint8_t next = 0;
    // The fixed seed makes failures repeat; appends of up to 299 bytes against takes of up to 319
    // let the queue both grow and drain.
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> in(random() % 300);
        for (auto& b : in) b = next++;
        queue.append(in);
        model.insert(model.end(), in.begin(), in.end());

        std::vector<std::uint8_t> out(random() % 320);
        // Every third round peeks, which must leave the bytes in place, then consumes only half of
        // them, so the next read starts midway through what was seen.
        if (round % 3 == 0) {
            const std::size_t n = queue.peek(out);
            ASSERT_EQ(n, std::min(out.size(), model.size()));
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), model.begin()));
            queue.consume(n / 2);
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n / 2));
        } else {
            const std::size_t n = queue.take(out);
            ASSERT_EQ(n, std::min(out.size(), model.size()));
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), model.begin()));
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        }
        ASSERT_EQ(queue.size(), model.size());
    }
}

TEST(ByteQueue, AppendUnlessAboveRefusesOnlyWhenMoreThanTheLimitIsHeld) {
    ByteQueue queue;
    const std::vector<std::uint8_t> ten(10, 1);
    EXPECT_TRUE(queue.appendUnlessAbove(ten, 10));  // 0 held
    EXPECT_TRUE(queue.appendUnlessAbove(ten, 10));  // exactly 10 held: not more than the limit
    EXPECT_EQ(queue.size(), 20u);
    EXPECT_FALSE(queue.appendUnlessAbove(ten, 10));
    EXPECT_EQ(queue.size(), 20u);
    queue.clear();
    EXPECT_TRUE(queue.empty());
}

TEST(ByteQueue, AGrownRingIsGivenBackOnceEmpty) {
    struct Case {
        std::size_t bytes;
        bool kept;
    };
    for (const Case c : {Case{1000, true}, Case{ByteQueue::kKeepCapacity, true}, Case{3 * ByteQueue::kKeepCapacity, false}}) {
        SCOPED_TRACE(c.bytes);
        ByteQueue queue;
        queue.append(std::vector<std::uint8_t>(c.bytes, 7));
        const std::size_t grown = queue.capacity();
        EXPECT_GE(grown, c.bytes);
        std::vector<std::uint8_t> out(c.bytes / 2);
        queue.take(out);
        EXPECT_EQ(queue.capacity(), grown);  // not while bytes wait
        // Only the second half remains here, so consuming c.bytes asks for more than is held and
        // must simply empty the queue; a ring of up to kKeepCapacity stays allocated, while a
        // larger one drops to zero.
        queue.consume(c.bytes);
        EXPECT_EQ(queue.capacity(), c.kept ? grown : 0u);
        queue.append(std::vector<std::uint8_t>(10, 1));  // and usable again
        EXPECT_EQ(queue.size(), 10u);
    }
}
