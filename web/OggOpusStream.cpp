/*
 * Builds an Ogg Opus file from GSM 6.10 blocks lazily, one requested byte range at a time. The
 * constructor works out the whole layout from the block count alone: pre-skip, frame and page
 * counts, the header pages and the total size. produce copies header bytes directly, then finds
 * the page holding each audio offset and calls makePage for it. makePage resamples decoded GSM
 * samples through a Source, which keeps one decoder, one encoder and a short window of decoded
 * blocks between calls, so consecutive pages continue the same encoder.
 */
#include "web/OggOpusStream.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/audio/CodecDefs.h"
#include "common/audio/Gsm610Decoder.h"

namespace kovan::web {

namespace {

// The 27 bytes are the capture pattern, version, flags, granule, serial, sequence and checksum (26
// bytes) plus the segment-count byte; the lacing values follow.
constexpr std::size_t kPageHeader = 27;
// Complexity 5 and no voice hint (which would move the encoder to its far slower SILK layer): the
// transcoder stays about 200 times faster than playback on one core, and speech at 24 kbit/s sounds clean.
constexpr int kComplexity = 5;

// Ogg and OpusHead fields are little-endian, so these helpers append the low byte first.
void put16(std::string& s, std::uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

void put64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// Table for a most-significant-bit-first CRC-32: each entry is its index shifted into the top byte
// and run through eight polynomial steps. It is built once, on first use.
const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
            t[i] = r;
        }
        return t;
    }();
    return table;
}

}  // namespace

void OggOpusStream::appendPage(std::string& out, std::uint8_t flags, std::uint64_t granule, std::uint32_t sequence,
                const std::vector<std::string_view>& packets) {
    const std::size_t start = out.size();
    out += "OggS";
    out += char(0);
    out += char(flags);
    put64(out, granule);
    put32(out, OggOpusStream::kSerial);
    put32(out, sequence);
    put32(out, 0);  // checksum, filled below
    std::size_t segments = 0;
    // Each packet takes size/255 + 1 lacing values, one 255 for each full 255 bytes plus a final
    // value below 255: a 60-byte packet is one value of 60, and a 255-byte packet is 255 then 0.
    // The count is stored in one byte.
    for (auto p : packets) segments += p.size() / 255 + 1;
    out += char(segments);
    for (auto p : packets) {
        for (std::size_t n = p.size(); n >= 255; n -= 255) out += char(255);
        out += char(p.size() % 255);
    }
    for (auto p : packets) out.append(p);
    // The checksum covers the whole page while its own field is still zero, then is written
    // little-endian at byte 22 of the page.
    const std::uint32_t crc = OggOpusStream::oggCrc(
        std::span(reinterpret_cast<const std::uint8_t*>(out.data()) + start, out.size() - start));
    for (int i = 0; i < 4; ++i) out[start + 22 + i] = char((crc >> (8 * i)) & 0xFF);
}

OpusEncoder* OggOpusStream::makeEncoder() {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_AUDIO, &error);
    if (!e) return nullptr;
    opus_encoder_ctl(e, OPUS_SET_VBR(0));
    // The bitrate is 60 bytes * 8 bits * 50 frames per second = 24000 bit/s; with VBR off, every
    // packet aims at kPacketBytes.
    opus_encoder_ctl(e, OPUS_SET_BITRATE(kPacketBytes * 8 * (kOpusRate / kFrameSamples)));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(kComplexity));
    return e;
}

// The decoder and encoder of one produced range, and the decoded source samples it is reading.
struct OggOpusStream::Source {
    std::unique_ptr<audio::Gsm610Decoder> decoder;
    OpusEncoder* encoder = nullptr;
    std::uint64_t nextFrame = 0;               // the frame the encoder expects next
    std::uint64_t windowBlock = 0;             // first block held in window
    std::vector<std::int16_t> window;          // decoded samples of blocks windowBlock …
    ~Source() {
        if (encoder) opus_encoder_destroy(encoder);
    }
};

std::uint32_t OggOpusStream::oggCrc(std::span<const std::uint8_t> bytes) {
    const auto& t = crcTable();
    std::uint32_t crc = 0;
    // The register starts at 0 with no final inversion, and each byte enters through the top of
    // the register.
    for (std::uint8_t b : bytes) crc = (crc << 8) ^ t[((crc >> 24) & 0xFF) ^ b];
    return crc;
}

