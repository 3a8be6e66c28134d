#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Generated test signals and the measurements audio tests judge them by (spandsp test style).
namespace kovan::test {

// amplitude in sample units; phase in radians.
std::vector<std::int16_t> sineWave(double hz, double sampleRate, std::size_t count, double amplitude,
                                   double phase = 0.0);

// Uniform noise in [-amplitude, amplitude] from a fixed seed, so failures reproduce.
std::vector<std::int16_t> noise(std::size_t count, int amplitude, unsigned seed = 1);

struct Alignment {
    std::size_t lag = 0;  // how many samples `test` lags behind `reference`
    double snrDb = -1e9;  // signal-to-error ratio at that lag
};

// Tries every lag in [0, maxLag] and keeps the best SNR of test[i + lag] against reference[i],
// leaving out `skip` samples at both ends (start-up and tail of codecs and filters).
Alignment alignedSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test,
                     std::size_t maxLag, std::size_t skip);

// Frequency of a clean tone from its rising zero crossings (interpolated); 0 if it has fewer than two.
double toneFrequency(std::span<const std::int16_t> samples, double sampleRate);

int maxAbs(std::span<const std::int16_t> samples);

// The telephone band, where line noise and a signal's SNR are measured.
inline constexpr double kTelephoneBandLow = 300.0;
inline constexpr double kTelephoneBandHigh = 3400.0;

// Gaussian noise limited to [lowHz, highHz] (eighth-order Butterworth sides, so next to nothing lies
// outside the band) with the given RMS, from a fixed seed. Not rounded: callers add it to a signal first.
std::vector<double> bandNoise(std::size_t count, double sampleRate, double lowHz, double highHz, double rms,
                              unsigned seed = 1);

// RMS of the samples that are not zero (the sounding part of a burst with silence around it).
double soundingRms(std::span<const std::int16_t> samples);

// RMS of a full-scale sine of dbfs (how the project states levels).
double dbfsToRms(double dbfs);

}  // namespace kovan::test
