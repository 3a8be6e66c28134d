#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The two sound formats every part of Kovan agrees on: the recording codec (GSM 6.10 in WAVE, used for
// recordings, live listening and playback to clients) and the device playback format (unsigned 8-bit
// PCM, used only for sound the device plays into a line). Both programs compile the same values in.
namespace kovan::audio {

// Every input of the device, and so every recording, runs at this rate.
inline constexpr std::uint32_t kDeviceSampleRate = 22050;

inline constexpr std::uint16_t kPcmFormatTag = 1;
inline constexpr std::uint16_t kIeeeFloatFormatTag = 3;
inline constexpr std::uint16_t kALawFormatTag = 6;
inline constexpr std::uint16_t kMuLawFormatTag = 7;
inline constexpr std::uint16_t kGsmFormatTag = 49;
inline constexpr std::uint16_t kExtensibleFormatTag = 0xFFFE;

// WAVE_FORMAT_GSM610 packs two 160-sample GSM 06.10 frames into one 65-byte block.
inline constexpr std::size_t kGsmFrameSamples = 160;
inline constexpr std::size_t kGsmBlockSamples = 320;
inline constexpr std::size_t kGsmBlockBytes = 65;
inline constexpr std::uint32_t kGsmBytesPerSecond = 4478;  // 22050 * 65 / 320, rounded down

// A WAVEFORMATEX (18 bytes) with room for 64 bytes of format-specific data: 82 bytes when stored.
struct WaveFormat {
    static constexpr std::size_t kBaseSize = 18;
    static constexpr std::size_t kMaxExtraBytes = 64;
    static constexpr std::size_t kStoredSize = kBaseSize + kMaxExtraBytes;

    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;  // cbSize: how many bytes of `extra` are meaningful
    std::array<std::uint8_t, kMaxExtraBytes> extra{};

    // The stored 82-byte form; bytes past the meaningful extra data are 0.
    std::array<std::uint8_t, kStoredSize> toBytes() const;

    // Size of this format as the body of a RIFF "fmt " chunk: 16 for plain PCM (the canonical
    // header), otherwise 18 plus the extra bytes.
    std::size_t fmtChunkSize() const;

    // Writes the "fmt " chunk body; `out` must hold fmtChunkSize() bytes. Returns the bytes written.
    std::size_t writeFmtChunk(std::span<std::uint8_t> out) const;

    bool operator==(const WaveFormat&) const = default;
};

// A codec definition names a codec driver (manufacturer and product ID), the target format's tag and
// its index in that driver's list, and the wave format itself.
struct CodecDefinition {
    std::uint32_t manufacturerId = 0;
    std::uint32_t productId = 0;
    std::uint32_t formatTag = 0;
    std::uint32_t formatIndex = 0;
    WaveFormat waveFormat;
};

inline constexpr CodecDefinition kRecordingCodec{
    .manufacturerId = 1,
    .productId = 36,
    .formatTag = kGsmFormatTag,
    .formatIndex = 2,
    .waveFormat = {.formatTag = kGsmFormatTag,
                   .channels = 1,
                   .samplesPerSec = kDeviceSampleRate,
                   .avgBytesPerSec = kGsmBytesPerSecond,
                   .blockAlign = kGsmBlockBytes,
                   .bitsPerSample = 0,
                   .extraSize = 2,
                   // samples per block, 16-bit little-endian
                   .extra = {kGsmBlockSamples & 0xFF, kGsmBlockSamples >> 8}},
};

inline constexpr CodecDefinition kDevicePlaybackFormat{
    .manufacturerId = 1,
    .productId = 38,
    .formatTag = kPcmFormatTag,
    .formatIndex = 8,
    .waveFormat = {.formatTag = kPcmFormatTag,
                   .channels = 1,
                   .samplesPerSec = kDeviceSampleRate,
                   .avgBytesPerSec = kDeviceSampleRate,
                   .blockAlign = 1,
                   .bitsPerSample = 8,
                   .extraSize = 0,
                   .extra = {}},
};

}  // namespace kovan::audio