OggOpusStream::OggOpusStream(std::span<const std::uint8_t> gsmBlocks, std::uint32_t sampleRate)
    : m_blocks(gsmBlocks.first(gsmBlocks.size() - gsmBlocks.size() % audio::kGsmBlockBytes)),
      m_sampleRate(sampleRate == 0 ? 22050 : sampleRate) {
    const std::uint64_t blocks = m_blocks.size() / audio::kGsmBlockBytes;
    m_sourceSamples = blocks * audio::kGsmBlockSamples;
    // This rounds up: 8000 samples at 8000 Hz give exactly 24000, while 1 sample at 22050 Hz gives
    // (24000 + 22049) / 22050 = 2.
    m_opusSamples = (m_sourceSamples * kOpusRate + m_sampleRate - 1) / m_sampleRate;
    int error = 0;
    // This encoder exists only to read the look-ahead; if it cannot be created, the pre-skip is 0.
    OpusEncoder* probe = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_AUDIO, &error);
    opus_int32 lookahead = 0;
    if (probe) {
        opus_encoder_ctl(probe, OPUS_GET_LOOKAHEAD(&lookahead));
        opus_encoder_destroy(probe);
    }
    m_preSkip = int(lookahead) * (48000 / kOpusRate);
    // Enough frames to carry the look-ahead's delay out of the encoder as well.
    m_frames = m_opusSamples == 0 ? 0 : (m_opusSamples + std::uint64_t(lookahead) + kFrameSamples - 1) / kFrameSamples;
    m_pages = (m_frames + kFramesPerPage - 1) / kFramesPerPage;
    m_header = headerPages(m_preSkip, m_sampleRate);
    m_size = m_header.size();
    // Every page but the last has the same length, 27 + 50*(1+60) = 3077 bytes, because each
    // packet is padded to 60 bytes and takes one lacing byte; so the size is the last page's
    // offset plus its header and frames.
    if (m_pages > 0) m_size = audioPageOffset(m_pages - 1) + kPageHeader + framesInPage(m_pages - 1) * (1 + kPacketBytes);
}

OggOpusStream::~OggOpusStream() = default;

double OggOpusStream::seconds() const { return double(m_sourceSamples) / m_sampleRate; }

std::string OggOpusStream::headerPages(int preSkip, std::uint32_t sourceRate) {
    std::string head = "OpusHead";
    head += char(1);  // version
    head += char(1);  // channels
    put16(head, std::uint16_t(preSkip));
    put32(head, sourceRate);
    put16(head, 0);  // output gain
    head += char(0);  // mapping family
    std::string tags = "OpusTags";
    const std::string vendor = "kovan-web";
    put32(tags, std::uint32_t(vendor.size()));
    tags += vendor;
    put32(tags, 0);
    std::string out;
    // The OpusHead page carries the beginning-of-stream flag 0x02; both header pages have granule
    // 0.
    appendPage(out, 0x02, 0, 0, {head});
    appendPage(out, 0x00, 0, 1, {tags});
    return out;
}

int OggOpusStream::framesInPage(std::uint64_t page) const {
    // Every page but the last holds kFramesPerPage frames; the last holds the remainder, from 1 to
    // kFramesPerPage when there are any frames.
    if (page + 1 < m_pages) return kFramesPerPage;
    return int(m_frames - page * kFramesPerPage);
}

std::uint64_t OggOpusStream::audioPageOffset(std::uint64_t page) const {
    // Assuming full pages is exact here, since only the last page may be shorter and nothing
    // follows it.
    return m_header.size() + page * (kPageHeader + kFramesPerPage * (1 + kPacketBytes));
}

