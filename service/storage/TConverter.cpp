/*
 * Turns one source WAVE into a headerless ".res" sample file in two passes. convertToOutput
 * decodes the source with WaveReader to mono 16-bit frames and feeds them through a Resampler. The
 * Resampler's callback converts each chunk to unsigned 8-bit and appends it to the working file,
 * after a placeholder header whose two size fields are patched at the end. TrimHeader copies
 * everything after the 44 header bytes into a ".tmp" file and renames that onto the ".res" name.
 * Convert runs the two passes in order and removes the working file whatever their outcome.
 */
#include "service/storage/TConverter.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <vector>

#include "common/audio/FileByteSink.h"
#include "common/audio/LittleEndian.h"
#include "common/audio/Resampler.h"
#include "common/audio/UnsignedPcm8.h"
#include "common/audio/WaveReader.h"
#include "service/storage/Texts.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;

// Frames read per pass and the starting size of the byte buffer; that buffer grows when the
// resampler hands over a longer chunk.
constexpr std::size_t kReadFrames = 4096;
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 40;
// The data size field is 32 bits; the RIFF size adds the 36 header bytes after it.
constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;

// Lays out RIFF tag, RIFF size, "WAVE", a 16-byte fmt chunk filled by WaveFormat, then the "data"
// tag and size; for 1000 data bytes the RIFF field holds 1036.
std::array<std::uint8_t, TConverter::kCanonicalHeaderSize> canonicalHeader(const audio::WaveFormat& format,
                                                                           std::uint32_t dataBytes) {
    std::array<std::uint8_t, TConverter::kCanonicalHeaderSize> h{};
    audio::le::putTag(h, 0, "RIFF");
    audio::le::put32(h, kRiffSizeOffset, 36 + dataBytes);
    audio::le::putTag(h, 8, "WAVE");
    audio::le::putTag(h, 12, "fmt ");
    audio::le::put32(h, 16, 16);
    format.writeFmtChunk(std::span(h).subspan(20, 16));
    audio::le::putTag(h, 36, "data");
    audio::le::put32(h, kDataSizeOffset, dataBytes);
    return h;
}

std::array<std::uint8_t, 4> encode32(std::uint32_t v) {
    std::array<std::uint8_t, 4> b{};
    audio::le::put32(b, 0, v);
    return b;
}

