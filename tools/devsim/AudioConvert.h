#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kovan::devsim {

// The simulator's sample conversions: rate changes (libsoxr), G.711 A-law (spandsp) and WAVE
// loading (libsndfile). Stateless; any thread.
class AudioConvert {
public:
    static constexpr double kDeviceRate = 22050;
    static constexpr std::uint8_t kAlawSilence = 0xD5;
    // Longest WAVE the simulator plays; longer files are cut.
    static constexpr double kMaxFileSeconds = 600;

    static std::vector<std::int16_t> resample(std::span<const std::int16_t> input, double fromRate, double toRate);
    static std::vector<std::uint8_t> toAlaw(std::span<const std::int16_t> linear);
    static std::vector<std::int16_t> fromAlaw(std::span<const std::uint8_t> alaw);

    // Any WAVE libsndfile reads, mixed to mono, resampled to 22050 Hz and A-law encoded;
    // nullopt with error set when it cannot be read.
    static std::optional<std::vector<std::uint8_t>> loadWave(const std::string& path, std::string& error);
};

}  // namespace kovan::devsim
