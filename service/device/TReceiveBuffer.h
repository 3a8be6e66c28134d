#pragma once
// A device reader's receive buffer: 64 KiB with a read and a write position. New bytes go in at the write
// position; frames are taken from the read position. Once the read position passes the middle, the unread
// bytes move to the start, so the buffer never wraps and a frame is always contiguous. The read position
// may run ahead of the write position (a frame skipped before all of it arrived): the bytes in between
// are then skipped as they come in.
//
// Threads: owned and used by one reader thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kovan {

class TReceiveBuffer {
public:
    static constexpr std::size_t kSize = 65536;
    static constexpr std::size_t kCompactAbove = 32768;
    // The most one read asks the device for.
    static constexpr std::size_t kMaxRead = 15872;

    void reset() { m_read = m_write = 0; }

    // Unread bytes; never below 0.
    std::size_t available() const { return m_write > m_read ? m_write - m_read : 0; }
    std::span<const std::uint8_t> unread() const {
        return std::span<const std::uint8_t>(m_bytes.data() + (m_write > m_read ? m_read : m_write),
                                             available());
    }
    // Moves the read position on; it may pass the write position.
    void consume(std::size_t count);

    // When the read position is past the middle: moves the unread bytes to the start.
    void compact();
    // Room at the write position for at most `wanted` bytes (and never more than kMaxRead).
    std::span<std::uint8_t> writeSpace(std::size_t wanted);
    // `count` bytes were written into writeSpace().
    void commit(std::size_t count);

    std::size_t readPosition() const { return m_read; }
    std::size_t writePosition() const { return m_write; }

private:
    std::array<std::uint8_t, kSize> m_bytes{};
    std::size_t m_read = 0;
    std::size_t m_write = 0;
};

}  // namespace kovan
