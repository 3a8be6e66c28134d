// kovanctl's JSON output must parse whatever bytes the service sends: names, numbers and notes come from
// users and from old databases, and not every one of them is valid UTF-8. Such a byte becomes U+FFFD; a
// valid character passes through unchanged.

#include "tools/kovanctl/JsonWriter.h"

#include "support/JsonValue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kovan::ctl {
namespace {

// True when the whole text is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
        if (n == 0 || i + n > text.size()) return false;
        std::uint32_t code = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            code = (code << 6) | (b & 0x3F);
        }
        if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

TEST(JsonWriter, BytesThatAreNoCharacterBecomeReplacementCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"\xC5\x9F"
         "ifre",
         "\"\xC5\x9F"
         "ifre\""},                                    // ş stays as it is
        {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},  // U+10FFFF, the last character
        {"a\x80z", "\"a\\ufffdz\""},                   // a lone continuation byte
        {"\xFE\xFF", "\"\\ufffd\\ufffd\""},            // bytes UTF-8 never uses
        {"Ay\xFE"
         "e",
         "\"Ay\\ufffd"
         "e\""},                                        // ş in ISO-8859-9, as an old database holds it
        {"\xC5", "\"\\ufffd\""},                        // a character cut at the end
        {"\xE2\x82", "\"\\ufffd\\ufffd\""},             // cut after two of three bytes
        {"\xC5z", "\"\\ufffdz\""},                      // a lead byte without its continuation
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // an overlong "/"
        {"\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},  // an overlong "/" in three bytes
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\"\\\x7F", "\"\\\"\\\\\\u007f\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const std::string json = JsonWriter::quote(c.text);
        EXPECT_EQ(json, c.json);
        EXPECT_TRUE(isUtf8(json));
        EXPECT_TRUE(test::JsonValue::parse(json).has_value());
    }
}

TEST(JsonWriter, AnyBytesGiveAnObjectThatParses) {
    std::mt19937 random(31);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string key, text;
        for (int n = length(random); n > 0; --n) key.push_back(static_cast<char>(byte(random)));
        for (int n = length(random); n > 0; --n) text.push_back(static_cast<char>(byte(random)));
        const std::string json =
            JsonWriter().add(key, text).add("list", std::vector<std::string>{text, key}).add("n", 7).str();
        ASSERT_TRUE(isUtf8(json)) << ::testing::PrintToString(text);
        const auto value = test::JsonValue::parse(json);
        ASSERT_TRUE(value.has_value()) << json;
        EXPECT_EQ((*value)["n"].integer(), 7);
        EXPECT_EQ((*value)["list"].items().size(), 2u);
    }
}

}  // namespace
}  // namespace kovan::ctl
