#pragma once

// The common CRC-32 (reflected polynomial 0xEDB88320, as zlib's), without its initial and final
// inversion: callers keep the register and decide both.

#include <cstddef>
#include <cstdint>

namespace kovan {

// register = table[(register ^ b) & 0xFF] ^ (register >> 8) for every byte b, in order.
void CrcUpdate(const std::uint8_t* bytes, std::size_t length, std::uint32_t& reg);

}  // namespace kovan
