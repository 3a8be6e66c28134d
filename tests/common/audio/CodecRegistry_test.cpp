/*
 * Checks the codec registry's lookups, its format-tag names and its text listing of drivers, tags
 * and formats. It covers both the installed registry and registries built from literal driver
 * lists.
 */
#include "common/audio/CodecRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace kovan::audio {
namespace {

using namespace std::string_literals;

TEST(CodecRegistry, EachDefinitionFindsItsOwnFormat) {
    const auto& registry = CodecRegistry::installed();
    // Each definition must resolve to its own manufacturer and product and to the format at its
    // formatIndex.
    for (const auto* def : {&kRecordingCodec, &kDevicePlaybackFormat}) {
        const auto* driver = registry.findDriver(*def);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->manufacturerId, def->manufacturerId);
        EXPECT_EQ(driver->productId, def->productId);
        const auto* format = registry.findFormat(*def);
        ASSERT_NE(format, nullptr) << def->formatTag;
        EXPECT_EQ(format->number, def->formatIndex);
        EXPECT_EQ(format->format, def->waveFormat);
    }
}

TEST(CodecRegistry, UnknownDriverFallsBackToOneThatKnowsTheTag) {
    const auto& registry = CodecRegistry::installed();
    CodecDefinition foreign = kRecordingCodec;
    foreign.manufacturerId = 99;
    foreign.productId = 99;
    const auto* driver = registry.findDriver(foreign);
    ASSERT_NE(driver, nullptr);
    // With unknown ids, the lookup falls back by tag to the same driver that kRecordingCodec
    // itself finds.
    EXPECT_EQ(driver, registry.findDriver(kRecordingCodec));

    // An unknown tag gets neither a driver nor a format.
    foreign.formatTag = 0x1234;
    EXPECT_EQ(registry.findDriver(foreign), nullptr);
    EXPECT_EQ(registry.findFormat(foreign), nullptr);

    // An out-of-range formatIndex gets no format even though the driver is known.
    CodecDefinition badIndex = kRecordingCodec;
    badIndex.formatIndex = 1000;
    EXPECT_EQ(registry.findFormat(badIndex), nullptr);
}

TEST(CodecRegistry, NamesFormatTags) {
    const auto& registry = CodecRegistry::installed();
    EXPECT_EQ(registry.formatTagName(kGsmFormatTag), "GSM 6.10");
    EXPECT_EQ(registry.formatTagName(kPcmFormatTag), "PCM");
    EXPECT_EQ(registry.formatTagName(0x1234), "");
}

TEST(CodecRegistry, ListingNestsTagsAndFormatsAndLeavesPcmOut) {
    auto gsm = kRecordingCodec.waveFormat;
    auto pcm = kDevicePlaybackFormat.waveFormat;
    // Per the expected text, "Codec" lists only its GSM tag with format a and drops both PCM
    // entries; "Neither" is left out entirely; "Conv" lists its PCM tag with no formats.
    CodecRegistry registry({
        {1,
         2,
         "Codec",
         true,
         false,
         {{kPcmFormatTag, "PCM", {{0, "pcm", pcm}}},  // PCM tag on a codec: left out
          {kGsmFormatTag, "GSM", {{0, "a", gsm}, {1, "pcm inside", pcm}}}}},
        {5, 6, "Neither", false, false, {{kGsmFormatTag, "GSM", {{0, "b", gsm}}}}},
        {1, 38, "Conv", false, true, {{kPcmFormatTag, "PCM", {{0, "p", pcm}}}}},
    });
    const std::string expected =
        "\x05"
        "1\x04"
        "2\x04"
        "Codec\x04"
        "\x05"
        "49\x04"
        "GSM\x04"
        "\x05"
        "0\x04"
        "a\x04\x06\x04\x06\x04\x06"
        "\x04\x05"
        "1\x04"
        "38\x04"
        "Conv\x04"
        "\x05"
        "1\x04"
        "PCM\x04\x06\x04\x06"s;
    EXPECT_EQ(registry.codecInfoText(), expected);
}

TEST(CodecRegistry, ListingCutsLongTextsAtCharacterBoundaries) {
    const std::string name = std::string(31, 'n') + "\xC3\x87" + "tail";  // "Ç" straddles byte 32
    const std::string tag(60, 't');
    const std::string description(200, 'd');
    CodecRegistry registry(
        {{1, 2, name, true, false, {{kGsmFormatTag, tag, {{0, description, kRecordingCodec.waveFormat}}}}}});
    const std::string text = registry.codecInfoText();
    // The name is cut to 32 bytes without the split character, leaving 31 n's; the tag is cut to
    // 48 bytes and the description to 128.
    EXPECT_NE(text.find("\x04" + std::string(31, 'n') + "\x04"), std::string::npos);
    EXPECT_NE(text.find("\x04" + std::string(48, 't') + "\x04"), std::string::npos);
    // The 49- and 129-byte searches show the cuts happened, not merely that the text contains the
    // prefix.
    EXPECT_EQ(text.find(std::string(49, 't')), std::string::npos);
    EXPECT_NE(text.find("\x04" + std::string(128, 'd') + "\x04"), std::string::npos);
    EXPECT_EQ(text.find(std::string(129, 'd')), std::string::npos);
}

TEST(CodecRegistry, InstalledListingShowsTheRecordingFormatAndNoPcmFormats) {
    const std::string text = CodecRegistry::installed().codecInfoText();
    EXPECT_NE(text.find("\x05"
                        "2\x04"
                        "22050 Hz, Mono, 4478 bytes/s\x04\x06"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("16 Bit"), std::string::npos);  // only PCM formats have 16 bits
    EXPECT_NE(text.find("\x04"
                        "PCM\x04\x06"),
              std::string::npos);  // the converter's tag, without formats
}

}  // namespace
}  // namespace kovan::audio
