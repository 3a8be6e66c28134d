/*
 * Serializes a WaveFormat into its little-endian stored form and into a RIFF "fmt " chunk body.
 * toBytes builds the whole 82-byte image, and writeFmtChunk copies only its first fmtChunkSize
 * bytes, so both share one layout.
 */
#include "common/audio/CodecDefs.h"

#include <algorithm>

#include "common/audio/LittleEndian.h"

namespace kovan::audio {

namespace {

std::size_t meaningfulExtra(const WaveFormat& f) {
    return std::min<std::size_t>(f.extraSize, WaveFormat::kMaxExtraBytes);
}

}  // namespace

std::array<std::uint8_t, WaveFormat::kStoredSize> WaveFormat::toBytes() const {
    std::array<std::uint8_t, kStoredSize> out{};
    le::put16(out, 0, formatTag);
    le::put16(out, 2, channels);
    le::put32(out, 4, samplesPerSec);
    le::put32(out, 8, avgBytesPerSec);
    le::put16(out, 12, blockAlign);
    le::put16(out, 14, bitsPerSample);
    const std::size_t extraBytes = meaningfulExtra(*this);
    // The stored cbSize is the clamped count, so an extraSize above 64 never reaches past the
    // extra array; extraSize 70 stores 64.
    le::put16(out, 16, static_cast<std::uint16_t>(extraBytes));
    std::copy_n(extra.begin(), extraBytes, out.begin() + kBaseSize);
    return out;
}

std::size_t WaveFormat::fmtChunkSize() const {
    // PCM without extra data drops the cbSize field and gives 16; anything else gives 18 plus the
    // extra bytes. GSM's 2 extra bytes give 20.
    if (formatTag == kPcmFormatTag && extraSize == 0) return 16;
    return kBaseSize + meaningfulExtra(*this);
}

std::size_t WaveFormat::writeFmtChunk(std::span<std::uint8_t> out) const {
    const std::size_t size = fmtChunkSize();
    // Returns 0 and writes nothing when the buffer is too small.
    if (out.size() < size) return 0;
    const auto stored = toBytes();
    std::copy_n(stored.begin(), size, out.begin());
    return size;
}

}  // namespace kovan::audio
