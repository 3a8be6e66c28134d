#include "service/channel/TAudioRing.h"

#include <algorithm>

#include "common/audio/ALaw.h"

namespace kovan {

std::span<const std::int16_t> TAudioRing::Block::expand(bool muted) {
    if (!m_expanded) {
        if (muted)
            std::fill_n(m_samples.begin(), m_count, kMutedSample);
        else
            audio::ALaw::expandInPlace(m_samples, m_count);
        m_expanded = true;
    }
    return std::span<const std::int16_t>(m_samples.data(), m_count);
}

TAudioRing::TAudioRing(DropHandler onDrop)
    : m_blocks(std::make_unique<std::array<Block, kBlocks>>()), m_onDrop(std::move(onDrop)) {}

void TAudioRing::completeBlock(int write) {
    const int next = (write + 1) % kBlocks;
    // (Reading the consumer's index also makes its last use of the next block happen before it is reset.)
    if (next == m_read.load(std::memory_order_acquire)) {
        // The consumer is a whole ring behind: the oldest unread block goes, once nobody holds it.
        std::lock_guard g(m_lock);
        if (next == m_read.load()) {
            m_read = (m_read.load() + 1) % kBlocks;
            if (m_onDrop) m_onDrop();
        }
    }
    Block& fresh = (*m_blocks)[static_cast<std::size_t>(next)];
    fresh.m_count = 0;
    fresh.m_expanded = false;
    m_write.store(next, std::memory_order_release);
    m_wakeOwed = true;
}

void TAudioRing::clear() {
    std::lock_guard g(m_lock);
    for (Block& block : *m_blocks) {
        block.m_count = 0;
        block.m_readers = 0;
        block.m_expanded = false;
    }
    m_write = 0;
    m_read = 0;
    m_wakeOwed = false;
    m_ready.reset();
}

TAudioRing::Block& TAudioRing::acquire() {
    Block& block = (*m_blocks)[static_cast<std::size_t>(m_read.load())];
    ++block.m_readers;
    return block;
}

void TAudioRing::release() {
    Block& block = (*m_blocks)[static_cast<std::size_t>(m_read.load())];
    if (--block.m_readers <= 0) {
        block.m_readers = 0;
        m_read = (m_read.load() + 1) % kBlocks;
    }
}

}  // namespace kovan
