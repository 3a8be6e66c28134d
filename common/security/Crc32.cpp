/*
 * Builds the reflected CRC-32 table at compile time and folds bytes into a register the caller
 * keeps, with one table lookup per byte.
 */
#include "common/security/Crc32.h"

#include <array>

namespace kovan {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1U) ? (value >> 1) ^ 0xEDB88320U : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

}  // namespace

void CrcUpdate(const std::uint8_t* bytes, std::size_t length, std::uint32_t& reg) {
    // A null pointer leaves the register unchanged, whatever the length.
    if (bytes == nullptr) return;
    for (std::size_t i = 0; i < length; ++i) reg = kTable[(reg ^ bytes[i]) & 0xFFU] ^ (reg >> 8);
}

}  // namespace kovan
