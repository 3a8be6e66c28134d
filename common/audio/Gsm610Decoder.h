#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/audio/CodecDefs.h"

struct gsm_state;

// GSM 06.10 decoder for WAVE_FORMAT_GSM610 blocks (libgsm in WAV49 mode): one 65-byte block gives 320
// samples of 16-bit PCM. write() takes bytes in any pieces (audio packets need not end on a block
// boundary) and hands the samples of every completed block to the sample handler. Not thread-safe:
// one owner thread; the handler runs inside write() on that thread.
namespace kovan::audio {

class Gsm610Decoder {
public:
    // The samples are only valid during the call.
    using SampleHandler = std::function<void(std::span<const std::int16_t> samples)>;

    explicit Gsm610Decoder(SampleHandler onSamples = {});
    ~Gsm610Decoder();
    Gsm610Decoder(const Gsm610Decoder&) = delete;
    Gsm610Decoder& operator=(const Gsm610Decoder&) = delete;

    void setSampleHandler(SampleHandler onSamples) { m_onSamples = std::move(onSamples); }

    // Decodes one whole block. A frame libgsm rejects comes out as silence and the result is false.
    bool decodeBlock(std::span<const std::uint8_t, kGsmBlockBytes> block,
                     std::span<std::int16_t, kGsmBlockSamples> pcm);

    void write(std::span<const std::uint8_t> bytes);
    // Drops the bytes of an incomplete block (a new stream starts on a block boundary).
    void discardPending() { m_pendingCount = 0; }
    std::size_t pendingBytes() const { return m_pendingCount; }

private:
    gsm_state* m_gsm = nullptr;                            // libgsm handle, WAV49 mode, decode only
    SampleHandler m_onSamples;                             // receives each decoded block
    std::array<std::uint8_t, kGsmBlockBytes> m_pending{};  // bytes of the block being filled
    std::size_t m_pendingCount = 0;                        // how many of m_pending are filled
    std::array<std::int16_t, kGsmBlockSamples> m_pcm{};    // samples of the latest block
};

}  // namespace kovan::audio
