// The recording's Ogg Opus file made on the fly: its size known before encoding, valid pages, any byte
// range made alone lining up with the whole file, and the tone coming out at its frequency and length.
#include "web/OggOpusStream.h"
#include "web/LiveOggOpus.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/audio/Gsm610Encoder.h"
#include "support/AudioSignals.h"

namespace kovan::web {
namespace {

// Rate of the generated tone and the rate each stream is told its GSM audio has; the tests turn
// block counts into seconds with it.
constexpr double kRate = 22050;

// Makes a GSM 6.10 recording of a sine at `hz` lasting `seconds` at kRate. The encoder hands out
// encoded bytes through the callback, which appends them in order, and flush() writes out what the
// encoder still holds. The tests count the result as 65-byte blocks of 320 samples each.
std::vector<std::uint8_t> gsmTone(double seconds, double hz) {
    const auto pcm = test::sineWave(hz, kRate, std::size_t(seconds * kRate), 8000);
    std::vector<std::uint8_t> blocks;
    audio::Gsm610Encoder encoder([&](std::span<const std::uint8_t> b) { blocks.insert(blocks.end(), b.begin(), b.end()); });
    encoder.write(pcm);
    encoder.flush();
    return blocks;
}

// Collects one byte range of the stream into a string. The sink always returns true so production
// never stops early, and produce() is expected to report success.
std::string produceAll(OggOpusStream& s, std::uint64_t offset, std::uint64_t length) {
    std::string out;
    EXPECT_TRUE(s.produce(offset, length, [&](const char* d, std::size_t n) {
        out.append(d, n);
        return true;
    }));
    return out;
}

// One parsed Ogg page: its byte offset in the file, header-type flags, granule position, page
// sequence number, and the packets rebuilt from its lacing table.
struct Page {
    std::size_t offset = 0;
    std::uint8_t flags = 0;
    std::uint64_t granule = 0;
    std::uint32_t sequence = 0;
    std::vector<std::string> packets;
};

// Reads a little-endian unsigned integer of `bytes` bytes at `at`, starting from the highest byte
// and shifting left; the bytes 0x34 0x12 with bytes = 2 give 0x1234.
std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

// Reads every page, checking the capture pattern and checksum of each.
std::vector<Page> pages(const std::string& file) {
    std::vector<Page> out;
    std::size_t at = 0;
    while (at < file.size()) {
        // Once the capture pattern is missing the following offsets mean nothing, so the walk
        // stops after recording the failure.
        EXPECT_EQ(file.compare(at, 4, "OggS"), 0) << "page at " << at;
        if (file.compare(at, 4, "OggS") != 0) break;
        Page p;
        p.offset = at;
        // Fixed Ogg header layout: flags at byte 5, granule at 6..13, sequence at 18..21, checksum
        // at 22..25, segment count at 26 and the lacing table from 27.
        p.flags = std::uint8_t(file[at + 5]);
        p.granule = le(file, at + 6, 8);
        p.sequence = std::uint32_t(le(file, at + 18, 4));
        const std::uint32_t crc = std::uint32_t(le(file, at + 22, 4));
        const std::size_t segments = std::uint8_t(file[at + 26]);
        std::size_t body = 0;
        std::vector<std::size_t> sizes;
        std::size_t current = 0;
        // A lace value below 255 ends a packet and 255 continues it, so the laces 255, 45 make one
        // packet of 300 bytes.
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t lace = std::uint8_t(file[at + 27 + i]);
            body += lace;
            current += lace;
            if (lace < 255) {
                sizes.push_back(current);
                current = 0;
            }
        }
        // A page is the 27-byte header, one lacing byte per segment, then the body.
        const std::size_t length = 27 + segments + body;
        std::string copy = file.substr(at, length);
        // The Ogg checksum is computed over the page with its own field set to zero, so the check
        // works on a copy and leaves the file untouched.
        std::memset(copy.data() + 22, 0, 4);
        EXPECT_EQ(OggOpusStream::oggCrc(std::span(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size())), crc)
            << "page " << p.sequence;
        std::size_t data = at + 27 + segments;
        for (std::size_t n : sizes) {
            p.packets.push_back(file.substr(data, n));
            data += n;
        }
        out.push_back(p);
        at += length;
    }
    return out;
}

// Decodes every packet from the third page on, since the first two pages hold OpusHead and
// OpusTags. The decoder runs mono at 48000 Hz, and 5760 samples is the longest Opus frame (120 ms)
// at that rate.
std::vector<std::int16_t> decode(const std::vector<Page>& ps, int preSkip, std::uint64_t lastGranule) {
    int error = 0;
    OpusDecoder* d = opus_decoder_create(48000, 1, &error);
    std::vector<std::int16_t> pcm;
    std::vector<std::int16_t> frame(5760);
    for (std::size_t i = 2; i < ps.size(); ++i)
        for (const auto& packet : ps[i].packets) {
            const int n = opus_decode(d, reinterpret_cast<const unsigned char*>(packet.data()), opus_int32(packet.size()),
                                      frame.data(), 5760, 0);
            EXPECT_GT(n, 0);
            if (n > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + n);
        }
    opus_decoder_destroy(d);
    // As players do: leave out the pre-skip and stop at the last page's granule position.
    if (pcm.size() > lastGranule) pcm.resize(std::size_t(lastGranule));
    // min keeps the erase in range when less audio was decoded than the pre-skip.
    pcm.erase(pcm.begin(), pcm.begin() + std::min<std::size_t>(std::size_t(preSkip), pcm.size()));
    return pcm;
}

TEST(OggOpusStream, WholeFileHasItsAnnouncedSizeValidPagesAndTheToneAtItsLength) {
    // A short, a medium and a long recording, so the announced size and page layout are checked at
    // several lengths.
    for (const double seconds : {0.3, 2.0, 7.25}) {
        SCOPED_TRACE(seconds);
        const auto gsm = gsmTone(seconds, 1000);
        OggOpusStream stream(gsm, 22050);
        const std::string file = produceAll(stream, 0, stream.size());
        ASSERT_EQ(file.size(), stream.size());
        const auto ps = pages(file);
        ASSERT_GE(ps.size(), 3u);
        // Header type 0x02 marks the beginning of the stream and 0x04 its end.
        EXPECT_EQ(ps[0].flags, 0x02) << "first page begins the stream";
        EXPECT_EQ(ps[0].packets.at(0).substr(0, 8), "OpusHead");
        EXPECT_EQ(ps[1].packets.at(0).substr(0, 8), "OpusTags");
        EXPECT_EQ(ps.back().flags, 0x04) << "last page ends the stream";
        // The pre-skip is the 16-bit little-endian field at byte 10 of OpusHead.
        const int preSkip = int(le(ps[0].packets[0], 10, 2));
        for (std::size_t i = 0; i < ps.size(); ++i) {
            EXPECT_EQ(ps[i].sequence, i);
            // Granules are compared only among audio pages; the first comparison is page 3 against
            // page 2, so the header pages are never compared.
            if (i > 2) {
                EXPECT_GE(ps[i].granule, ps[i - 1].granule);
            }
            if (i >= 2) {
                // Every audio packet must be exactly kPacketBytes long.
                for (const auto& p : ps[i].packets) EXPECT_EQ(p.size(), std::size_t(OggOpusStream::kPacketBytes));
            }
        }
        // Integer division leaves out a partial block: 1000 bytes are 15 whole blocks, which is
        // 4800 samples, about 0.2177 s at 22050 Hz.
        const std::size_t blocksSamples = gsm.size() / 65 * 320;
        const double expectedSeconds = double(blocksSamples) / kRate;
        EXPECT_NEAR(stream.seconds(), expectedSeconds, 1e-9);
        // The last granule less the pre-skip, divided by 48000, is the playable length; it may be
        // off by at most 1 ms.
        EXPECT_NEAR(double(ps.back().granule - std::uint64_t(preSkip)) / 48000, expectedSeconds, 0.001);

        const auto pcm = decode(ps, preSkip, ps.back().granule);
        EXPECT_NEAR(double(pcm.size()) / 48000, expectedSeconds, 0.001);
        // 4800 samples are 100 ms at 48 kHz, left out at each end.
        const std::size_t edge = 4800;  // codec start-up and tail
        if (pcm.size() > 3 * edge) {
            const std::span<const std::int16_t> middle(pcm.data() + edge, pcm.size() - 2 * edge);
            // The tone must measure within 5 Hz of 1000 and peak above 4000, so it was neither
            // shifted nor lost in encoding.
            EXPECT_NEAR(test::toneFrequency(middle, 48000), 1000, 5);
            EXPECT_GT(test::maxAbs(middle), 4000);
        }
    }
}

// Each range is produced by its own fresh stream, as an independent request would be.
TEST(OggOpusStream, AnyRangeMadeAloneLinesUpWithTheWholeFile) {
    const auto gsm = gsmTone(6.0, 440);
    OggOpusStream whole(gsm, 22050);
    const std::string file = produceAll(whole, 0, whole.size());
    const auto ps = pages(file);
    const std::uint64_t size = whole.size();
    // Starts at the file's beginning, inside the headers, exactly on audio page boundaries, in the
    // middle of a page, and on the last bytes.
    const std::uint64_t starts[] = {0, 1, 20, std::uint64_t(ps[2].offset), std::uint64_t(ps[3].offset) + 100,
                                    std::uint64_t(ps[4].offset), size - 10, size - 1};
    for (const std::uint64_t start : starts) {
        SCOPED_TRACE(start);
        OggOpusStream alone(gsm, 22050);
        // Ranges are at most 7000 bytes, or shorter where the file ends first.
        const std::uint64_t length = std::min<std::uint64_t>(size - start, 7000);
        const std::string part = produceAll(alone, start, length);
        ASSERT_EQ(part.size(), length);
        // Page boundaries and headers fall on the same bytes; packets may differ after a fresh encoder.
        for (const auto& p : ps) {
            // Only pages whose header lies wholly inside the range are compared.
            if (p.offset < start || p.offset + 26 > start + length) continue;
            // The 22 bytes stop just before the checksum field, which covers packet bytes that may
            // differ.
            EXPECT_EQ(part.substr(p.offset - start, 22), file.substr(p.offset, 22)) << "page " << p.sequence;
        }
    }
    // A range that starts on a page boundary is a run of whole, valid pages.
    OggOpusStream fromPage(gsm, 22050);
    // Starts exactly on the boundary of page 4 and runs to the end of the file.
    const std::string tail = produceAll(fromPage, ps[4].offset, size - ps[4].offset);
    const auto tailPages = pages(tail);
    // The tail must hold exactly the pages from index 4 onward.
    ASSERT_EQ(tailPages.size(), ps.size() - 4);
    // Granule positions are absolute, so the tail's last page must carry the same granule as the
    // whole file's last page.
    EXPECT_EQ(tailPages.back().granule, ps.back().granule);
}

TEST(OggOpusStream, StopsWhenTheSinkStopsAndAnEmptyRecordingIsHeadersOnly) {
    const auto gsm = gsmTone(3.0, 440);
    OggOpusStream stream(gsm, 22050);
    std::size_t calls = 0;
    // The sink accepts the first call and refuses the second (++calls < 2), so produce() must
    // return false and never make a third call.
    EXPECT_FALSE(stream.produce(0, stream.size(), [&](const char*, std::size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);

    OggOpusStream empty(std::span<const std::uint8_t>(), 22050);
    const std::string file = produceAll(empty, 0, empty.size());
    EXPECT_EQ(file.size(), empty.size());
    // With no audio, only the OpusHead and OpusTags pages remain.
    EXPECT_EQ(pages(file).size(), 2u);
    // A tail that is not a whole block is left out.
    std::vector<std::uint8_t> ragged = gsmTone(1.0, 440);
    const std::size_t whole = ragged.size();
    // Thirty zero bytes, less than one 65-byte block, must not change the announced size.
    ragged.resize(whole + 30, 0);
    EXPECT_EQ(OggOpusStream(ragged, 22050).size(), OggOpusStream(std::span(ragged).first(whole), 22050).size());
}

TEST(LiveOggOpus, AudioInOddPiecesBecomesShortValidPagesThatDecodeToTheTone) {
    const auto gsm = gsmTone(2.0, 800);
    LiveOggOpus live;
    // start() returns the header pages; each write() returns whatever whole pages the new bytes
    // completed.
    std::string file = live.start();
    std::size_t at = 0, piece = 1;
    while (at < gsm.size()) {
        const std::size_t n = std::min(piece, gsm.size() - at);
        file += live.write(std::span(gsm).subspan(at, n));
        at += n;
        // Piece sizes run 1, 4, 13, 40, 121, 364, 96, …, always between 1 and 997 bytes.
        piece = piece * 3 % 997 + 1;  // pieces that never line up with blocks
    }
    const auto ps = pages(file);
    ASSERT_GT(ps.size(), 12u);
    // Each audio page holds exactly kFramesPerPage packets.
    for (std::size_t i = 2; i < ps.size(); ++i) EXPECT_EQ(ps[i].packets.size(), std::size_t(LiveOggOpus::kFramesPerPage));
    const int preSkip = int(le(ps[0].packets[0], 10, 2));
    const auto pcm = decode(ps, preSkip, ps.back().granule);
    // Whole pages only: what came, less at most one page and the samples a frame still waited for.
    EXPECT_GT(double(pcm.size()) / 48000, 2.0 - 0.15);
    EXPECT_LE(double(pcm.size()) / 48000, 2.05);
    // 9600 samples, 200 ms at 48 kHz, are skipped at each end before the tone is measured.
    const std::span<const std::int16_t> middle(pcm.data() + 9600, pcm.size() - 19200);
    EXPECT_NEAR(test::toneFrequency(middle, 48000), 800, 5);
}

}  // namespace
}  // namespace kovan::web
