/*
 * Converts audio for the simulator. resample() does a one-shot libsoxr conversion of mono 16-bit
 * samples, and toAlaw()/fromAlaw() map sample by sample through spandsp's G.711 A-law routines.
 * loadWave() chains these steps: libsndfile decodes the file as float frames, the channels are
 * averaged to mono, the result is clamped and scaled to 16 bits and capped near kMaxFileSeconds,
 * then resampled to kDeviceRate and A-law encoded. The class keeps no state between calls.
 */
#include "tools/devsim/AudioConvert.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "tools/devsim/Spandsp.h"
#include "tools/devsim/Texts.h"

namespace kovan::devsim {

std::vector<std::int16_t> AudioConvert::resample(std::span<const std::int16_t> input, double fromRate, double toRate) {
    // Empty input and non-positive rates both give an empty vector, with no error reported.
    if (input.empty() || fromRate <= 0 || toRate <= 0) {
        return {};
    }
    if (fromRate == toRate) {
        return {input.begin(), input.end()};
    }
    // Room for the expected output plus 16 spare samples; 1600 samples from 8000 to 22050 Hz
    // expect 4410, so there are 4426 slots.
    const std::size_t capacity = static_cast<std::size_t>(std::ceil(input.size() * toRate / fromRate)) + 16;
    std::vector<std::int16_t> output(capacity);
    std::size_t produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel of interleaved int16 on both sides at HQ quality; `produced` receives the number
    // of samples written.
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, input.data(), input.size(), nullptr, output.data(),
                                            output.size(), &produced, &io, &quality, nullptr);
    // A libsoxr failure also returns an empty vector, so a caller cannot tell it apart from empty
    // input.
    if (error != nullptr) {
        return {};
    }
    output.resize(produced);
    return output;
}

std::vector<std::uint8_t> AudioConvert::toAlaw(std::span<const std::int16_t> linear) {
    std::vector<std::uint8_t> alaw(linear.size());
    std::transform(linear.begin(), linear.end(), alaw.begin(), [](std::int16_t s) { return linear_to_alaw(s); });
    return alaw;
}

std::vector<std::int16_t> AudioConvert::fromAlaw(std::span<const std::uint8_t> alaw) {
    std::vector<std::int16_t> linear(alaw.size());
    std::transform(alaw.begin(), alaw.end(), linear.begin(), [](std::uint8_t a) { return alaw_to_linear(a); });
    return linear;
}

std::optional<std::vector<std::uint8_t>> AudioConvert::loadWave(const std::string& path, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With a null handle, sf_strerror reports why the last open failed.
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    // Channel count and rate are checked before the block buffer is sized by the channel count.
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 1000 || info.samplerate > 384000) {
        sf_close(file);
        error = texts::kUnsupportedWave;
        return std::nullopt;
    }
    // The cap is checked only before each read, so up to 4095 frames past it can still be kept;
    // 600 s at 44100 Hz is 26,460,000 frames.
    const auto maxFrames = static_cast<sf_count_t>(kMaxFileSeconds * info.samplerate);
    std::vector<std::int16_t> mono;
    std::vector<float> block(static_cast<std::size_t>(4096) * static_cast<std::size_t>(info.channels));
    while (static_cast<sf_count_t>(mono.size()) < maxFrames) {
        const sf_count_t frames = sf_readf_float(file, block.data(), 4096);
        if (frames <= 0) {
            break;
        }
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c) {
                sum += block[static_cast<std::size_t>(f * info.channels + c)];
            }
            // Averaging then clamping keeps the sample in ±1; 0.25 becomes lrint(8191.75) = 8192.
            const float sample = std::clamp(sum / static_cast<float>(info.channels), -1.0f, 1.0f);
            mono.push_back(static_cast<std::int16_t>(std::lrint(sample * 32767.0f)));
        }
    }
    sf_close(file);
    // If resampling fails, the result is an empty A-law vector rather than nullopt.
    const std::vector<std::int16_t> resampled = resample(mono, info.samplerate, kDeviceRate);
    return toAlaw(resampled);
}

}  // namespace kovan::devsim
