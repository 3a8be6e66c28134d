#include "common/audio/AudioLevel.h"

#include <algorithm>
#include <cstdlib>

#include "common/audio/ALaw.h"

namespace kovan::audio {

namespace {

int levelOf(int loudest) {
    return std::min(loudest / AudioLevel::kDivisor, AudioLevel::kMaximum);
}

}  // namespace

int AudioLevel::ofBlock(std::span<const std::int16_t> samples) {
    int loudest = 0;
    for (std::int16_t s : samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    return levelOf(loudest);
}

int AudioLevel::ofALawBlock(std::span<const std::uint8_t> codes) {
    if (codes.empty()) return levelOf(0);
    // With the even bits restored, an A-law code's low seven bits (segment, then step) grow with the
    // magnitude it stands for: the loudest sample is the code with the highest of them, expanded once.
    constexpr std::uint8_t kEvenBits = 0x55;
    constexpr std::uint8_t kMagnitude = 0x7F;
    std::uint8_t top = 0;
    for (std::uint8_t c : codes) top = std::max<std::uint8_t>(top, (c ^ kEvenBits) & kMagnitude);
    return levelOf(std::abs(static_cast<int>(ALaw::expand(static_cast<std::uint8_t>(top ^ kEvenBits)))));
}

}  // namespace kovan::audio
