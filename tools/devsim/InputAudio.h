#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace kovan::devsim {

// What one input of a simulated device hears: silence, a steady tone or white noise, and over it
// a clip played once: a WAVE file replaces what was there (silence follows it), a caller-ID burst
// sounds on top of the tone or noise, as it would on a real line. Produces A-law samples at
// 22050 Hz. Levels are dBFS of a full-scale sine (noise: the same RMS). One per input, on the
// simulator's loop thread.
class InputAudio {
public:
    static constexpr double kRate = 22050;

    InputAudio();

    void setSilence();
    void setTone(double hz, double dbfs);
    void setNoise(double dbfs);
    // Replaces what the input hears by the clip; silence follows it.
    void play(std::shared_ptr<const std::vector<std::uint8_t>> alaw);
    // Adds the clip to what the input hears (the tone or noise goes on under it and after it).
    void overlay(std::shared_ptr<const std::vector<std::uint8_t>> alaw);

    void fill(std::span<std::uint8_t> out);

private:
    enum class Mode { Silence, Tone, Noise };

    std::uint8_t nextSample();
    void dropFileClip();

    Mode m_mode = Mode::Silence;
    double m_phase = 0;         // tone phase, radians
    double m_phaseStep = 0;     // tone: radians per sample
    double m_amplitude = 0;     // tone peak or noise RMS, in linear sample units
    std::minstd_rand m_random;  // noise source, fixed seed: runs repeat
    std::normal_distribution<double> m_gauss{0.0, 1.0};
    std::shared_ptr<const std::vector<std::uint8_t>> m_clip;  // sounding over the mode while set
    std::size_t m_clipPos = 0;  // next clip sample
    bool m_clipMixes = false;   // the clip is a burst over the tone or noise, not a file in their place
};

}  // namespace kovan::devsim
