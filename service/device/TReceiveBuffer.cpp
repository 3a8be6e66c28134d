#include "service/device/TReceiveBuffer.h"

#include <algorithm>
#include <cstring>

namespace kovan {

void TReceiveBuffer::consume(std::size_t count) {
    // Bounded so that a run of skips can never carry the position out of the buffer's reach.
    m_read = std::min(m_read + count, kSize + kSize);
}

void TReceiveBuffer::compact() {
    if (m_read <= kCompactAbove) return;
    const std::size_t count = available();
    if (count > 0) std::memmove(m_bytes.data(), m_bytes.data() + m_read, count);
    m_read = 0;
    m_write = count;
}

std::span<std::uint8_t> TReceiveBuffer::writeSpace(std::size_t wanted) {
    const std::size_t room = std::min({wanted, kMaxRead, kSize - m_write});
    return std::span<std::uint8_t>(m_bytes.data() + m_write, room);
}

void TReceiveBuffer::commit(std::size_t count) {
    m_write = std::min(m_write + count, kSize);
}

}  // namespace kovan
