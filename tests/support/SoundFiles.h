#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Sound files written and read with libsndfile, as an independent party for the audio layer's tests.
namespace kovan::test {

// `format` is a libsndfile SF_FORMAT_* combination; samples are interleaved (float files get them
// scaled to full scale 1.0). False on failure.
bool writeSoundFile(const std::string& path, int format, int sampleRate, int channels,
                    std::span<const std::int16_t> samples);

struct SoundFile {
    bool ok = false;
    int format = 0;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;            // as libsndfile reports them
    std::vector<std::int16_t> samples;  // everything it decodes, interleaved
};

SoundFile readSoundFile(const std::string& path);

std::vector<std::uint8_t> fileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace kovan::test
