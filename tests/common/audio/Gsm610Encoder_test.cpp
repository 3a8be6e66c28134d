/*
 * Checks the GSM 6.10 encoder, which buffers incoming samples and passes one 65-byte block to its
 * handler for every 320 samples collected. flush() encodes a partial block padded with zero
 * samples, and discardPending() drops buffered samples so they never reach the handler. The static
 * silenceBlock() must decode to near silence even right after loud input. Block output must not
 * depend on how the input was split across write() calls.
 */
#include "common/audio/Gsm610Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/audio/Gsm610Decoder.h"
#include "support/AudioSignals.h"

namespace kovan::audio {
namespace {

std::vector<std::uint8_t> encodeInPieces(std::span<const std::int16_t> pcm,
                                         std::span<const std::size_t> pieces) {
    std::vector<std::uint8_t> out;
    Gsm610Encoder encoder([&](std::span<const std::uint8_t> block) {
        EXPECT_EQ(block.size(), kGsmBlockBytes);
        out.insert(out.end(), block.begin(), block.end());
    });
    std::size_t at = 0;
    // Cycles through `pieces` until the input is used up, clamping the last piece to what is left.
    for (std::size_t i = 0; at < pcm.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], pcm.size() - at);
        encoder.write(pcm.subspan(at, n));
        at += n;
    }
    encoder.flush();
    return out;
}

TEST(Gsm610Encoder, AnySplitOfTheInputGivesTheSameBlocks) {
    const auto pcm = test::sineWave(1000, 22050, 320 * 10 + 100, 12000);
    const std::size_t whole[] = {pcm.size()};
    const auto expected = encodeInPieces(pcm, whole);
    ASSERT_EQ(expected.size(), 11 * kGsmBlockBytes);  // ten whole blocks and the padded rest

    // Sizes that straddle block boundaries, including 1 and 319, must not change the encoding.
    const std::size_t odd[] = {1, 7, 160, 319, 320, 641, 2};
    const std::size_t live[] = {640};  // the channel's block size
    EXPECT_EQ(encodeInPieces(pcm, odd), expected);
    EXPECT_EQ(encodeInPieces(pcm, live), expected);
}

TEST(Gsm610Encoder, FlushPadsThePartialBlockWithSilence) {
    const auto pcm = test::sineWave(700, 22050, 100, 8000);
    std::vector<std::uint8_t> flushed;
    Gsm610Encoder encoder(
        [&](std::span<const std::uint8_t> b) { flushed.insert(flushed.end(), b.begin(), b.end()); });
    encoder.write(pcm);
    EXPECT_TRUE(flushed.empty());
    // 100 samples are less than one block, so nothing is emitted and all of them stay pending.
    EXPECT_EQ(encoder.pendingSamples(), 100u);
    encoder.flush();
    EXPECT_EQ(encoder.pendingSamples(), 0u);

    // Zero-initialized, so after the copy the last 220 samples are silence, which is what flush()
    // is expected to pad with.
    std::array<std::int16_t, kGsmBlockSamples> padded{};
    std::copy(pcm.begin(), pcm.end(), padded.begin());
    std::array<std::uint8_t, kGsmBlockBytes> direct{};
    // A fresh encoder starts from the same state the other had before its only block, so the bytes
    // must match.
    Gsm610Encoder fresh;
    fresh.encodeBlock(padded, direct);
    EXPECT_TRUE(std::equal(flushed.begin(), flushed.end(), direct.begin(), direct.end()));

    encoder.flush();  // nothing pending: nothing more
    EXPECT_EQ(flushed.size(), kGsmBlockBytes);
}

TEST(Gsm610Encoder, DiscardedSamplesNeverReachTheHandler) {
    int blocks = 0;
    Gsm610Encoder encoder([&](std::span<const std::uint8_t>) { ++blocks; });
    encoder.write(test::sineWave(500, 22050, 300, 8000));
    // The 300 buffered samples are dropped, so the flush that follows has nothing to emit.
    encoder.discardPending();
    encoder.flush();
    EXPECT_EQ(blocks, 0);
    // Exactly 320 samples complete a block inside write() itself, without flush().
    encoder.write(test::sineWave(500, 22050, 320, 8000));
    EXPECT_EQ(blocks, 1);
}

TEST(Gsm610Encoder, SilenceBlockDecodesToSilenceEvenAfterLoudSound) {
    std::vector<std::int16_t> decoded;
    // Keeps only the most recently decoded block.
    Gsm610Decoder decoder([&](std::span<const std::int16_t> s) { decoded.assign(s.begin(), s.end()); });
    Gsm610Encoder encoder([&](std::span<const std::uint8_t> b) { decoder.write(b); });
    // 3200 samples are ten blocks, each decoded at once through the chained handlers.
    encoder.write(test::sineWave(1000, 22050, 3200, 20000));
    ASSERT_GT(test::maxAbs(decoded), 15000);

    decoder.write(Gsm610Encoder::silenceBlock());
    // The tone fades out within the first frame's first subframe (40 samples); then silence.
    EXPECT_LT(test::maxAbs(std::span(decoded).subspan(40)), 64);
    // A second silent block leaves no trace of the tone at all.
    decoder.write(Gsm610Encoder::silenceBlock());
    EXPECT_LT(test::maxAbs(decoded), 64);
}

}  // namespace
}  // namespace kovan::audio
