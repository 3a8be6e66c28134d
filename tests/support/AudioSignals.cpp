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
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

std::vector<std::int16_t> noise(std::size_t count, int amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<std::int16_t> out(count);
    for (auto& s : out) s = static_cast<std::int16_t>(dist(gen));
    return out;
}

Alignment alignedSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test,
                     std::size_t maxLag, std::size_t skip) {
    Alignment best;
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
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * sampleRate / (last - first);
}

int maxAbs(std::span<const std::int16_t> samples) {
    int m = 0;
    for (auto s : samples) m = std::max(m, std::abs(static_cast<int>(s)));
    return m;
}

}  // namespace kovan::test
