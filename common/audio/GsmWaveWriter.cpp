/*
 * Streams GSM 6.10 blocks into a WAVE file behind a header whose sizes start as unknown, then
 * patches them in place; repairHeader applies the same patching through a raw descriptor to a file
 * left unfinished. write() sends runs of whole blocks through appendBlocks in one sink append and
 * gathers stray bytes in m_partial until a block completes. appendBlock is where m_blocks grows
 * one at a time and where kMaxBlocks is enforced. open() must come first; close() evens the count
 * with the encoder's silence block and rewrites only the three size fields.
 */
#include "common/audio/GsmWaveWriter.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/audio/FileByteSink.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/LittleEndian.h"
#include "common/audio/WaveHeader.h"

namespace kovan::audio {

namespace {

// Header layout: the 12-byte RIFF preamble, then "fmt " (8 + 20 bytes) ending at 40, then "fact"
// (8 + 4) with its count at 48, then the "data" tag at 52, its size at 56 and the audio from 60.
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kFmtOffset = 12;
constexpr std::size_t kFactOffset = 40;
constexpr std::size_t kFactCountOffset = 48;
constexpr std::size_t kDataSizeOffset = 56;
// Recording headers are 60 bytes; a little more is read so unusual but valid layouts still parse.
constexpr std::size_t kRepairHeadBytes = 4096;

std::array<std::uint8_t, 4> encode32(std::uint32_t v) {
    std::array<std::uint8_t, 4> b{};
    le::put32(b, 0, v);
    return b;
}

// The sample count is 64-bit because kMaxBlocks times 320 samples does not fit in 32 bits; for
// example, 100 blocks give 32000 samples.
RecordingLength lengthOf(std::uint32_t blocks, std::uint32_t sampleRate = kDeviceSampleRate) {
    const std::uint64_t samples = std::uint64_t{blocks} * kGsmBlockSamples;
    return {blocks, samples, static_cast<double>(samples) / sampleRate};
}

// Mono GSM 6.10 in 65-byte blocks; the rate only scales the duration.
bool isGsmRecordingFormat(const WaveFormat& f) {
    // Requiring samplesPerSec > 0 also keeps the division in lengthOf away from zero.
    const WaveFormat& want = kRecordingCodec.waveFormat;
    return f.formatTag == want.formatTag && f.channels == want.channels && f.blockAlign == want.blockAlign &&
           f.samplesPerSec > 0;
}

bool readAll(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Each read starts at the file's beginning plus what is already read; a read of 0 means
        // the file ended before the span filled, which counts as failure.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A write of 0 is treated as failure so the loop cannot spin.
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Most blocks a data chunk starting at `dataOffset` may hold so that the RIFF size still fits in 32
// bits after evening out.
std::uint64_t maxBlocksAfter(std::uint64_t dataOffset) {
    // Subtracting 1 from kUnknownSize keeps the RIFF size from reading as "unknown"; the -1 and &
    // ~1 leave an even count. For dataOffset 60: (4294967294 - 52) / 65 = 66076419, then 66076418,
    // which equals kMaxBlocks.
    return ((GsmWaveWriter::kUnknownSize - 1 - (dataOffset - 8)) / kGsmBlockBytes - 1) & ~std::uint64_t{1};
}

}  // namespace

GsmWaveWriter::GsmWaveWriter(std::unique_ptr<ByteSink> sink) : m_sink(std::move(sink)) {}

// close() returns at once for a writer that was never opened or is already closed.
GsmWaveWriter::~GsmWaveWriter() {
    close();
}

std::unique_ptr<GsmWaveWriter> GsmWaveWriter::createFile(const std::string& path) {
    auto sink = FileByteSink::create(path);
    if (!sink) return nullptr;
    return std::make_unique<GsmWaveWriter>(std::move(sink));
}

// With a count, the RIFF size is 52 + blocks * 65: 2 blocks give data 130, RIFF 182 and fact 640.
// Without one, all three fields are 0xFFFFFFFF. The 32-bit products stay in range while blocks ≤
// kMaxBlocks.
std::array<std::uint8_t, GsmWaveWriter::kHeaderSize> GsmWaveWriter::header(
    std::optional<std::uint32_t> blocks) {
    std::array<std::uint8_t, kHeaderSize> h{};
    const std::uint32_t dataSize =
        blocks ? *blocks * static_cast<std::uint32_t>(kGsmBlockBytes) : kUnknownSize;
    le::putTag(h, 0, "RIFF");
    le::put32(h, kRiffSizeOffset,
              blocks ? static_cast<std::uint32_t>(kHeaderSize - 8) + dataSize : kUnknownSize);
    le::putTag(h, 8, "WAVE");
    le::putTag(h, kFmtOffset, "fmt ");
    const std::size_t fmtSize = kRecordingCodec.waveFormat.fmtChunkSize();  // 20
    le::put32(h, kFmtOffset + 4, static_cast<std::uint32_t>(fmtSize));
    kRecordingCodec.waveFormat.writeFmtChunk(std::span(h).subspan(kFmtOffset + 8, fmtSize));
    le::putTag(h, kFactOffset, "fact");
    le::put32(h, kFactOffset + 4, 4);
    le::put32(h, kFactCountOffset,
              blocks ? *blocks * static_cast<std::uint32_t>(kGsmBlockSamples) : kUnknownSize);
    le::putTag(h, kDataSizeOffset - 4, "data");
    le::put32(h, kDataSizeOffset, dataSize);
    return h;
}

bool GsmWaveWriter::open() {
    // A second open() while open is refused; a refused header sets m_failed.
    if (m_open || !m_sink) return false;
    if (!m_sink->append(header(std::nullopt))) {
        m_failed = true;
        return false;
    }
    m_open = true;
    return true;
}

bool GsmWaveWriter::appendBlock(std::span<const std::uint8_t, kGsmBlockBytes> block) {
    // Reaching kMaxBlocks returns false without setting m_failed, which records only refusals by
    // the sink.
    if (m_blocks >= kMaxBlocks) return false;
    if (!m_sink->append(block)) {
        m_failed = true;
        return false;
    }
    ++m_blocks;
    return true;
}

bool GsmWaveWriter::appendBlocks(std::span<const std::uint8_t> blocks) {
    const std::size_t count = blocks.size() / kGsmBlockBytes;
    // All in one append, one system call for a chunk of audio rather than one per block.
    if (count > 1 && count <= kMaxBlocks - m_blocks && m_sink->append(blocks)) {
        m_blocks += static_cast<std::uint32_t>(count);
        return true;
    }
    // A block at a time near the size limit, or when the sink refused the lot: what still fits gets in.
    for (std::size_t i = 0; i < count; ++i)
        if (!appendBlock(blocks.subspan(i * kGsmBlockBytes).first<kGsmBlockBytes>())) return false;
    return true;
}

bool GsmWaveWriter::write(std::span<const std::uint8_t> bytes) {
    if (!m_open) return false;
    while (!bytes.empty()) {
        // Whole blocks bypass m_partial only when nothing is pending, so block boundaries in the
        // sink stay aligned. For example, 200 bytes with none pending send 195 bytes as 3 blocks,
        // and 5 bytes wait.
        if (m_partialCount == 0 && bytes.size() >= kGsmBlockBytes) {
            const std::size_t whole = bytes.size() - bytes.size() % kGsmBlockBytes;
            if (!appendBlocks(bytes.first(whole))) return false;
            bytes = bytes.subspan(whole);
            continue;
        }
        const std::size_t take = std::min(bytes.size(), kGsmBlockBytes - m_partialCount);
        std::copy_n(bytes.begin(), take, m_partial.begin() + static_cast<std::ptrdiff_t>(m_partialCount));
        m_partialCount += take;
        bytes = bytes.subspan(take);
        if (m_partialCount == kGsmBlockBytes) {
            // The counter is cleared before the append, so a refused block is dropped rather than
            // retried, and the next bytes start a fresh block.
            m_partialCount = 0;
            if (!appendBlock(m_partial)) return false;
        }
    }
    return true;
}

bool GsmWaveWriter::close() {
    if (!m_open) return false;
    m_open = false;
    m_partialCount = 0;  // half a block cannot be decoded
    if (m_blocks % 2 != 0 && !appendBlock(Gsm610Encoder::silenceBlock())) {
        // No room for the silent block: an odd count would make some readers decode a phantom block of
        // noise, so the last block goes instead.
        if (m_sink->truncate(kHeaderSize + std::uint64_t{m_blocks - 1} * kGsmBlockBytes)) --m_blocks;
    }
    // Only the RIFF size, fact count and data size are rewritten; every other header byte stays as
    // open() wrote it.
    const auto h = header(m_blocks);
    const bool ok = m_sink->overwrite(kRiffSizeOffset, std::span(h).subspan(kRiffSizeOffset, 4)) &&
                    m_sink->overwrite(kFactCountOffset, std::span(h).subspan(kFactCountOffset, 4)) &&
                    m_sink->overwrite(kDataSizeOffset, std::span(h).subspan(kDataSizeOffset, 4));
    // This is false if any earlier block was refused, even when the sizes went through.
    return ok && !m_failed;
}

RecordingLength GsmWaveWriter::length() const {
    return lengthOf(m_blocks);
}

std::optional<RecordingLength> GsmWaveWriter::repairHeader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // FdCloser closes the descriptor on every return path below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kRepairHeadBytes)));
    if (!readAll(fd, head)) return std::nullopt;
    const auto parsed = WaveHeader::parse(head, fileSize);
    if (!parsed || !isGsmRecordingFormat(parsed->format())) return std::nullopt;

