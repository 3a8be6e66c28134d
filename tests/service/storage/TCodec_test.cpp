/*
 * Opens codecs through TCodec::OpenCodec. For the recording codec, encode and decode mirror each
 * other, and 16-bit mono 22050 Hz PCM is the linear side. When a definition's ids match no driver,
 * a driver is found by format tag; when no driver knows the tag, nothing is returned. A format
 * index or tag the chosen driver lacks still gives a codec, but one that is not ready.
 */
#include "service/storage/TCodec.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

TEST(OpenCodec, RecordingCodecOpensOnTheGsmDriverBothWays) {
    const auto encode = TCodec::OpenCodec(audio::kRecordingCodec, CodecDirection::Encode);
    ASSERT_TRUE(encode);
    EXPECT_EQ(encode->driver().productId, 36u);
    ASSERT_TRUE(encode->ready());
    EXPECT_EQ(*encode->targetFormat(), audio::kRecordingCodec.waveFormat);
    EXPECT_EQ(encode->sourceFormat()->formatTag, audio::kPcmFormatTag);
    EXPECT_EQ(encode->sourceFormat()->bitsPerSample, 16);
    EXPECT_EQ(encode->sourceFormat()->channels, 1);
    EXPECT_EQ(encode->sourceFormat()->samplesPerSec, 22050u);

    const auto decode = TCodec::OpenCodec(audio::kRecordingCodec, CodecDirection::Decode);
    ASSERT_TRUE(decode && decode->ready());
    // Decoding is the inverse of encoding: its source is the recording format and its target is
    // the encoder's PCM source format.
    EXPECT_EQ(*decode->sourceFormat(), audio::kRecordingCodec.waveFormat);
    EXPECT_EQ(*decode->targetFormat(), *encode->sourceFormat());

    const auto playback = TCodec::OpenCodec(audio::kDevicePlaybackFormat, CodecDirection::Encode);
    ASSERT_TRUE(playback && playback->ready());
    EXPECT_EQ(playback->driver().productId, 38u);
    EXPECT_EQ(*playback->targetFormat(), audio::kDevicePlaybackFormat.waveFormat);
}

TEST(OpenCodec, DriverFoundByTagWhenTheIdsAreUnknown) {
    audio::CodecDefinition foreign = audio::kRecordingCodec;
    foreign.manufacturerId = 99;
    foreign.productId = 99;
    const auto codec = TCodec::OpenCodec(foreign, CodecDirection::Encode);
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->driver().productId, 36u);
    EXPECT_TRUE(codec->ready());

    // Both the definition's tag and the wave format's tag change, so the search by tag also fails.
    foreign.formatTag = 0x55;  // no driver knows it
    foreign.waveFormat.formatTag = 0x55;
    EXPECT_FALSE(TCodec::OpenCodec(foreign, CodecDirection::Encode));
}

TEST(OpenCodec, MissingFormatLeavesTheCodecWithoutFormats) {
    audio::CodecDefinition noIndex = audio::kRecordingCodec;
    noIndex.formatIndex = 99;
    const auto codec = TCodec::OpenCodec(noIndex, CodecDirection::Encode);
    ASSERT_TRUE(codec);
    EXPECT_FALSE(codec->ready());
    EXPECT_EQ(TCodec::failureText(noIndex), "CODEC başlatılamadı. Format No :49");

    // the driver named by its ids does not know the tag
    audio::CodecDefinition wrongTag = audio::kRecordingCodec;
    wrongTag.formatTag = audio::kALawFormatTag;
    const auto other = TCodec::OpenCodec(wrongTag, CodecDirection::Decode);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->driver().productId, 36u);
    EXPECT_FALSE(other->ready());
}

}  // namespace
}  // namespace kovan
