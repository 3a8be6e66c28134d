/*
 * Stores bytes in a vector used as a ring, with m_head marking the oldest byte and m_size the
 * count. The public methods take the lock and delegate to the Locked helpers, which expect it
 * held. appendLocked grows and straightens the ring when the free space is too small; removeLocked
 * and clear release a ring larger than kKeepCapacity once it is empty.
 */
#include "common/protocol/ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace kovan {

void ByteQueue::append(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    appendLocked(bytes);
}

bool ByteQueue::appendUnlessAbove(std::span<const std::uint8_t> bytes, std::size_t limit) {
    std::lock_guard lock(m_lock);
    // The limit is checked before appending, so the queue can end above it by one batch: with
    // limit 100, 100 held bytes still accept 50 more, making 150, and only later appends fail.
    if (m_size > limit) return false;
    appendLocked(bytes);
    return true;
}

std::size_t ByteQueue::peek(std::span<std::uint8_t> out) const {
    std::lock_guard lock(m_lock);
    return peekLocked(out);
}

void ByteQueue::consume(std::size_t n) {
    std::lock_guard lock(m_lock);
    // A request for more bytes than are held removes just those held.
    removeLocked(std::min(n, m_size));
}

std::size_t ByteQueue::take(std::span<std::uint8_t> out) {
    std::lock_guard lock(m_lock);
    const std::size_t n = peekLocked(out);
    removeLocked(n);
    return n;
}

void ByteQueue::clear() {
    std::lock_guard lock(m_lock);
    m_head = 0;
    m_size = 0;
    if (m_ring.size() > kKeepCapacity) std::vector<std::uint8_t>().swap(m_ring);
}

std::size_t ByteQueue::capacity() const {
    std::lock_guard lock(m_lock);
    return m_ring.size();
}

void ByteQueue::removeLocked(std::size_t n) {
    m_size -= n;
    // Resetting m_head to 0 when empty avoids a modulo by a zero-sized ring after the ring is
    // released.
    m_head = m_size == 0 ? 0 : (m_head + n) % m_ring.size();
    if (m_size == 0 && m_ring.size() > kKeepCapacity) std::vector<std::uint8_t>().swap(m_ring);
}

std::size_t ByteQueue::size() const {
    std::lock_guard lock(m_lock);
    return m_size;
}

void ByteQueue::appendLocked(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (m_ring.size() - m_size < bytes.size()) {
        // Grow and straighten the ring, so the bytes start at index 0 again.
        std::vector<std::uint8_t> grown(std::max(m_ring.size() * 2, m_size + bytes.size()));
        // peekLocked copies the held bytes in order into the start of the new vector.
        peekLocked(grown);
        m_ring.swap(grown);
        m_head = 0;
    }
    const std::size_t tail = (m_head + m_size) % m_ring.size();
    const std::size_t first = std::min(bytes.size(), m_ring.size() - tail);
    std::memcpy(m_ring.data() + tail, bytes.data(), first);
    // The second copy wraps to index 0 and has zero length when the bytes fit before the ring's
    // end.
    std::memcpy(m_ring.data(), bytes.data() + first, bytes.size() - first);
    m_size += bytes.size();
}

std::size_t ByteQueue::peekLocked(std::span<std::uint8_t> out) const {
    const std::size_t n = std::min(out.size(), m_size);
    if (n == 0) return 0;
    const std::size_t first = std::min(n, m_ring.size() - m_head);
    std::memcpy(out.data(), m_ring.data() + m_head, first);
    std::memcpy(out.data() + first, m_ring.data(), n - first);
    return n;
}

}  // namespace kovan
