#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kovan::ctl {

// Writes 16-bit PCM samples as a canonical RIFF WAVE file (44-byte header, little-endian).
class PcmWaveFile {
public:
    static bool write(const std::string& path, std::span<const std::int16_t> samples, int sampleRate,
                      int channels = 1);
};

}  // namespace kovan::ctl
