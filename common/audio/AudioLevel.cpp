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
    int loudest = 0;
    for (std::uint8_t c : codes) loudest = std::max(loudest, std::abs(static_cast<int>(ALaw::expand(c))));
    return levelOf(loudest);
}

}  // namespace kovan::audio
