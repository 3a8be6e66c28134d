#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/audio/ByteSink.h"
#include "common/audio/CodecDefs.h"

// Writes a recording as a GSM 6.10 RIFF WAVE file while the call goes on. The 60-byte header (RIFF,
// WAVE, 20-byte "fmt " of the recording codec, "fact", "data") goes out first with sizes of 0xFFFFFFFF,
// which common readers take as "to the end of the file", so a recording can be listened to while it
// grows and a crash leaves a readable file. Encoded bytes may arrive in any pieces; only whole 65-byte
// blocks reach the sink. close() evens the block count with one silent block (a reader that meets an
// odd-length data chunk may decode a phantom block of noise after it) and writes the real sizes.
// Not thread-safe: the owner serialises calls.
namespace kovan::audio {

struct RecordingLength {
    std::uint32_t blocks = 0;
    std::uint64_t samples = 0;
    double seconds = 0.0;
};

class GsmWaveWriter {
public:
    static constexpr std::size_t kHeaderSize = 60;
    static constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
    // The RIFF size field is 32 bits (about 11 days of sound); the count stays even.
    static constexpr std::uint32_t kMaxBlocks =
        static_cast<std::uint32_t>((kUnknownSize - 1 - (kHeaderSize - 8)) / kGsmBlockBytes - 1) & ~1U;

    explicit GsmWaveWriter(std::unique_ptr<ByteSink> sink);
    ~GsmWaveWriter();  // closes
    GsmWaveWriter(const GsmWaveWriter&) = delete;
    GsmWaveWriter& operator=(const GsmWaveWriter&) = delete;

    // A writer on a new (or truncated) file; nullptr when the file cannot be created.
    static std::unique_ptr<GsmWaveWriter> createFile(const std::string& path);

    // Writes the header with unknown sizes.
    bool open();
    // Any number of encoded bytes; a partial block waits for the rest. False when the sink refused a
    // block (that block and the rest of `bytes` are dropped; a later write tries again, so a disk that
    // has room again takes the blocks that follow) or the file reached kMaxBlocks.
    bool write(std::span<const std::uint8_t> bytes);
    // Drops a partial block, evens the block count (a silent block, or, when the sink refuses that, the
    // last block cut off) and writes the final sizes. False when any write was refused. Later calls do
    // nothing.
    bool close();

    bool isOpen() const { return m_open; }
    // Whether the sink refused a block since the writer was opened, and its errno (0 when unknown).
    bool failed() const { return m_failed; }
    int lastError() const { return m_sink ? m_sink->lastError() : 0; }
    std::uint32_t blocks() const { return m_blocks; }
    RecordingLength length() const;

    // The header for `blocks` blocks, or with unknown sizes.
    static std::array<std::uint8_t, kHeaderSize> header(std::optional<std::uint32_t> blocks);

    // Makes a recording file left behind by a crash readable: keeps the whole blocks from the data
    // chunk to the end of the file (a GSM recording's data chunk is its last), evens their count as
    // close() does, truncates the rest and rewrites the RIFF size, fact count and data size. The
    // duration counts at the file's own rate. Nothing (and the file untouched) when it is not a mono
    // GSM 6.10 WAVE file; nothing when it cannot be changed.
    static std::optional<RecordingLength> repairHeader(const std::string& path);

private:
    bool appendBlock(std::span<const std::uint8_t, kGsmBlockBytes> block);
    // Whole blocks; stops at the first one the sink refuses.
    bool appendBlocks(std::span<const std::uint8_t> blocks);

    std::unique_ptr<ByteSink> m_sink;                      // where the file goes
    bool m_open = false;                                   // header written, not yet closed
    bool m_failed = false;                                 // the sink refused a write at least once
    std::uint32_t m_blocks = 0;                            // whole blocks in the sink
    std::array<std::uint8_t, kGsmBlockBytes> m_partial{};  // bytes of an incomplete block
    std::size_t m_partialCount = 0;
};

}  // namespace kovan::audio
