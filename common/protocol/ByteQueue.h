#pragma once

// A thread-safe FIFO of bytes: the input and output queues of a connection. A ring that grows when full,
// so a connection in its steady state does not allocate per packet; a ring grown past kKeepCapacity (a
// big transfer, a client that stopped reading) is given back once it has been emptied.
//
// Threads: every operation takes the queue's lock; peek followed by consume is safe with one consumer.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kovan {

class ByteQueue {
public:
    static constexpr std::size_t kKeepCapacity = 256 * 1024;

    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    void append(std::span<const std::uint8_t> bytes);
    // Appends unless more than `limit` bytes are held already; returns whether it did.
    bool appendUnlessAbove(std::span<const std::uint8_t> bytes, std::size_t limit);
    // Copies up to out.size() bytes from the head without removing them; returns how many.
    std::size_t peek(std::span<std::uint8_t> out) const;
    // Removes up to n bytes from the head.
    void consume(std::size_t n);
    // peek and consume in one step.
    std::size_t take(std::span<std::uint8_t> out);
    void clear();

    std::size_t size() const;
    std::size_t capacity() const;
    bool empty() const { return size() == 0; }

private:
    void appendLocked(std::span<const std::uint8_t> bytes);
    std::size_t peekLocked(std::span<std::uint8_t> out) const;
    void removeLocked(std::size_t n);

    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_ring;  // guarded by m_lock
    std::size_t m_head = 0;            // guarded by m_lock: index of the oldest byte
    std::size_t m_size = 0;            // guarded by m_lock
};

}  // namespace kovan
