/*
 * Checks the text helpers built on the CRC register and on a byte scrambler. PasswordDigest wraps
 * a password in a fixed prefix and suffix and prints the register as eight upper-case hex digits.
 * ReverseHex and ParseReverseHex turn bytes into reversed hex and back. ScrambleText puts a marker
 * in front of the text, scrambles the bytes with a set of keys and writes them as reversed hex,
 * and UnscrambleText undoes this. ScramblerKeysTest writes INI files into a fresh temporary
 * directory to check how ScramblerKeys::fromIni reads the three keys.
 */
#include "common/security/EncDec.h"

#include "common/platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kovan;
namespace fs = std::filesystem;

namespace {

// zlib's crc32, bit by bit, as a reference independent of the table.
std::uint32_t referenceCrc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Shifts right one bit at a time; 0U - (crc & 1U) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is XORed in only then, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string allBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// Covers the empty text, an embedded NUL, non-ASCII text, every byte value and a long run. It also
// has texts that begin with the scramble marker or with a cut-off part of it, and all of these
// must still round trip.
std::vector<std::string> sampleTexts() {
    return {"",
            "a",
            "password",
            "P@ss w0rd;'\"",
            "\xC5\x9F"
            "ifre \xC4\xB0stanbul",  // "şifre İstanbul" in UTF-8
            std::string("nul\0inside", 10),
            "\x80\x81\xFE\xFF",
            allBytes(),
            std::string(2000, 'x'),
            "$ver1.",
            "$ver1.already marked",
            "$ver"};
}

bool isUpperHex(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

TEST(PasswordDigest, IsComplementOfCommonCrc32OfWrappedPassword) {
    for (const std::string& password : sampleTexts()) {
        const std::string wrapped = std::string(kDigestPrefix) + password + std::string(kDigestSuffix);
        const std::string digest = PasswordDigest(password);
        // The digest is compared with the complement of a value that is itself a complement, so it
        // equals the raw register CrcUpdate leaves when started at all ones.
        EXPECT_EQ(digest, hex8(~referenceCrc32(wrapped))) << ::testing::PrintToString(password);
        EXPECT_EQ(digest.size(), 8u);
        EXPECT_TRUE(isUpperHex(digest)) << digest;
    }
}

TEST(PasswordDigest, EmptyPasswordHasARealDigest) {
    const std::string digest = PasswordDigest("");
    EXPECT_EQ(digest.size(), 8u);
    EXPECT_EQ(digest, hex8(~referenceCrc32(std::string(kDigestPrefix) + std::string(kDigestSuffix))));
    EXPECT_NE(digest, PasswordDigest(" "));
    EXPECT_NE(digest, "00000000");
    EXPECT_NE(digest, "FFFFFFFF");
}

TEST(PasswordDigest, PrefixAndSuffixHaveTheirFixedLengths) {
    EXPECT_EQ(kDigestPrefix.size(), 1u);
    EXPECT_EQ(kDigestSuffix.size(), 2u);
}

TEST(ReverseHex, WritesLastByteFirstLowDigitFirst) {
    // Worked: 'c' is 0x63 and comes first as "36", then 'b' (0x62) as "26", then 'a' (0x61) as
    // "16".
    EXPECT_EQ(ReverseHex("abc"), "362616");
    EXPECT_EQ(ReverseHex(""), "");
    EXPECT_EQ(ReverseHex(std::string("\x00\xFF\x1E", 3)), "E1FF00");
}

TEST(ReverseHex, ParseReadsBackEveryByte) {
    EXPECT_EQ(ParseReverseHex("362616"), "abc");
    EXPECT_EQ(ParseReverseHex(ReverseHex(allBytes())), allBytes());
    EXPECT_EQ(ParseReverseHex("e1ff00"), std::string("\x00\xFF\x1E", 3));  // lower case too
}

TEST(ReverseHex, ParseOfMalformedText) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Pairs are read from the end, each with its digits swapped: in "3626zz16" the pair "16" gives
    // 'a', "zz" gives a zero byte, then "26" gives 'b' and "36" gives 'c'.
    const Case cases[] = {
        {"", ""},
        {"3", ""},
        {"36261", ""},                          // odd length: nothing at all
        {"3626zz16", std::string("a\0bc", 4)},  // a bad pair is a zero byte
        {"G1", std::string("\0", 1)},
        {"1G", std::string("\0", 1)},
        {" 6", std::string("\0", 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseReverseHex(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(Scrambler, RoundTripsEveryTextWithDefaultAndOtherKeys) {
    const ScramblerKeys other{0x01234567U, 0x89ABCDEFU, 0x0F1E2D3CU};
    for (const std::string& text : sampleTexts()) {
        const std::string scrambled = ScrambleText(text);
        // The marker is scrambled together with the text, so both count twice in the hex length.
        EXPECT_EQ(scrambled.size(), 2 * (kScrambleMarker.size() + text.size()));
        EXPECT_TRUE(isUpperHex(scrambled));
        EXPECT_EQ(UnscrambleText(scrambled), text) << ::testing::PrintToString(text);
        EXPECT_EQ(UnscrambleText(ScrambleText(text, other), other), text) << ::testing::PrintToString(text);
    }
}

TEST(Scrambler, GeneratorFollowsItsFormula) {
    // Multiplier 1024 makes bits 10..17 of the next state the previous scrambled byte plus addend / 1024,
    // so the expected bytes can be worked out by hand: key0 = 0x400 >> 10 = 1, then key = previous + 3.
    const ScramblerKeys keys{0x400U, 0x400U, 0xC00U};
    EXPECT_EQ(ScrambleBytes("$ve", keys), "\x25\x5E\x04");  // 0x24^0x01, 0x76^0x28, 0x65^0x61
    EXPECT_EQ(UnscrambleBytes("\x25\x5E\x04", keys), "$ve");
    // Shows the order of steps: marker in front, all bytes scrambled as one stream, then written
    // as reversed hex.
    EXPECT_EQ(ScrambleText("x", keys), ReverseHex(ScrambleBytes("$ver1.x", keys)));
}

TEST(Scrambler, TextScrambledWithoutMarkerComesBackWhole) {
    const ScramblerKeys keys;
    for (const std::string& text : {std::string("legacy secret"), std::string("$ver"), std::string("")}) {
        // Text written without the marker, even text that starts with part of it, comes back whole
        // rather than cut.
        EXPECT_EQ(UnscrambleText(ReverseHex(ScrambleBytes(text, keys))), text);
    }
}

TEST(Scrambler, OddLengthOrDamagedTextUnscramblesSafely) {
    const std::string scrambled = ScrambleText("secret");
    // Dropping one digit makes the length odd, and odd-length text gives nothing back.
    EXPECT_EQ(UnscrambleText(scrambled.substr(0, scrambled.size() - 1)), "");
    EXPECT_EQ(UnscrambleText("ABC"), "");
    EXPECT_EQ(UnscrambleText(""), "");
    // Garbage never throws and keeps its length (one byte per pair).
    EXPECT_EQ(UnscrambleText("ZZZZZZZZ").size(), 4u);
}

class ScramblerKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the buffer is passed writable and
        // copied only after it succeeds.
        std::string pattern = (fs::temp_directory_path() / "kovan-keys-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(m_dir, ec);
    }
    ScramblerKeys keysFrom(const std::string& iniText) {
        const fs::path path = m_dir / "Kovan.INI";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << iniText;
        }
        return ScramblerKeys::fromIni(IniFile(path));
    }
    fs::path m_dir;
};

TEST_F(ScramblerKeysTest, IniValuesReplaceTheBuiltInOnes) {
    const ScramblerKeys keys = keysFrom(
        "[security]\nscrambleseed=12345\nScrambleMultiplier=0x0019660F\nScrambleAddend=4294967295\n");
    EXPECT_EQ(keys.seed, 12345U);
    EXPECT_EQ(keys.multiplier, 0x0019660FU);
    EXPECT_EQ(keys.addend, 4294967295U);
    EXPECT_EQ(keysFrom(""), ScramblerKeys{});
}

TEST_F(ScramblerKeysTest, BadIniValuesKeepTheBuiltInOnes) {
    // Signs, overflow past 32 bits, a bare 0x, trailing letters and exponent notation are all
    // refused and leave the built-in seed.
    for (const char* bad : {"", "-1", "+5", "4294967296", "0x", "0x1FFFFFFFF", "12ab", "abc", "1e3"}) {
        const ScramblerKeys keys = keysFrom(std::string("[Security]\nScrambleSeed=") + bad + "\n");
        EXPECT_EQ(keys.seed, ScramblerKeys::kDefaultSeed) << "'" << bad << "'";
    }
}

TEST_F(ScramblerKeysTest, EachIniKeyChangesScramblingAndOldTextsNoLongerRead) {
    const std::string secret = "smtp-password";
    const std::string stored = ScrambleText(secret);
    for (const char* key : {"ScrambleSeed", "ScrambleMultiplier", "ScrambleAddend"}) {
        const ScramblerKeys keys = keysFrom(std::string("[Security]\n") + key + "=305419896\n");
        // Each key alone must differ from its built-in value; then text stored with the defaults
        // no longer unscrambles, while a round trip with the new keys still works.
        ASSERT_NE(keys, ScramblerKeys{}) << key;
        EXPECT_NE(ScrambleText(secret, keys), stored) << key;
        EXPECT_NE(UnscrambleText(stored, keys), secret) << key;
        EXPECT_EQ(UnscrambleText(ScrambleText(secret, keys), keys), secret) << key;
    }
}