audio::WaveFormat formatOf(const audio::WaveInfo& info) {
    audio::WaveFormat f;
    f.formatTag = info.formatTag;
    f.channels = info.channels;
    f.samplesPerSec = info.sampleRate;
    f.avgBytesPerSec = info.avgBytesPerSec;
    f.blockAlign = info.blockAlign;
    f.bitsPerSample = info.bitsPerSample;
    return f;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

TConverter::TConverter(std::string sourcePath, TLogger* logger)
    : m_sourcePath(std::move(sourcePath)),
      m_inputFormat(audio::kRecordingCodec.waveFormat),
      m_outputFormat(audio::kDevicePlaybackFormat.waveFormat),
      m_logger(logger) {}

// For "a/b/123.wav" and ".res" this gives "a/b/123.res"; a name without an extension just gains
// one.
std::string TConverter::withExtension(const std::string& path, const std::string& extension) {
    return fs::path(path).replace_extension(extension).string();
}

bool TConverter::Convert() {
    // Cleared first, so a failed call leaves resultPath empty even after an earlier success.
    m_resultPath.clear();
    m_outputPath = withExtension(m_sourcePath, ".res");
    m_workPath = m_outputPath + kPartSuffix;
    std::error_code ec;
    if (!convertToOutput()) {
        // What was written is no sound for the device.
        if (m_workPath != m_sourcePath) fs::remove(m_workPath, ec);
        if (m_logger) m_logger->error(storagetext::kConvertError);
        return false;
    }
    const bool trimmed = TrimHeader();
    // The working file goes whether or not trimming succeeded; only the ".res" file is meant to
    // remain.
    fs::remove(m_workPath, ec);
    if (!trimmed) {
        // A ".res" file still carrying its header would play the header as a click: none is made.
        if (m_logger) m_logger->error(storagetext::kTrimHeaderError);
        return false;
    }
    return true;
}

// TrimHeader writes to the source name with ".tmp", so a source already ending in ".tmp" would be
// truncated before it is read.
bool TConverter::convertToOutput() {
    // A source named like the output or a working file would be overwritten by its own conversion.
    if (m_outputPath == m_sourcePath || m_workPath == m_sourcePath ||
        withExtension(m_sourcePath, ".tmp") == m_sourcePath)
        return false;

    audio::WaveReader reader;
    if (!reader.open(m_sourcePath)) return false;
    m_inputFormat = formatOf(reader.info());

    auto sink = audio::FileByteSink::create(m_workPath);
    // The header goes in with a data size of 0 as a placeholder; both size fields are overwritten
    // once the real length is known.
    if (!sink || !sink->append(canonicalHeader(m_outputFormat, 0))) return false;

    bool failed = false;
    std::uint64_t dataBytes = 0;
    std::vector<std::uint8_t> bytes(kReadFrames);
    audio::Resampler resampler(reader.info().sampleRate, m_outputFormat.samplesPerSec,
                               [&](std::span<const std::int16_t> samples) {
                                   // The resampler keeps calling after a failure, so later chunks
                                   // are dropped rather than appended to a broken file.
                                   if (failed) return;
                                   if (bytes.size() < samples.size()) bytes.resize(samples.size());
                                   const auto out = std::span(bytes).first(samples.size());
                                   audio::UnsignedPcm8::fromLinear(samples, out);
                                   dataBytes += out.size();
                                   // One byte per sample, so dataBytes counts samples; the ceiling
                                   // keeps the 32-bit cast below lossless.
                                   failed = dataBytes > kMaxDataBytes || !sink->append(out);
                               });
    if (!resampler.valid()) return false;

    std::vector<std::int16_t> frames(kReadFrames);
    for (std::size_t n; !failed && (n = reader.readMono(frames)) > 0;)
        resampler.process(std::span(frames).first(n));
    // Flushing only on success hands over the samples the resampler still holds without writing
    // after an error.
    if (!failed) resampler.flush();
    reader.close();
    if (failed) return false;

    // dataBytes is at most kMaxDataBytes here, so 36 + size still fits the 32-bit RIFF field.
    const auto size = static_cast<std::uint32_t>(dataBytes);
    return sink->overwrite(kRiffSizeOffset, encode32(36 + size)) &&
           sink->overwrite(kDataSizeOffset, encode32(size));
}

bool TConverter::TrimHeader() {
    if (!fileExists(m_sourcePath) || !fileExists(m_workPath)) return false;
    const std::string tmpPath = withExtension(m_sourcePath, ".tmp");
    {
        std::ifstream in(m_workPath, std::ios::binary);
        std::ofstream out(tmpPath, std::ios::binary | std::ios::trunc);
        if (!in || !out) return false;
        in.seekg(static_cast<std::streamoff>(kCanonicalHeaderSize));
        // Streaming an rdbuf that yields no characters sets failbit on the output, so empty audio
        // is skipped to give an empty but valid ".tmp".
        if (in && in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
        out.flush();
        if (!out) return false;
    }
    if (!fileExists(tmpPath)) return false;
    // Whole now: it takes the ".res" name in one step (replacing an older file of the name, which a
    // player that has it open goes on reading to its end).
    std::error_code ec;
    // Overwrites an existing ".res" in one rename; on failure the ".tmp" is removed so nothing
    // half-made stays.
    fs::rename(tmpPath, m_outputPath, ec);
    if (ec) {
        fs::remove(tmpPath, ec);
        return false;
    }
    m_resultPath = m_outputPath;
    return true;
}

}  // namespace kovan
