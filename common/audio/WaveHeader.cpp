#include "common/audio/WaveHeader.h"

#include <algorithm>

#include "common/audio/LittleEndian.h"

namespace kovan::audio {

namespace {

constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kRiffPreamble = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kMinFmtSize = 16;
// In WAVE_FORMAT_EXTENSIBLE the sub-format GUID starts 6 bytes into the extra data; its first two
// bytes are the format tag.
constexpr std::size_t kSubFormatOffset = 6;
constexpr std::size_t kExtensibleExtra = 22;

bool readFmt(std::span<const std::uint8_t> body, WaveFormat& f) {
    if (body.size() < kMinFmtSize) return false;
    f.formatTag = le::get16(body, 0);
    f.channels = le::get16(body, 2);
    f.samplesPerSec = le::get32(body, 4);
    f.avgBytesPerSec = le::get32(body, 8);
    f.blockAlign = le::get16(body, 12);
    f.bitsPerSample = le::get16(body, 14);
    f.extraSize = 0;
    f.extra.fill(0);
    if (body.size() >= WaveFormat::kBaseSize) {
        const std::size_t declared = le::get16(body, 16);
        const std::size_t present = body.size() - WaveFormat::kBaseSize;
        const std::size_t n = std::min({declared, present, WaveFormat::kMaxExtraBytes});
        std::copy_n(body.begin() + WaveFormat::kBaseSize, n, f.extra.begin());
        f.extraSize = static_cast<std::uint16_t>(n);
    }
    return true;
}

}  // namespace

std::optional<WaveHeader> WaveHeader::parse(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    if (head.size() > fileSize) head = head.first(static_cast<std::size_t>(fileSize));
    if (head.size() < kRiffPreamble || !le::isTag(head, 0, "RIFF") || !le::isTag(head, 8, "WAVE"))
        return std::nullopt;

    WaveHeader h;
    bool haveFmt = false;
    std::uint64_t pos = kRiffPreamble;
    // Every pass moves at least one chunk header forward, so the loop ends within head.size() / 8.
    while (pos + kChunkHeader <= head.size()) {
        const auto at = static_cast<std::size_t>(pos);
        const std::uint32_t size = le::get32(head, at + 4);
        const std::uint64_t body = pos + kChunkHeader;
        if (le::isTag(head, at, "data")) {
            if (!haveFmt) return std::nullopt;
            const std::uint64_t available = fileSize - body;
            h.m_dataOffset = body;
            h.m_declaredDataSize = size;
            h.m_dataSize = (size == kUnknownSize || size > available) ? available : size;
            return h;
        }
        if (le::isTag(head, at, "fmt ")) {
            // Only the part of the chunk a WaveFormat can hold is needed.
            const std::uint64_t wanted = std::min<std::uint64_t>(size, WaveFormat::kStoredSize);
            if (body + wanted > head.size()) return std::nullopt;
            if (!readFmt(head.subspan(static_cast<std::size_t>(body), static_cast<std::size_t>(wanted)),
                         h.m_format))
                return std::nullopt;
            haveFmt = true;
        } else if (le::isTag(head, at, "fact") && size >= 4 && body + 4 <= head.size()) {
            h.m_factOffset = body;
            h.m_factSamples = le::get32(head, static_cast<std::size_t>(body));
        }
        if (size == kUnknownSize) return std::nullopt;  // only the data chunk may be open-ended
        pos = body + size + (size & 1U);                // chunks are padded to an even length
    }
    return std::nullopt;
}

std::uint16_t WaveHeader::effectiveFormatTag() const {
    if (m_format.formatTag == kExtensibleFormatTag && m_format.extraSize >= kExtensibleExtra)
        return le::get16(m_format.extra, kSubFormatOffset);
    return m_format.formatTag;
}

}  // namespace kovan::audio
