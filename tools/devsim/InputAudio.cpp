#include "tools/devsim/InputAudio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/Spandsp.h"

namespace kovan::devsim {
namespace {

constexpr double kFullScale = 32767.0;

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
    m_clip.reset();
}

void InputAudio::setNoise(double dbfs) {
    m_mode = Mode::Noise;
    m_amplitude = amplitudeOf(dbfs) / std::numbers::sqrt2;
    m_clip.reset();
}

void InputAudio::play(std::shared_ptr<const std::vector<std::uint8_t>> alaw) {
    m_clip = std::move(alaw);
    m_clipPos = 0;
    m_mode = m_clip && !m_clip->empty() ? Mode::Clip : Mode::Silence;
}

std::uint8_t InputAudio::nextSample() {
    switch (m_mode) {
    case Mode::Tone: {
        const double value = m_amplitude * std::sin(m_phase);
        m_phase = std::fmod(m_phase + m_phaseStep, 2 * std::numbers::pi);
        return linear_to_alaw(static_cast<int>(std::lrint(value)));
    }
    case Mode::Noise: {
        const double value = std::clamp(m_amplitude * m_gauss(m_random), -kFullScale, kFullScale);
        return linear_to_alaw(static_cast<int>(std::lrint(value)));
    }
    case Mode::Clip: {
        const std::uint8_t sample = (*m_clip)[m_clipPos++];
        if (m_clipPos >= m_clip->size()) {
            setSilence();
        }
        return sample;
    }
    case Mode::Silence: break;
    }
    return AudioConvert::kAlawSilence;
}

void InputAudio::fill(std::span<std::uint8_t> out) {
    for (std::uint8_t& sample : out) {
        sample = nextSample();
    }
}

}  // namespace kovan::devsim
