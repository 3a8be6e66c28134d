/*
 * Checks the GSM 6.10 decoder against the encoder it pairs with. PCM is encoded into 65-byte
 * blocks and fed back to the decoder in pieces of various sizes, and the handler must get one
 * 320-sample block for each complete input block. Split input must decode exactly like whole
 * blocks. An unfinished block stays pending until more bytes arrive or discardPending() drops it,
 * and arbitrary bytes still give one block per 65 bytes.
 */
#include "common/audio/Gsm610Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/audio/Gsm610Encoder.h"
#include "support/AudioSignals.h"

namespace kovan::audio {
namespace {

// Encodes all of pcm into one byte vector; flush() adds the padded last partial block.
std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) {
    std::vector<std::uint8_t> out;
    Gsm610Encoder encoder(
        [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
    encoder.write(pcm);
    encoder.flush();
    return out;
}

// Feeds the bytes in pieces of `piece`, with min shortening the last piece so subspan stays in
// range; the handler must see exactly one block per call.
std::vector<std::int16_t> decodeInPieces(std::span<const std::uint8_t> bytes, std::size_t piece) {
    std::vector<std::int16_t> out;
    Gsm610Decoder decoder([&](std::span<const std::int16_t> s) {
        EXPECT_EQ(s.size(), kGsmBlockSamples);
        out.insert(out.end(), s.begin(), s.end());
    });
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        decoder.write(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    return out;
}

struct ToneCase {
    double hz;
    double amplitude;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.hz << " Hz at " << c.amplitude;
}

class Gsm610RoundTrip : public ::testing::TestWithParam<ToneCase> {};

TEST_P(Gsm610RoundTrip, ToneComesBackAbove25dB) {
    const auto [hz, amplitude] = GetParam();
    const auto tone = test::sineWave(hz, 22050, 2 * 22050, amplitude);
    const auto decoded = decodeInPieces(encode(tone), kGsmBlockBytes);
    // Flush pads the tail, so the length is the tone length rounded up to whole blocks: 44100
    // samples fill 138 blocks of 320, which is 44160 samples.
    ASSERT_EQ(decoded.size(), (tone.size() + kGsmBlockSamples - 1) / kGsmBlockSamples * kGsmBlockSamples);
    const auto aligned = test::alignedSnr(tone, decoded, 400, 1000);
    EXPECT_GT(aligned.snrDb, 25.0) << hz << " Hz, lag " << aligned.lag;
}

INSTANTIATE_TEST_SUITE_P(Tones, Gsm610RoundTrip,
                         ::testing::Values(ToneCase{1000, 10000}, ToneCase{1000, 25000}, ToneCase{1000, 5000},
                                           ToneCase{3000, 10000}),
                         [](const auto& info) {
                             // Gives test names such as 1000HzAt10000.
                             return std::to_string(static_cast<int>(info.param.hz)) + "HzAt" +
                                    std::to_string(static_cast<int>(info.param.amplitude));
                         });

TEST(Gsm610Decoder, PacketsThatSplitBlocksDecodeLikeWholeBlocks) {
    const auto bytes = encode(test::sineWave(1000, 22050, 22050, 10000));
    const auto whole = decodeInPieces(bytes, kGsmBlockBytes);
    // None of these piece sizes is a multiple of 65, so blocks straddle writes; equal output shows
    // the decoder carries partial bytes across write() calls.
    EXPECT_EQ(decodeInPieces(bytes, 256), whole);  // live audio packet size
    EXPECT_EQ(decodeInPieces(bytes, 1), whole);
    EXPECT_EQ(decodeInPieces(bytes, 1024), whole);  // recording chunk size
}

TEST(Gsm610Decoder, IncompleteBlockWaitsAndCanBeDropped) {
    // 640 samples encode to two blocks, 130 bytes.
    const auto bytes = encode(test::sineWave(1000, 22050, 640, 10000));
    int blocks = 0;
    Gsm610Decoder decoder([&](std::span<const std::int16_t>) { ++blocks; });
    // 100 bytes make one block with 35 bytes left over.
    decoder.write(std::span(bytes).first(100));
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(decoder.pendingBytes(), 35u);
    // Without the discard, the first 30 bytes of the next write would complete the stale block
    // instead of starting a fresh one.
    decoder.discardPending();
    decoder.write(std::span(bytes).first(kGsmBlockBytes));
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(decoder.pendingBytes(), 0u);
}

TEST(Gsm610Decoder, ArbitraryBytesDecodeWithoutHarm) {
    // Fills 50 blocks' worth with a deterministic byte pattern; every 65 bytes must still yield
    // one full block of samples.
    std::vector<std::uint8_t> garbage(kGsmBlockBytes * 50);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    EXPECT_EQ(decodeInPieces(garbage, 77).size(), 50 * kGsmBlockSamples);
}

}  // namespace
}  // namespace kovan::audio
