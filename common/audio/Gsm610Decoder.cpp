#include "common/audio/Gsm610Decoder.h"

#include <gsm.h>

#include <algorithm>
#include <new>

namespace kovan::audio {

namespace {

// The first frame of a WAV49 block ends with half a byte that belongs to it, so the decoder reads
// 33 bytes for it and the second frame from byte 33 (the encoder writes it from byte 32).
constexpr std::size_t kSecondFrameInputOffset = 33;

}  // namespace

Gsm610Decoder::Gsm610Decoder(SampleHandler onSamples)
    : m_gsm(gsm_create()), m_onSamples(std::move(onSamples)) {
    if (m_gsm == nullptr) throw std::bad_alloc();
    int on = 1;
    gsm_option(m_gsm, GSM_OPT_WAV49, &on);
}

Gsm610Decoder::~Gsm610Decoder() {
    gsm_destroy(m_gsm);
}

bool Gsm610Decoder::decodeBlock(std::span<const std::uint8_t, kGsmBlockBytes> block,
                                std::span<std::int16_t, kGsmBlockSamples> pcm) {
    // libgsm takes non-const input; it only reads it.
    std::array<gsm_byte, kGsmBlockBytes> in;
    std::copy(block.begin(), block.end(), in.begin());
    std::array<gsm_signal, kGsmBlockSamples> out{};
    // Both halves are always decoded so the handle's frame parity stays in step with the blocks.
    const bool firstOk = gsm_decode(m_gsm, in.data(), out.data()) == 0;
    const bool secondOk =
        gsm_decode(m_gsm, in.data() + kSecondFrameInputOffset, out.data() + kGsmFrameSamples) == 0;
    if (!firstOk) std::fill_n(out.begin(), kGsmFrameSamples, 0);
    if (!secondOk) std::fill_n(out.begin() + kGsmFrameSamples, kGsmFrameSamples, 0);
    std::copy(out.begin(), out.end(), pcm.begin());
    return firstOk && secondOk;
}

void Gsm610Decoder::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), kGsmBlockBytes - m_pendingCount);
        std::copy_n(bytes.begin(), take, m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingCount));
        m_pendingCount += take;
        bytes = bytes.subspan(take);
        if (m_pendingCount == kGsmBlockBytes) {
            m_pendingCount = 0;
            decodeBlock(m_pending, m_pcm);
            if (m_onSamples) m_onSamples(m_pcm);
        }
    }
}

}  // namespace kovan::audio
