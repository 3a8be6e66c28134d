#pragma once
// A recording's GSM 6.10 WAVE audio as an Ogg Opus file that is made on the fly and never stored. The
// file's layout is fixed in advance: constant-bitrate Opus (every 20 ms packet the same size) and pages
// of one second each, so the total size is known before any encoding and any byte range can be made
// alone: a range starts encoding at the page that holds its first byte. That gives browsers a
// Content-Length and working seeks (HTTP Range) while the first bytes leave at once.
//
// Threads: one object per response, used by one thread at a time; the audio bytes are only read.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OpusEncoder;

namespace kovan::web {

class OggOpusStream {
public:
    // Receives the produced bytes in order; returns false to stop (the browser went away).
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    static constexpr int kOpusRate = 24000;         // encoder input rate (super-wideband)
    static constexpr int kFrameSamples = 480;       // 20 ms at kOpusRate
    static constexpr int kPacketBytes = 60;         // 24 kbit/s, constant
    static constexpr int kFramesPerPage = 50;       // one second per page
    static constexpr std::uint32_t kSerial = 0x4B6F7661;

    // `gsmBlocks`: the data chunk of a GSM 6.10 WAVE file (65-byte blocks; an incomplete last block is
    // left out). `sampleRate`: the WAVE file's rate. The bytes must outlive the object.
    OggOpusStream(std::span<const std::uint8_t> gsmBlocks, std::uint32_t sampleRate);
    ~OggOpusStream();

    std::uint64_t size() const { return m_size; }
    double seconds() const;

    // Produces bytes [offset, offset + length) of the file. False when the sink stopped or the encoder failed.
    bool produce(std::uint64_t offset, std::uint64_t length, const Sink& sink);

    // Ogg's page checksum (polynomial 0x04C11DB7, not reflected).
    static std::uint32_t oggCrc(std::span<const std::uint8_t> bytes);
    // An Ogg page of this stream's serial around the packets. flags: 0x02 first page, 0x04 last page.
    static void appendPage(std::string& out, std::uint8_t flags, std::uint64_t granule, std::uint32_t sequence,
                           const std::vector<std::string_view>& packets);
    // The two header pages (OpusHead, OpusTags) for an encoder look-ahead and a source rate.
    static std::string headerPages(int preSkip, std::uint32_t sourceRate);
    // An encoder as the streams use it (constant bit rate), or null.
    static ::OpusEncoder* makeEncoder();

private:
    struct Source;
    std::uint64_t audioPageOffset(std::uint64_t page) const;
    int framesInPage(std::uint64_t page) const;
    // One whole audio page, encoding its frames with the running encoder.
    bool makePage(std::uint64_t page, std::string& out);

    std::span<const std::uint8_t> m_blocks;
    std::uint32_t m_sampleRate;
    std::uint64_t m_sourceSamples = 0;  // decoded samples of the recording
    std::uint64_t m_opusSamples = 0;    // the same time at kOpusRate
    int m_preSkip = 0;                  // encoder look-ahead at 48 kHz
    std::uint64_t m_frames = 0;         // packets in the file
    std::uint64_t m_pages = 0;          // audio pages
    std::string m_header;               // the two header pages
    std::uint64_t m_size = 0;

    std::unique_ptr<Source> m_source;  // decoder and encoder, made for the range being produced
};

}  // namespace kovan::web
