#include "common/audio/ALaw.h"

#include <algorithm>

namespace kovan::audio {

namespace {

// Every even bit of an A-law code is inverted on the wire.
constexpr std::uint8_t kEvenBitInversion = 0x55;
constexpr std::uint8_t kPositive = 0x80;

constexpr std::int16_t expandCode(std::uint8_t code) {
    const int c = code ^ kEvenBitInversion;
    const int mantissa = c & 0x0F;
    const int segment = (c >> 4) & 0x07;
    // Segment 0 is linear with step 16; every further segment doubles the step. The added half step
    // puts the value in the middle of the code's interval.
    const int magnitude = segment == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((c & kPositive) ? magnitude : -magnitude);
}

constexpr std::array<std::int16_t, 256> makeTable() {
    std::array<std::int16_t, 256> t{};
    for (int code = 0; code < 256; ++code)
        t[static_cast<std::size_t>(code)] = expandCode(static_cast<std::uint8_t>(code));
    return t;
}

constexpr std::array<std::int16_t, 256> kTable = makeTable();

}  // namespace

const std::array<std::int16_t, 256>& ALaw::table() {
    return kTable;
}

std::uint8_t ALaw::compress(std::int16_t linear) {
    // Negative values are folded by one's complement so -1 lands in the same interval as 0.
    const bool positive = linear >= 0;
    const int magnitude = positive ? linear : -static_cast<int>(linear) - 1;  // 0..32767
    int segment = 0;
    while (segment < 7 && magnitude >= (256 << segment)) ++segment;
    const int shift = segment == 0 ? 4 : segment + 3;
    const int code = (segment << 4) | ((magnitude >> shift) & 0x0F);
    return static_cast<std::uint8_t>(code ^ (positive ? (kEvenBitInversion | kPositive) : kEvenBitInversion));
}

void ALaw::expand(std::span<const std::uint8_t> codes, std::span<std::int16_t> out) {
    const std::size_t n = std::min(codes.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = kTable[codes[i]];
}

void ALaw::compress(std::span<const std::int16_t> linear, std::span<std::uint8_t> out) {
    const std::size_t n = std::min(linear.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = compress(linear[i]);
}

void ALaw::expandInPlace(std::span<std::int16_t> block, std::size_t count) {
    count = std::min(count, block.size());
    // Reading the codes through unsigned char is allowed for any object; sample i only overwrites
    // bytes 2i and 2i+1, which belong to codes already expanded.
    const auto* codes = reinterpret_cast<const unsigned char*>(block.data());
    for (std::size_t i = count; i > 0; --i) {
        const unsigned char code = codes[i - 1];
        block[i - 1] = kTable[code];
    }
}

}  // namespace kovan::audio
