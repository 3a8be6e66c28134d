/*
 * Builds test signals and measures them: 16-bit sine tones, uniform noise, and band-limited
 * Gaussian noise from a cascade of Butterworth sections, plus measurements of what comes back out.
 * alignedSnr finds the delay at which a processed signal best matches its reference. toneFrequency
 * estimates a tone by counting zero crossings, and the remaining helpers give RMS, peak and dBFS
 * levels. The random signals take a seed, so a test gets the same samples on every run.
 */
#include "support/AudioSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

namespace kovan::test {

std::vector<std::int16_t> sineWave(double hz, double sampleRate, std::size_t count, double amplitude,
                                   double phase) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double v =
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate + phase);
        // Clamped before rounding, so an amplitude above full scale saturates at 32767 or -32768
        // instead of wrapping in the cast.
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

std::vector<std::int16_t> noise(std::size_t count, int amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    // Uniform over [-amplitude, amplitude], both ends included.
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<std::int16_t> out(count);
    for (auto& s : out) s = static_cast<std::int16_t>(dist(gen));
    return out;
}

Alignment alignedSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test,
                     std::size_t maxLag, std::size_t skip) {
    Alignment best;
    // Tries each delay of test against reference, from 0 up to maxLag, and keeps the one with the
    // highest SNR. It stops early once the overlap left, less `skip` at each end, is empty.
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        if (test.size() <= lag) break;
        const std::size_t n = std::min(reference.size(), test.size() - lag);
        if (n <= 2 * skip) break;
        double signal = 0;
        double error = 0;
        for (std::size_t i = skip; i < n - skip; ++i) {
            const double r = reference[i];
            const double d = r - test[i + lag];
            signal += r * r;
            error += d * d;
        }
        // Error is floored at 1e-9, so an exact match gives a large finite SNR rather than a
        // division by zero.
        const double snr = 10.0 * std::log10(signal / std::max(error, 1e-9));
        if (snr > best.snrDb) best = {lag, snr};
    }
    return best;
}

double toneFrequency(std::span<const std::int16_t> samples, double sampleRate) {
    double first = -1;
    double last = -1;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double a = samples[i - 1];
        const double b = samples[i];
        if (a < 0 && b >= 0) {
            // The crossing is placed by linear interpolation between the two samples: a = -100 and
            // b = 300 at i = 10 put it at 9.25.
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // crossings - 1 whole periods lie between the first and last crossing. A 400 Hz tone at 22050
    // Hz crosses every 55.125 samples, giving 400.
    return static_cast<double>(crossings - 1) * sampleRate / (last - first);
}

namespace {

// One second-order section of a Butterworth filter (bilinear transform), transposed direct form II.
struct Section {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    // z1 and z2 carry over between calls, so a Section must filter one stream, in order.
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Section k of n of a Butterworth low-pass (highPass false) or high-pass at cornerHz.
Section butterworth(int k, int n, double cornerHz, double sampleRate, bool highPass) {
    // Q of section k comes from its pole angle: for n = 4, k = 0 gives 1 / (2 cos(pi/16)) ≈ 0.51
    // and k = 3 gives ≈ 2.56.
    const double q = 1.0 / (2.0 * std::cos(std::numbers::pi * (2.0 * k + 1.0) / (4.0 * n)));
    const double w = 2.0 * std::numbers::pi * cornerHz / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Section s{};
    if (highPass) {
        s.b0 = (1.0 + c) / 2.0 / a0;
        s.b1 = -(1.0 + c) / a0;
    } else {
        s.b0 = (1.0 - c) / 2.0 / a0;
        s.b1 = (1.0 - c) / a0;
    }
    // Both forms have b2 equal to b0. Every coefficient is divided by a0, so the recurrence in
    // step needs no a0.
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

}  // namespace

std::vector<double> bandNoise(std::size_t count, double sampleRate, double lowHz, double highHz, double rms,
                              unsigned seed) {
    constexpr int kSections = 4;  // per side: eighth order
    std::vector<Section> filter;
    for (int k = 0; k < kSections; ++k) {
        filter.push_back(butterworth(k, kSections, lowHz, sampleRate, true));
        // The low-pass side is added only below half the sample rate; at or above it, the result
        // is high-passed only.
        if (highHz < sampleRate / 2) filter.push_back(butterworth(k, kSections, highHz, sampleRate, false));
    }
    std::mt19937 gen(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    // The filters settle on a stretch that is thrown away.
    const std::size_t settle = static_cast<std::size_t>(sampleRate / 10);
    std::vector<double> out(count);
    double power = 0;
    for (std::size_t i = 0; i < settle + count; ++i) {
        double v = white(gen);
        for (Section& s : filter) v = s.step(v);
        if (i >= settle) {
            out[i - settle] = v;
            power += v * v;
        }
    }
    // With no samples, or all-zero output, the samples come back unscaled.
    if (count == 0 || power <= 0) return out;
    // Scales so the RMS over the kept samples equals rms.
    const double scale = rms / std::sqrt(power / static_cast<double>(count));
    for (double& v : out) v *= scale;
    return out;
}

double soundingRms(std::span<const std::int16_t> samples) {
    double power = 0;
    std::size_t sounding = 0;
    for (const std::int16_t s : samples) {
        // Zero samples do not count: {0, 3, -4, 0} gives sqrt(25 / 2) ≈ 3.54.
        if (s != 0) {
            power += static_cast<double>(s) * s;
            ++sounding;
        }
    }
    return sounding == 0 ? 0.0 : std::sqrt(power / static_cast<double>(sounding));
}

double dbfsToRms(double dbfs) {
    // RMS of a sine whose peak is dbfs below 32767: 0 dBFS gives ≈ 23170 and -6 dBFS gives ≈
    // 11613.
    return 32767.0 * std::pow(10.0, dbfs / 20.0) / std::sqrt(2.0);
}

int maxAbs(std::span<const std::int16_t> samples) {
    int m = 0;
    // Widened to int so that -32768 gives 32768.
    for (auto s : samples) m = std::max(m, std::abs(static_cast<int>(s)));
    return m;
}

}  // namespace kovan::test
