#pragma once
// One of a channel's two audio encoders: 16-bit mono PCM at 22050 Hz in, the recording codec (GSM 6.10,
// 65-byte blocks) out, handed on in chunks of a fixed size — 1024 bytes to the recording stream, 256 bytes
// to live listeners. Every chunk goes to the chunk handler as soon as it is complete.
//
// open() settles the codec the recording codec definition names in the codec manager and fails with the
// system's texts (KytException) when it cannot; the buffers are made there, so write() never allocates.
//
// Threads: not locked; its owner serialises the calls (the channel thread for the recording encoder, the
// listener lock for the live encoder). The chunk handler runs inside write().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/audio/CodecDefs.h"
#include "common/audio/CodecRegistry.h"

namespace kovan {

namespace audio {
class Gsm610Encoder;
}

class TChannelEncoder {
public:
    // The chunk is only valid during the call.
    using ChunkHandler = std::function<void(std::span<const std::uint8_t> chunk)>;

    TChannelEncoder(std::size_t chunkBytes, ChunkHandler onChunk);
    ~TChannelEncoder();
    TChannelEncoder(const TChannelEncoder&) = delete;
    TChannelEncoder& operator=(const TChannelEncoder&) = delete;

    // Opens a fresh encoder for `definition` on the codec manager `codecs`, releasing an open one first
    // (its pending output is dropped). Throws KytException: "Belirtilen CODEC açılamadı.." without a driver,
    // "CODEC kaynak formatı boş." / "CODEC hedef formatı boş." without a format, "CODEC açılamadı. Sonuç:
    // (%d) %s" when the conversion cannot be made. A failed open leaves the encoder closed.
    void open(const audio::CodecRegistry& codecs,
              const audio::CodecDefinition& definition = audio::kRecordingCodec);
    // Frees the encoder; pending output is dropped.
    void close();
    bool isOpen() const { return m_encoder != nullptr; }

    // Encodes the samples; every chunk that completes goes to the handler. Nothing happens while closed.
    void write(std::span<const std::int16_t> pcm);

    // Output that has not reached a chunk yet (less than one chunk).
    std::span<const std::uint8_t> pending() const { return m_pending; }
    void dropPending() { m_pending.clear(); }

    std::size_t chunkBytes() const { return m_chunkBytes; }

private:
    void onBlock(std::span<const std::uint8_t> block);

    const std::size_t m_chunkBytes;
    ChunkHandler m_onChunk;
    std::unique_ptr<audio::Gsm610Encoder> m_encoder;  // null while closed
    std::vector<std::uint8_t> m_pending;              // capacity reserved at open: chunk + one block
};

}  // namespace kovan
