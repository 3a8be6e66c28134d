/*
 * Writes interleaved 16-bit samples to a sound file in a given libsndfile format and reads files
 * back as 16-bit samples. It also reads and writes files as plain bytes.
 */
#include "support/SoundFiles.h"

#include <sndfile.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace kovan::test {

bool writeSoundFile(const std::string& path, int format, int sampleRate, int channels,
                    std::span<const std::int16_t> samples) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    // Frames count whole sample groups: 1000 samples in 2 channels give 500 frames, and a trailing
    // partial frame is not written.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    bool ok = false;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        // Float files hold full scale as 1.0, as other programs write them.
        std::vector<float> scaled(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            scaled[i] = static_cast<float>(samples[i]) / 32768.0F;
        ok = sf_writef_float(f, scaled.data(), frames) == frames;
    } else {
        ok = sf_writef_short(f, samples.data(), frames) == frames;
    }
    // Success needs every frame written and a clean close; the file is closed either way.
    return sf_close(f) == 0 && ok;
}

SoundFile readSoundFile(const std::string& path) {
    SoundFile out;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return out;
    out.format = info.format;
    out.sampleRate = info.samplerate;
    out.channels = info.channels;
    out.frames = info.frames;
    // The buffer is sized for the reported frames, then cut to what sf_readf_short actually
    // delivered.
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_short(f, out.samples.data(), info.frames);
    out.samples.resize(static_cast<std::size_t>(got * info.channels));
    sf_close(f);
    out.ok = true;
    return out;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Empty when the file cannot be opened.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // False when the file could not be opened or written; an existing file is truncated.
    return static_cast<bool>(out);
}

}  // namespace kovan::test
