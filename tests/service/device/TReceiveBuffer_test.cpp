// The receive buffer's positions: compaction past the middle, skipping past the write position, bounds.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "service/device/TReceiveBuffer.h"

namespace kovan {
namespace {

// Writes `count` bytes into the offered space, valued first, first+1, … and wrapping at 256
// through uint8_t, then commits them. It asserts the full count was offered, so callers must stay
// within kMaxRead and the space left before the buffer end.
void put(TReceiveBuffer& b, std::size_t count, std::uint8_t first) {
    const auto space = b.writeSpace(count);
    ASSERT_EQ(space.size(), count);
    std::iota(space.begin(), space.end(), first);
    b.commit(count);
}

// Three full reads hold 3 * kMaxRead bytes. At read position 32768, compact() leaves everything in
// place. Ten bytes later it moves the unread bytes to offset 0, so the write position becomes the
// former available() count and the next unread byte keeps its value.
TEST(ReceiveBuffer, CompactsOnlyPastTheMiddleAndKeepsTheUnreadBytes) {
    TReceiveBuffer b;
    for (int i = 0; i < 3; ++i) put(b, TReceiveBuffer::kMaxRead, 0);
    b.consume(32768);
    b.compact();
    EXPECT_EQ(b.readPosition(), 32768u) << "not past the middle yet";
    b.consume(10);
    const std::uint8_t next = b.unread()[0];
    const std::size_t left = b.available();
    b.compact();
    EXPECT_EQ(b.readPosition(), 0u);
    EXPECT_EQ(b.writePosition(), left);
    EXPECT_EQ(b.unread()[0], next);
}

// consume() may pass the written bytes. 36 consumed against 10 written leaves 26 still owed, so of
// the next 40 bytes (values 100..139) the first 26 are passed over: 14 remain, starting at value
// 126.
TEST(ReceiveBuffer, ReadPositionMayRunAheadOfTheBytes) {
    TReceiveBuffer b;
    put(b, 10, 0);
    b.consume(36);  // a frame skipped before all of it arrived
    EXPECT_EQ(b.available(), 0u);
    EXPECT_TRUE(b.unread().empty());
    put(b, 40, 100);  // bytes 10..49: the first 26 belong to the skipped frame
    ASSERT_EQ(b.available(), 14u);
    EXPECT_EQ(b.unread()[0], 100 + 26);
}

// After 2 * kMaxRead + 1000 bytes, the read position is pushed 30 past the write position;
// compacting from there puts both positions back at 0.
TEST(ReceiveBuffer, AheadPastTheMiddleCompactsToEmpty) {
    TReceiveBuffer b;
    put(b, TReceiveBuffer::kMaxRead, 0);
    put(b, TReceiveBuffer::kMaxRead, 0);
    put(b, 1000, 0);
    b.consume(b.writePosition() + 30);
    b.compact();
    EXPECT_EQ(b.readPosition(), 0u);
    EXPECT_EQ(b.writePosition(), 0u);
}

// On an empty buffer one request is capped at kMaxRead. With four full reads stored, the cap is
// what is left up to kSize. Committing more than was offered stops the write position at kSize,
// after which no space is offered.
TEST(ReceiveBuffer, WriteSpaceIsBoundedByTheLargestReadAndTheBufferEnd) {
    TReceiveBuffer b;
    EXPECT_EQ(b.writeSpace(1 << 20).size(), TReceiveBuffer::kMaxRead);
    for (int i = 0; i < 4; ++i) put(b, TReceiveBuffer::kMaxRead, 0);
    EXPECT_EQ(b.writeSpace(1 << 20).size(), TReceiveBuffer::kSize - 4 * TReceiveBuffer::kMaxRead);
    b.commit(1 << 20);
    EXPECT_EQ(b.writePosition(), TReceiveBuffer::kSize);
    EXPECT_TRUE(b.writeSpace(100).empty());
}

}  // namespace
}  // namespace kovan
