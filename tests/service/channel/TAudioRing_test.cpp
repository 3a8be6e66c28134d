// The audio ring: blocks of 640 samples from frames of 16, overflow accounting, in-place expansion.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/audio/ALaw.h"
#include "service/channel/TAudioRing.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;

constexpr int kFramesPerBlock = 40;

// Appends one block whose every sample is `code`, taken from frames interleaved with another input.
void appendBlock(TAudioRing& ring, std::uint8_t code) {
    std::array<std::uint8_t, 32> frame{};
    for (std::size_t k = 0; k < 16; ++k) {
        frame[2 * k] = 0x00;  // the other input
        frame[2 * k + 1] = code;
    }
    for (int f = 0; f < kFramesPerBlock; ++f) ring.append(frame.data() + 1, 2);
}

TEST(AudioRing, FramesMakeBlocksAndTheBatchWakesTheConsumerOnce) {
    TAudioRing ring;
    EXPECT_FALSE(ring.blockReady());
    std::array<std::uint8_t, 16> frame{};
    for (std::size_t k = 0; k < 16; ++k) frame[k] = static_cast<std::uint8_t>(k);
    for (int f = 0; f < kFramesPerBlock - 1; ++f) ring.append(frame.data(), 1);
    ring.notifyReady();
    EXPECT_FALSE(ring.blockReady()) << "639 samples are not a block";
    EXPECT_FALSE(ring.waitReady(1ms));
    ring.append(frame.data(), 1);
    EXPECT_TRUE(ring.blockReady()) << "a complete block is ready at once";
    EXPECT_FALSE(ring.waitReady(0ms)) << "the consumer is woken when the batch is handed over, not per block";
    for (int f = 0; f < kFramesPerBlock; ++f) ring.append(frame.data(), 1);  // a second block, same batch
    ring.notifyReady();
    EXPECT_TRUE(ring.waitReady(0ms));
    ring.notifyReady();
    EXPECT_FALSE(ring.waitReady(0ms)) << "one wake-up for the batch, none for a batch that completed nothing";
    {
        std::lock_guard g(ring.mutex());
        ring.acquire();
        ring.release();
    }
    std::lock_guard g(ring.mutex());
    TAudioRing::Block& block = ring.acquire();
    ASSERT_EQ(block.sampleCount(), 640u);
    for (std::size_t i = 0; i < 640; ++i) ASSERT_EQ(block.codes()[i], i % 16) << i;
    ring.release();
    EXPECT_FALSE(ring.blockReady());
}

TEST(AudioRing, ClearStartsOverAsANewRing) {
    TAudioRing ring;
    for (int b = 0; b < 3; ++b) appendBlock(ring, 0x11);
    ring.notifyReady();         // a wake-up given
    appendBlock(ring, 0x11);    // and one owed
    std::array<std::uint8_t, 16> half{};
    half.fill(0x22);
    for (int f = 0; f < kFramesPerBlock / 2; ++f) ring.append(half.data(), 1);  // a block half filled
    ring.clear();
    EXPECT_FALSE(ring.blockReady());
    ring.notifyReady();
    EXPECT_FALSE(ring.waitReady(0ms)) << "no wake-up from before the clear reaches the consumer";
    appendBlock(ring, 0x33);
    ASSERT_TRUE(ring.blockReady());
    std::lock_guard g(ring.mutex());
    TAudioRing::Block& block = ring.acquire();
    ASSERT_EQ(block.sampleCount(), 640u) << "the half block's samples are gone";
    for (std::size_t i = 0; i < 640; ++i) ASSERT_EQ(block.codes()[i], 0x33) << i;
    ring.release();
    EXPECT_FALSE(ring.blockReady());
}

TEST(AudioRing, OverflowDropsTheOldestBlockWithOneNoticeEach) {
    int drops = 0;
    TAudioRing ring([&drops] { ++drops; });
    // The ring holds 249 complete blocks beside the one being filled.
    for (int b = 0; b < 249; ++b) appendBlock(ring, static_cast<std::uint8_t>(b));
    EXPECT_EQ(drops, 0);
    for (int extra = 1; extra <= 5; ++extra) {
        appendBlock(ring, static_cast<std::uint8_t>(248 + extra));
        EXPECT_EQ(drops, extra);
    }
    // A stalled consumer goes on with the oldest block still held: block 5.
    std::lock_guard g(ring.mutex());
    TAudioRing::Block& oldest = ring.acquire();
    EXPECT_EQ(oldest.codes()[0], 5);
    ring.release();
    int held = 1;
    while (ring.blockReady()) {
        ring.acquire();
        ring.release();
        ++held;
    }
    EXPECT_EQ(held, 249);
}

TEST(AudioRing, BlockBeingProcessedIsNeverDropped) {
    int drops = 0;
    TAudioRing ring([&drops] { ++drops; });
    appendBlock(ring, 1);
    std::thread producer;
    {
        std::lock_guard g(ring.mutex());
        TAudioRing::Block& block = ring.acquire();
        producer = std::thread([&ring] {
            for (int b = 0; b < 300; ++b) appendBlock(ring, 2);
        });
        // The producer waits for the lock while the block is being processed.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(block.codes()[0], 1);
        EXPECT_EQ(drops, 0);
        ring.release();
    }
    producer.join();
    EXPECT_EQ(drops, 300 - 249);
}

TEST(AudioRing, ExpansionInPlaceAndMuted) {
    TAudioRing ring;
    appendBlock(ring, 0x2A);
    appendBlock(ring, 0x2A);
    std::lock_guard g(ring.mutex());
    for (const bool muted : {false, true}) {
        TAudioRing::Block& block = ring.acquire();
        const auto linear = block.expand(muted);
        ASSERT_EQ(linear.size(), 640u);
        const std::int16_t expected = muted ? TAudioRing::kMutedSample : audio::ALaw::expand(0x2A);
        for (const std::int16_t s : linear) ASSERT_EQ(s, expected);
        // A second call does not expand the expanded samples again.
        EXPECT_EQ(block.expand(muted)[639], expected);
        ring.release();
    }
}

}  // namespace
}  // namespace kovan
