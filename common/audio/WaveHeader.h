#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/audio/CodecDefs.h"

// What the chunks of a RIFF WAVE file say before its audio: the format, the optional "fact" sample
// count and where the data chunk lies. Parsed from the file's first bytes; every offset and length is
// checked against what was read and against the file's size, so any input yields a result or nothing.
namespace kovan::audio {

class WaveHeader {
public:
    // Size written while a file is still growing; readers then take the data to run to the end.
    static constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

    // `head` is the start of a file of `fileSize` bytes. Needs "RIFF", "WAVE", a "fmt " chunk and the
    // start of a "data" chunk within `head`.
    static std::optional<WaveHeader> parse(std::span<const std::uint8_t> head, std::uint64_t fileSize);

    const WaveFormat& format() const { return m_format; }
    // The format tag, with WAVE_FORMAT_EXTENSIBLE resolved to its sub-format's tag.
    std::uint16_t effectiveFormatTag() const;

    bool hasFact() const { return m_factOffset != 0; }
    std::uint64_t factOffset() const { return m_factOffset; }  // offset of the sample count field
    std::uint32_t factSamples() const { return m_factSamples; }

    std::uint64_t dataSizeOffset() const { return m_dataOffset - 4; }  // offset of the data size field
    std::uint64_t dataOffset() const { return m_dataOffset; }          // first audio byte
    std::uint32_t declaredDataSize() const { return m_declaredDataSize; }
    // Audio bytes actually present: the declared size, or everything to the end of the file when the
    // size is unknown or larger than the file.
    std::uint64_t dataSize() const { return m_dataSize; }

private:
    WaveFormat m_format;             // body of the "fmt " chunk
    std::uint64_t m_factOffset = 0;  // 0 when there is no "fact" chunk
    std::uint32_t m_factSamples = 0;
    std::uint64_t m_dataOffset = 0;
    std::uint32_t m_declaredDataSize = 0;
    std::uint64_t m_dataSize = 0;
};

}  // namespace kovan::audio
