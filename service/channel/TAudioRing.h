#pragma once
// The ring of sample blocks between a device reader (producer) and its channel's thread (consumer):
// 250 blocks of 640 samples (about 29 ms each, 7 s in all). The reader appends each frame's 16 A-law
// samples; a completed block becomes ready at once, and the consumer is woken when the reader has handed
// over its whole batch (notifyReady()), so a batch of several blocks costs the consumer one wake-up. When
// the consumer falls the whole ring behind, the oldest unread block is dropped and the drop handler runs
// once for it.
//
// A block's storage holds 640 16-bit samples, so the A-law codes (in its first 640 bytes) can be expanded
// in place, from the last sample back to the first, once a consumer needs linear samples.
//
// Threads: append() on the reader thread; the consumer calls acquire() and release() on its own thread
// with the ring lock held across the whole processing of the block. The reader fills the block after the
// last complete one without the lock (the consumer never touches it) and takes the lock only to drop the
// oldest block when the ring is full, so a block being processed is never dropped or overwritten (the
// reader then waits). The lock is recursive: work done under it (the caller-ID
// decoder's callback) may take it again. Allocated once; nothing allocates per frame or per block.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "common/platform/AutoResetEvent.h"

namespace kovan {

class TAudioRing {
public:
    static constexpr int kBlocks = 250;
    static constexpr std::size_t kBlockSamples = 640;
    static constexpr std::size_t kFrameSamples = 16;
    // What an expanded muted block holds in every sample.
    static constexpr std::int16_t kMutedSample = 8;

    class Block {
    public:
        // The A-law codes as received; valid until the block is expanded.
        std::span<const std::uint8_t> codes() const {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m_samples.data()),
                                                 m_count);
        }
        // Expands the block in place, once; a muted block expands to kMutedSample throughout.
        std::span<const std::int16_t> expand(bool muted);
        bool expanded() const { return m_expanded; }
        std::size_t sampleCount() const { return m_count; }

    private:
        friend class TAudioRing;
        std::array<std::int16_t, kBlockSamples>
            m_samples{};          // A-law bytes first, 16-bit samples once expanded
        std::size_t m_count = 0;  // samples appended so far
        int m_readers = 0;        // consumers holding the block
        bool m_expanded = false;
    };

    using DropHandler = std::function<void()>;

    explicit TAudioRing(DropHandler onDrop = nullptr);
    TAudioRing(const TAudioRing&) = delete;
    TAudioRing& operator=(const TAudioRing&) = delete;

    // Producer: one frame's samples of this input, samples[0], samples[stride], ... samples[15 * stride].
    // (Inline: the reader calls it for every frame of every input.)
    void append(const std::uint8_t* samples, std::size_t stride) {
        // The block being filled is the producer's alone: the consumer only takes blocks before it.
        const int write = m_write.load(std::memory_order_relaxed);
        Block& block = (*m_blocks)[static_cast<std::size_t>(write)];
        std::uint8_t* codes = reinterpret_cast<std::uint8_t*>(block.m_samples.data()) + block.m_count;
        if (stride == 2) {
            // Two inputs, the devices' usual layout: a constant stride the compiler turns into a shuffle.
            for (std::size_t k = 0; k < kFrameSamples; ++k) codes[k] = samples[k * 2];
        } else {
            for (std::size_t k = 0; k < kFrameSamples; ++k) codes[k] = samples[k * stride];
        }
        block.m_count += kFrameSamples;
        if (block.m_count >= kBlockSamples) completeBlock(write);
    }

    // Producer, after a batch of appends: wakes the consumer when a block was completed since the last call.
    void notifyReady() {
        if (m_wakeOwed.exchange(false)) m_ready.set();
    }

    // Consumer: true while a complete block waits.
    bool blockReady() const { return m_write.load() != m_read.load(); }
    // Waits for the block-ready event at most `timeout`; true when it was set.
    bool waitReady(std::chrono::milliseconds timeout) { return m_ready.waitFor(timeout); }
    // Wakes a waiting consumer (to let it see that it should stop).
    void wake() { m_ready.set(); }

    std::recursive_mutex& mutex() { return m_lock; }
    // With mutex() held and blockReady(): the oldest complete block, counted as taken.
    Block& acquire();
    // With mutex() held: gives the block back; the read index moves on when nobody holds it any more.
    void release();

    // Empties the ring as if it were new: no block ready, the first block being filled from its start.
    // Nobody may hold a block (consumers release before a channel starts over).
    void clear();

    int writeIndex() const { return m_write.load(); }
    int readIndex() const { return m_read.load(); }

private:
    // The block at `write` is full: the next one is made the block being filled.
    void completeBlock(int write);

    std::recursive_mutex m_lock;
    std::unique_ptr<std::array<Block, kBlocks>> m_blocks;  // guarded by m_lock
    std::atomic<int> m_write{0};                           // written by the producer: the block being filled
    std::atomic<int> m_read{0};                            // written under m_lock: the oldest unread block
    AutoResetEvent m_ready;                                // set by notifyReady() after blocks completed
    std::atomic<bool> m_wakeOwed{false};                   // a block completed since the last notifyReady()
    DropHandler m_onDrop;
};

}  // namespace kovan
