#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct soxr;

// Streaming sample-rate conversion of 16-bit mono PCM (libsoxr, high quality, no dither). process()
// takes any number of samples and hands whatever is ready to the sample handler; flush() marks the
// end of the input, delivers the rest and leaves the resampler ready for a new stream. Equal rates pass
// the samples through untouched. One owner thread; the handler runs inside process()/flush().
namespace kovan::audio {

class Resampler {
public:
    // The samples are only valid during the call.
    using SampleHandler = std::function<void(std::span<const std::int16_t> samples)>;

    Resampler(double inputRate, double outputRate, SampleHandler onSamples = {});
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // False when the rates are not positive or libsoxr refused them (see errorText()).
    bool valid() const { return m_valid; }
    const std::string& errorText() const { return m_error; }
    double inputRate() const { return m_inputRate; }
    double outputRate() const { return m_outputRate; }

    void setSampleHandler(SampleHandler onSamples) { m_onSamples = std::move(onSamples); }

    void process(std::span<const std::int16_t> in);
    void flush();

private:
    static constexpr std::size_t kOutputChunk = 4096;

    void emit(std::size_t count);

    double m_inputRate = 0;
    double m_outputRate = 0;
    bool m_valid = false;
    bool m_passThrough = false;       // equal rates: nothing to convert
    soxr* m_soxr = nullptr;           // libsoxr stream, null when passing through or invalid
    SampleHandler m_onSamples;        // receives converted samples
    std::vector<std::int16_t> m_out;  // output chunk, allocated once
    std::string m_error;
};

}  // namespace kovan::audio
