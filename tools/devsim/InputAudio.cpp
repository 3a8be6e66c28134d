/*
 * Makes one input's A-law samples one by one: the mode gives a linear value (silence, sine or
 * Gaussian noise), a pending clip is stepped through once and either stands alone or is added to
 * that value, and the sum is clamped and encoded. play and overlay differ only in m_clipMixes,
 * which decides whether a later setTone or setNoise keeps the clip.
 */
#include "tools/devsim/InputAudio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/Spandsp.h"

namespace kovan::devsim {
namespace {

constexpr double kFullScale = 32767.0;

// dBFS to peak: -6 dBFS gives 32767 × 10^(-0.3) ≈ 16422.
double amplitudeOf(double dbfs) { return kFullScale * std::pow(10.0, dbfs / 20.0); }

}  // namespace

InputAudio::InputAudio() : m_random(12345) {}

void InputAudio::setSilence() {
    m_mode = Mode::Silence;
    m_clip.reset();
}

void InputAudio::setTone(double hz, double dbfs) {
    m_mode = Mode::Tone;
    m_phase = 0;
    m_phaseStep = 2 * std::numbers::pi * hz / kRate;
    m_amplitude = amplitudeOf(dbfs);
    dropFileClip();
}

void InputAudio::setNoise(double dbfs) {
    m_mode = Mode::Noise;
    // Divided by √2 so the noise RMS equals that of a sine with this peak: -6 dBFS gives about
    // 11612.
    m_amplitude = amplitudeOf(dbfs) / std::numbers::sqrt2;
    dropFileClip();
}

void InputAudio::dropFileClip() {
    // A file is what the input plays; a caller-ID burst sounds on over the new tone or noise.
    if (!m_clipMixes) {
        m_clip.reset();
    }
}

void InputAudio::play(std::shared_ptr<const std::vector<std::uint8_t>> alaw) {
    // setSilence drops any clip; overlay then sets m_clipMixes, so clearing it has to come after
    // overlay, not before.
    setSilence();
    overlay(std::move(alaw));
    m_clipMixes = false;
}

void InputAudio::overlay(std::shared_ptr<const std::vector<std::uint8_t>> alaw) {
    m_clip = alaw && !alaw->empty() ? std::move(alaw) : nullptr;
    m_clipPos = 0;
    m_clipMixes = true;
}

std::uint8_t InputAudio::nextSample() {
    double value = 0;
    switch (m_mode) {
    case Mode::Tone:
        value = m_amplitude * std::sin(m_phase);
        // Wrapping keeps the phase small so sin stays accurate over long runs; 1000 Hz steps about
        // 0.285 rad per sample.
        m_phase = std::fmod(m_phase + m_phaseStep, 2 * std::numbers::pi);
        break;
    case Mode::Noise: value = m_amplitude * m_gauss(m_random); break;
    case Mode::Silence:
        if (!m_clip) {
            return AudioConvert::kAlawSilence;
        }
        break;
    }
    if (m_clip) {
        const std::uint8_t sample = (*m_clip)[m_clipPos++];
        if (m_clipPos >= m_clip->size()) {
            m_clip.reset();
        }
        if (m_mode == Mode::Silence) {
            return sample;  // nothing to mix with: the clip's own codes
        }
        value += alaw_to_linear(sample);
    }
    // Clamped so a burst over a loud tone cannot leave the 16-bit range.
    return linear_to_alaw(static_cast<int>(std::lrint(std::clamp(value, -kFullScale, kFullScale))));
}

void InputAudio::fill(std::span<std::uint8_t> out) {
    for (std::uint8_t& sample : out) {
        sample = nextSample();
    }
}

}  // namespace kovan::devsim
