/*
 * Builds the whole WAVE image in memory and then writes it to the file in one go. put16 and put32
 * emit little-endian bytes whatever the host's byte order, and tag copies a four-letter chunk
 * name. The header fields follow the fixed 44-byte layout and come before the sample data.
 */
#include "tools/kovanctl/PcmWaveFile.h"

#include <fstream>
#include <vector>

namespace kovan::ctl {
namespace {

void put16(std::vector<char>& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::vector<char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void tag(std::vector<char>& out, const char* four) { out.insert(out.end(), four, four + 4); }

}  // namespace

bool PcmWaveFile::write(const std::string& path, std::span<const std::int16_t> samples, int sampleRate,
                        int channels) {
    // The span holds every channel's samples, at two bytes each.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels) * 2;
    std::vector<char> bytes;
    bytes.reserve(44 + dataBytes);
    tag(bytes, "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36 header bytes, plus the
    // data.
    put32(bytes, 36 + dataBytes);
    tag(bytes, "WAVE");
    tag(bytes, "fmt ");
    put32(bytes, 16);
    put16(bytes, 1);  // PCM
    put16(bytes, static_cast<std::uint32_t>(channels));
    put32(bytes, static_cast<std::uint32_t>(sampleRate));
    // Bytes per second: at 22050 Hz mono this is 22050 × 2 = 44100.
    put32(bytes, static_cast<std::uint32_t>(sampleRate) * blockAlign);
    put16(bytes, blockAlign);
    put16(bytes, 16);
    tag(bytes, "data");
    put32(bytes, dataBytes);
    // The cast to uint16_t keeps the two's-complement bit pattern, so -1 is written as FF FF.
    for (const std::int16_t s : samples) put16(bytes, static_cast<std::uint16_t>(s));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close() flushes the stream, so a failure to open, to write or to flush all show in the
    // stream state returned here.
    return static_cast<bool>(out);
}

}  // namespace kovan::ctl
