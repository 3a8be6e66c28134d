/*
 * Transcodes a live GSM stream into Ogg Opus pages as the bytes arrive. The decoder's handler
 * appends decoded samples to m_source. write then resamples those samples linearly to the encoder
 * rate one frame at a time, encodes each frame and emits a page every kFramesPerPage packets.
 * m_sourceBase and m_next are absolute sample counts, so the buffer can be trimmed at the front
 * without disturbing the index arithmetic.
 */
#include "web/LiveOggOpus.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>

#include "web/OggOpusStream.h"

namespace kovan::web {

// A source rate of 0 is replaced by 22050; the rate also goes into the OpusHead input-rate field
// through start.
LiveOggOpus::LiveOggOpus(std::uint32_t sourceRate) : m_sourceRate(sourceRate == 0 ? 22050 : sourceRate) {
    m_encoder = OggOpusStream::makeEncoder();
    opus_int32 lookahead = 0;
    if (m_encoder) opus_encoder_ctl(m_encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    // Pre-skip is counted at 48 kHz, so the look-ahead, measured at kOpusRate, is doubled.
    m_preSkip = int(lookahead) * (48000 / OggOpusStream::kOpusRate);
    m_decoder.setSampleHandler([this](std::span<const std::int16_t> pcm) {
        m_source.insert(m_source.end(), pcm.begin(), pcm.end());
    });
}

LiveOggOpus::~LiveOggOpus() {
    if (m_encoder) opus_encoder_destroy(m_encoder);
}

std::string LiveOggOpus::start() { return OggOpusStream::headerPages(m_preSkip, m_sourceRate); }

std::string LiveOggOpus::write(std::span<const std::uint8_t> gsm) {
    std::string out;
    if (!m_encoder) return out;
    m_decoder.write(gsm);
    constexpr int kFrame = OggOpusStream::kFrameSamples;
    std::array<std::int16_t, kFrame> pcm{};
    for (;;) {
        // A frame needs source samples up to the one after its last output sample.
        const std::uint64_t lastSource = ((m_next + kFrame - 1) * m_sourceRate) / OggOpusStream::kOpusRate + 1;
        if (lastSource >= m_sourceBase + m_source.size()) break;
        for (int j = 0; j < kFrame; ++j) {
            const std::uint64_t num = (m_next + std::uint64_t(j)) * m_sourceRate;
            const std::uint64_t i = num / OggOpusStream::kOpusRate - m_sourceBase;
            const double frac = double(num % OggOpusStream::kOpusRate) / OggOpusStream::kOpusRate;
            const double a = m_source[i], b = m_source[i + 1];
            pcm[std::size_t(j)] = std::int16_t(std::clamp(a + (b - a) * frac, -32768.0, 32767.0));
        }
        m_next += kFrame;
        std::array<unsigned char, 1275> packet{};
        const int n = opus_encode(m_encoder, pcm.data(), kFrame, packet.data(), OggOpusStream::kPacketBytes);
        if (n < 0) break;
        m_packets.emplace_back(reinterpret_cast<const char*>(packet.data()), std::size_t(n));
        ++m_frames;
        if (m_packets.size() == kFramesPerPage) {
            std::vector<std::string_view> views(m_packets.begin(), m_packets.end());
            // The granule is the pre-skip plus every sample encoded so far at 48 kHz: after the
            // first page that is 5*480*2 = 4800 plus the pre-skip. Sequence numbers start at 2
            // because the header pages use 0 and 1.
            OggOpusStream::appendPage(out, 0, std::uint64_t(m_preSkip) + m_frames * kFrame * (48000 / OggOpusStream::kOpusRate),
                                      m_sequence++, views);
            m_packets.clear();
        }
        // Forget the samples no later frame needs.
        const std::uint64_t keepFrom = (m_next * m_sourceRate) / OggOpusStream::kOpusRate;
        // Trimming waits until more than 4096 samples are stale, so the erase, which shifts the
        // whole vector, runs rarely.
        if (keepFrom > m_sourceBase + 4096) {
            const std::uint64_t drop = keepFrom - m_sourceBase;
            m_source.erase(m_source.begin(), m_source.begin() + std::ptrdiff_t(drop));
            m_sourceBase += drop;
        }
    }
    return out;
}

}  // namespace kovan::web
