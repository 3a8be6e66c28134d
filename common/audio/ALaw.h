#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// G.711 A-law, as the recording device sends its samples (8 bits per sample, even bits inverted).
// Expansion gives 16-bit values from -32256 to 32256 (the codes' segment midpoints); compression is
// its inverse and truncates towards the segment below, so compress(expand(c)) == c for every code.
// Stateless; safe from any thread.
namespace kovan::audio {

class ALaw {
public:
    // The code the device sends for silence; it expands to 8.
    static constexpr std::uint8_t kSilence = 0xD5;

    static std::int16_t expand(std::uint8_t code) { return table()[code]; }
    static std::uint8_t compress(std::int16_t linear);

    // `out` must hold at least codes.size() samples (and the other way round for compress).
    static void expand(std::span<const std::uint8_t> codes, std::span<std::int16_t> out);
    static void compress(std::span<const std::int16_t> linear, std::span<std::uint8_t> out);

    // The first `count` bytes of `block`'s storage hold A-law codes; afterwards block[0..count) holds
    // their linear values. Works from the last sample back so no code is overwritten before it is
    // read, which lets the channel keep one buffer per block. count is capped at block.size().
    static void expandInPlace(std::span<std::int16_t> block, std::size_t count);

    static const std::array<std::int16_t, 256>& table();
};

}  // namespace kovan::audio
