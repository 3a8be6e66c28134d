#pragma once

#include <cstdint>
#include <span>

// The sound level of one block of a channel, 0..100, as shown in the live view and used by the voice
// start method: the loudest sample of the block divided by 322 (a full-scale A-law sample, 32256,
// gives 100). Taking the loudest sample rather than the first keeps a loud block from reading as
// silence because it happened to start at a zero crossing.
namespace kovan::audio {

class AudioLevel {
public:
    static constexpr int kDivisor = 322;
    static constexpr int kMaximum = 100;

    static int ofBlock(std::span<const std::int16_t> samples);
    // Same for a block still in A-law, so the level can be taken before (or without) expanding.
    static int ofALawBlock(std::span<const std::uint8_t> codes);
};

}  // namespace kovan::audio