bool OggOpusStream::makePage(std::uint64_t page, std::string& out) {
    Source& s = *m_source;
    const int frames = framesInPage(page);
    const std::uint64_t first = page * kFramesPerPage;
    // A fresh encoder (a seek) is primed with the frame before, so the page starts without a click.
    std::uint64_t from = first;
    // The running encoder is reused only when the previous call ended exactly on the frame before
    // this page; otherwise the decoder is dropped too, so sample rebuilds its window near the new
    // position.
    if (!s.encoder || s.nextFrame != first) {
        if (s.encoder) opus_encoder_destroy(s.encoder);
        s.encoder = makeEncoder();
        if (!s.encoder) return false;
        s.decoder.reset();
        from = first > 0 ? first - 1 : 0;
    }
    std::vector<std::string> packets;
    packets.reserve(std::size_t(frames));
    std::array<std::int16_t, kFrameSamples> pcm{};
    const std::uint64_t blocks = m_blocks.size() / audio::kGsmBlockBytes;
    for (std::uint64_t f = from; f < first + std::uint64_t(frames); ++f) {
        for (int j = 0; j < kFrameSamples; ++j) {
            // Linear interpolation from the source rate up to the encoder's.
            const std::uint64_t n = f * kFrameSamples + std::uint64_t(j);
            const std::uint64_t num = n * m_sampleRate;
            const std::uint64_t i = num / kOpusRate;
            const double frac = double(num % kOpusRate) / kOpusRate;
            auto sample = [&](std::uint64_t k) -> double {
                // Positions past the recording read as silence, which fills the frames added for
                // the look-ahead and the last partial frame.
                if (k >= m_sourceSamples) return 0.0;
                const std::uint64_t b = k / audio::kGsmBlockSamples;
                // The window restarts when the wanted block lies before it or more than one block
                // past its end; the block right after the window is reached by decoding forward
                // instead.
                if (!s.decoder || b < s.windowBlock || b > s.windowBlock + s.window.size() / audio::kGsmBlockSamples) {
                    // Start decoding one block early: the decoder's state settles on it.
                    s.decoder = std::make_unique<audio::Gsm610Decoder>();
                    s.windowBlock = b > 0 ? b - 1 : 0;
                    s.window.clear();
                }
                // Blocks are decoded in order until the wanted one is in the window. The window
                // keeps at most four blocks and drops the oldest, while interpolation only reads
                // two neighbouring samples.
                while (b >= s.windowBlock + s.window.size() / audio::kGsmBlockSamples) {
                    const std::uint64_t next = s.windowBlock + s.window.size() / audio::kGsmBlockSamples;
                    std::array<std::int16_t, audio::kGsmBlockSamples> out{};
                    if (next < blocks)
                        s.decoder->decodeBlock(
                            std::span<const std::uint8_t, audio::kGsmBlockBytes>(
                                m_blocks.data() + next * audio::kGsmBlockBytes, audio::kGsmBlockBytes),
                            out);
                    s.window.insert(s.window.end(), out.begin(), out.end());
                    if (s.window.size() > 4 * audio::kGsmBlockSamples) {
                        s.window.erase(s.window.begin(), s.window.begin() + audio::kGsmBlockSamples);
                        ++s.windowBlock;
                    }
                }
                return s.window[std::size_t(k - s.windowBlock * audio::kGsmBlockSamples)];
            };
            const double a = sample(i);
            // An exact hit on a source sample skips the second lookup; past the end, the neighbour
            // reads as 0.
            const double v = frac == 0.0 ? a : a + (sample(i + 1) - a) * frac;
            pcm[std::size_t(j)] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
        }
        std::array<unsigned char, 1275> packet{};
        int n = opus_encode(s.encoder, pcm.data(), kFrameSamples, packet.data(), kPacketBytes);
        if (n < 0) return false;
        // Padding every packet to exactly kPacketBytes keeps the fixed page size that
        // audioPageOffset and m_size rely on; a failed pad fails the page.
        if (n < kPacketBytes && opus_packet_pad(packet.data(), n, kPacketBytes) != OPUS_OK) return false;
        s.nextFrame = f + 1;
        // The priming frame before the page only warms the encoder and is not stored.
        if (f >= first) packets.emplace_back(reinterpret_cast<const char*>(packet.data()), kPacketBytes);
    }
    const bool last = page + 1 == m_pages;
    // The granule counts 48 kHz samples including pre-skip. On the last page it stops at the
    // recording's real length rather than the padded frame count, so players cut off the padding:
    // 24000 output samples with pre-skip 240 give 240 + 48000.
    const std::uint64_t granule =
        std::uint64_t(m_preSkip) + (last ? m_opusSamples * (48000 / kOpusRate)
                                         : (first + std::uint64_t(frames)) * kFrameSamples * (48000 / kOpusRate));
    std::vector<std::string_view> views(packets.begin(), packets.end());
    // Audio pages take sequence numbers from 2, after the two header pages; 0x04 marks the end of
    // the stream.
    appendPage(out, last ? 0x04 : 0x00, granule, std::uint32_t(page + 2), views);
    return true;
}

bool OggOpusStream::produce(std::uint64_t offset, std::uint64_t length, const Sink& sink) {
    if (offset >= m_size || length == 0) return true;
    // The request is clipped to the file: offset 3000 with length 10000 in a 5000-byte file
    // produces 2000 bytes.
    length = std::min(length, m_size - offset);
    const std::uint64_t end = offset + length;
    if (offset < m_header.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(end, m_header.size()) - offset;
        if (!sink(m_header.data() + offset, std::size_t(n))) return false;
        offset += n;
    }
    if (offset >= end) return true;
    // The Source persists between calls, so a following range that starts at the next page
    // continues the same encoder.
    if (!m_source) m_source = std::make_unique<Source>();
    const std::uint64_t pageBytes = kPageHeader + kFramesPerPage * (1 + kPacketBytes);
    // For example, with a 200-byte header, offset 3300 lies in page (3300 - 200) / 3077 = 1.
    std::uint64_t page = (offset - m_header.size()) / pageBytes;
    std::string bytes;
    while (offset < end && page < m_pages) {
        bytes.clear();
        if (!makePage(page, bytes)) return false;
        const std::uint64_t pageStart = audioPageOffset(page);
        // Only the first page of a range can start mid-page; later pages begin at their own
        // offset, so skip is 0 for them.
        const std::uint64_t skip = offset - pageStart;
        const std::uint64_t n = std::min<std::uint64_t>(bytes.size() - skip, end - offset);
        if (!sink(bytes.data() + skip, std::size_t(n))) return false;
        offset += n;
        ++page;
    }
    return true;
}

}  // namespace kovan::web
