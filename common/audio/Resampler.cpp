#include "common/audio/Resampler.h"

#include <soxr.h>

#include "common/audio/Texts.h"

namespace kovan::audio {

Resampler::Resampler(double inputRate, double outputRate, SampleHandler onSamples)
    : m_inputRate(inputRate), m_outputRate(outputRate), m_onSamples(std::move(onSamples)) {
    if (!(inputRate > 0) || !(outputRate > 0)) {
        m_error = texts::kBadSampleRates;
        return;
    }
    m_out.resize(kOutputChunk);
    if (inputRate == outputRate) {
        m_passThrough = true;
        m_valid = true;
        return;
    }
    // Dither would only add noise before the GSM coder drops the low bits anyway, and keeps the
    // output from being reproducible.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    m_soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || m_soxr == nullptr) {
        m_error = soxr_strerror(error);
        if (m_soxr != nullptr) soxr_delete(m_soxr);
        m_soxr = nullptr;
        return;
    }
    m_valid = true;
}

Resampler::~Resampler() {
    if (m_soxr != nullptr) soxr_delete(m_soxr);
}

void Resampler::emit(std::size_t count) {
    if (count > 0 && m_onSamples) m_onSamples(std::span<const std::int16_t>(m_out.data(), count));
}

void Resampler::process(std::span<const std::int16_t> in) {
    if (!m_valid || in.empty()) return;
    if (m_passThrough) {
        if (m_onSamples) m_onSamples(in);
        return;
    }
    while (!in.empty()) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(m_soxr, in.data(), in.size(), &used, m_out.data(), m_out.size(), &made) != nullptr)
            return;
        emit(made);
        in = in.subspan(used);
        if (used == 0 && made == 0) return;  // no progress: never spin
    }
}

void Resampler::flush() {
    if (!m_valid || m_passThrough) return;
    // A null input tells libsoxr the stream ended; it then drains what its filters still hold.
    for (;;) {
        std::size_t made = 0;
        if (soxr_process(m_soxr, nullptr, 0, nullptr, m_out.data(), m_out.size(), &made) != nullptr) break;
        if (made == 0) break;
        emit(made);
    }
    soxr_clear(m_soxr);
}

}  // namespace kovan::audio
