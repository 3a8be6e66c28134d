// A channel encoder: the codec the recording codec definition names, the failures of opening it with the
// system's texts, and the output handed on in chunks of a fixed size only once more than a chunk waits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/audio/CodecRegistry.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/log/KytException.h"
#include "service/channel/TChannelEncoder.h"
#include "support/AudioSignals.h"

namespace kovan {
namespace {

using audio::CodecDriverEntry;
using audio::CodecRegistry;

std::vector<std::uint8_t> reference(const std::vector<std::int16_t>& pcm) {
    std::vector<std::uint8_t> out;
    audio::Gsm610Encoder encoder(
        [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
    encoder.write(pcm);
    return out;
}

// The installed drivers, changed by `edit`.
CodecRegistry registryWith(const std::function<void(std::vector<CodecDriverEntry>&)>& edit) {
    std::vector<CodecDriverEntry> drivers = CodecRegistry::installed().drivers();
    edit(drivers);
    return CodecRegistry(std::move(drivers));
}

std::string openFailure(const CodecRegistry& codecs,
                        const audio::CodecDefinition& definition = audio::kRecordingCodec) {
    TChannelEncoder encoder(1024, nullptr);
    try {
        encoder.open(codecs, definition);
    } catch (const KytException& e) {
        EXPECT_FALSE(encoder.isOpen());
        return e.what();
    }
    return "opened";
}

TEST(ChannelEncoder, OpeningFailsWithTheCodecTexts) {
    // No driver for the recording codec at all.
    EXPECT_EQ(openFailure(CodecRegistry(std::vector<CodecDriverEntry>{})), "Belirtilen CODEC açılamadı..");
    // Nothing knows the 16-bit PCM the channel delivers.
    EXPECT_EQ(openFailure(registryWith(
                  [](auto& d) { std::erase_if(d, [](const CodecDriverEntry& e) { return !e.isCodec; }); })),
              "CODEC kaynak formatı boş.");
    // The GSM driver without the definition's format index.
    EXPECT_EQ(openFailure(registryWith([](auto& d) {
                  for (auto& e : d)
                      for (auto& tag : e.tags)
                          if (tag.tag == audio::kGsmFormatTag) tag.formats.resize(1);
              })),
              "CODEC hedef formatı boş.");
    // GSM at 8000 Hz exists but would need the samples resampled.
    audio::CodecDefinition at8k = audio::kRecordingCodec;
    at8k.formatIndex = 0;
    EXPECT_EQ(openFailure(CodecRegistry::installed(), at8k),
              "CODEC açılamadı. Sonuç:  (512) the requested conversion is not possible");
    EXPECT_EQ(openFailure(CodecRegistry::installed()), "opened");
}

TEST(ChannelEncoder, OutputGoesOnInWholeChunksAsSoonAsAChunkIsComplete) {
    struct Case {
        std::size_t chunk;
    };
    // 130 bytes are exactly two codec blocks: the chunk leaves with the block that completes it.
    for (const Case c : {Case{1024}, Case{256}, Case{130}}) {
        SCOPED_TRACE(c.chunk);
        std::vector<std::uint8_t> out;
        std::vector<std::size_t> sizes;
        TChannelEncoder encoder(c.chunk, [&](std::span<const std::uint8_t> chunk) {
            sizes.push_back(chunk.size());
            out.insert(out.end(), chunk.begin(), chunk.end());
        });
        const auto pcm = test::sineWave(440, 22050, 22050, 8000);
        encoder.write(pcm);  // closed: nothing
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(encoder.pending().empty());
        encoder.open(CodecRegistry::installed());

        // One block short of a chunk: nothing goes on; the block that completes a chunk sends it.
        const std::size_t blocksInChunk =
            (c.chunk + audio::kGsmBlockBytes - 1) / audio::kGsmBlockBytes;  // the first count reaching a chunk
        encoder.write(std::span(pcm).first((blocksInChunk - 1) * audio::kGsmBlockSamples));
        EXPECT_TRUE(out.empty());
        encoder.write(
            std::span(pcm).subspan((blocksInChunk - 1) * audio::kGsmBlockSamples, audio::kGsmBlockSamples));
        ASSERT_EQ(sizes.size(), 1u);

        encoder.write(std::span(pcm).subspan(blocksInChunk * audio::kGsmBlockSamples));
        const std::vector<std::uint8_t> expected = reference(pcm);
        for (std::size_t size : sizes) EXPECT_EQ(size, c.chunk);
        // Chunks and what waits make up the encoding, in order.
        std::vector<std::uint8_t> all = out;
        all.insert(all.end(), encoder.pending().begin(), encoder.pending().end());
        EXPECT_TRUE(all == expected);
        EXPECT_LT(encoder.pending().size(), c.chunk);
        EXPECT_EQ(out.size(), expected.size() / c.chunk * c.chunk);

        // Reopening starts a fresh encoder and drops what waited.
        encoder.open(CodecRegistry::installed());
        EXPECT_TRUE(encoder.pending().empty());
        encoder.close();
        EXPECT_FALSE(encoder.isOpen());
    }
}

}  // namespace
}  // namespace kovan
