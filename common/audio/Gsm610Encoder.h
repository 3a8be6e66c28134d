#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/audio/CodecDefs.h"

struct gsm_state;

// GSM 06.10 encoder producing WAVE_FORMAT_GSM610 blocks (libgsm in WAV49 mode): 320 samples of 16-bit
// PCM become one 65-byte block. write() takes any number of samples and hands every completed block
// to the block handler; flush() pads a partial block with silence. Not thread-safe: one owner thread
// (the channel thread, the player) calls it; the handler runs inside write()/flush() on that thread.
namespace kovan::audio {

class Gsm610Encoder {
public:
    // The block is only valid during the call.
    using BlockHandler = std::function<void(std::span<const std::uint8_t> block)>;

    explicit Gsm610Encoder(BlockHandler onBlock = {});
    ~Gsm610Encoder();
    Gsm610Encoder(const Gsm610Encoder&) = delete;
    Gsm610Encoder& operator=(const Gsm610Encoder&) = delete;

    void setBlockHandler(BlockHandler onBlock) { m_onBlock = std::move(onBlock); }

    // Encodes one whole block directly (samples held by write() are not involved).
    void encodeBlock(std::span<const std::int16_t, kGsmBlockSamples> pcm,
                     std::span<std::uint8_t, kGsmBlockBytes> block);

    void write(std::span<const std::int16_t> pcm);
    // Completes a partial block with silence and emits it; nothing happens when none is pending.
    void flush();
    // Drops a partial block without emitting it.
    void discardPending() { m_pendingCount = 0; }
    std::size_t pendingSamples() const { return m_pendingCount; }

    // A block encoding 320 samples of silence from a fresh encoder; used to even out the block
    // count of a file.
    static const std::array<std::uint8_t, kGsmBlockBytes>& silenceBlock();

private:
    void emitPending();

    gsm_state* m_gsm = nullptr;                              // libgsm handle, WAV49 mode, encode only
    BlockHandler m_onBlock;                                  // receives each finished block
    std::array<std::int16_t, kGsmBlockSamples> m_pending{};  // samples of the block being filled
    std::size_t m_pendingCount = 0;                          // how many of m_pending are filled
    std::array<std::uint8_t, kGsmBlockBytes> m_block{};      // output of the latest block
};

}  // namespace kovan::audio
