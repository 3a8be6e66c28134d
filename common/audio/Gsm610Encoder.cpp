#include "common/audio/Gsm610Encoder.h"

#include <gsm.h>

#include <algorithm>
#include <new>

namespace kovan::audio {

namespace {

// In WAV49 mode libgsm packs the first frame of a block into 32 bytes and half of the next byte,
// which the second frame completes: the second frame is written from byte 32.
constexpr std::size_t kSecondFrameOutputOffset = 32;

}  // namespace

Gsm610Encoder::Gsm610Encoder(BlockHandler onBlock) : m_gsm(gsm_create()), m_onBlock(std::move(onBlock)) {
    if (m_gsm == nullptr) throw std::bad_alloc();
    int on = 1;
    gsm_option(m_gsm, GSM_OPT_WAV49, &on);
}

Gsm610Encoder::~Gsm610Encoder() {
    gsm_destroy(m_gsm);
}

void Gsm610Encoder::encodeBlock(std::span<const std::int16_t, kGsmBlockSamples> pcm,
                                std::span<std::uint8_t, kGsmBlockBytes> block) {
    // libgsm takes non-const input; it reads the samples only, but a copy keeps the caller's const.
    std::array<gsm_signal, kGsmBlockSamples> in;
    std::copy(pcm.begin(), pcm.end(), in.begin());
    gsm_encode(m_gsm, in.data(), block.data());
    gsm_encode(m_gsm, in.data() + kGsmFrameSamples, block.data() + kSecondFrameOutputOffset);
}

void Gsm610Encoder::write(std::span<const std::int16_t> pcm) {
    while (!pcm.empty()) {
        const std::size_t take = std::min(pcm.size(), kGsmBlockSamples - m_pendingCount);
        std::copy_n(pcm.begin(), take, m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingCount));
        m_pendingCount += take;
        pcm = pcm.subspan(take);
        if (m_pendingCount == kGsmBlockSamples) emitPending();
    }
}

void Gsm610Encoder::flush() {
    if (m_pendingCount == 0) return;
    std::fill(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingCount), m_pending.end(), 0);
    emitPending();
}

void Gsm610Encoder::emitPending() {
    encodeBlock(m_pending, m_block);
    m_pendingCount = 0;
    if (m_onBlock) m_onBlock(m_block);
}

const std::array<std::uint8_t, kGsmBlockBytes>& Gsm610Encoder::silenceBlock() {
    static const std::array<std::uint8_t, kGsmBlockBytes> block = [] {
        std::array<std::uint8_t, kGsmBlockBytes> out{};
        const std::array<std::int16_t, kGsmBlockSamples> zeros{};
        Gsm610Encoder encoder;
        encoder.encodeBlock(zeros, out);
        return out;
    }();
    return block;
}

}  // namespace kovan::audio