    // The data chunk of a recording runs to the end of the file, whatever its size field says.
    const std::uint64_t dataOffset = parsed->dataOffset();
    // dataOffset never exceeds fileSize because parse found the data chunk header inside the bytes
    // read. A trailing partial block is dropped: with 60 + 3*65 + 20 bytes there are 3 blocks and
    // end is 255.
    std::uint64_t blocks = std::min((fileSize - dataOffset) / kGsmBlockBytes, maxBlocksAfter(dataOffset));
    std::uint64_t end = dataOffset + blocks * kGsmBlockBytes;
    // The file is cut before padding so that the silent block lands right after the last whole
    // block. Continuing the example, it is written at 255, which gives 4 blocks, end 320 and a
    // RIFF size of 312.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return std::nullopt;
    if (blocks % 2 != 0) {
        if (!writeAll(fd, end, Gsm610Encoder::silenceBlock())) return std::nullopt;
        ++blocks;
        end += kGsmBlockBytes;
    }

    // The cap from maxBlocksAfter is even, so even after the padding block the count fits in 32
    // bits, and so do the products below.
    const auto count = static_cast<std::uint32_t>(blocks);
    // The data size goes to the offset the parser found, not a fixed 56, since the file's layout
    // may differ from this writer's.
    bool ok =
        writeAll(fd, kRiffSizeOffset, encode32(static_cast<std::uint32_t>(end - 8))) &&
        writeAll(fd, parsed->dataSizeOffset(), encode32(count * static_cast<std::uint32_t>(kGsmBlockBytes)));
    if (ok && parsed->hasFact())
        ok = writeAll(fd, parsed->factOffset(),
                      encode32(count * static_cast<std::uint32_t>(kGsmBlockSamples)));
    if (!ok) return std::nullopt;
    return lengthOf(count, parsed->format().samplesPerSec);
}

}  // namespace kovan::audio
