/*
 * Checks the mail text helpers: conversion between UTF-8 and ISO-8859-9, RFC 2047 encoded words
 * for header text, removal of control characters from header values, splitting address lists, RFC
 * 5322 dates in the process's local zone, and escaping for HTML attributes. Encoded words are
 * decoded here with a base64 decoder of the file's own, so the encoder is not checked against
 * itself. The date test switches TZ through a scope object that puts the previous value back, so
 * one case's zone cannot leak into the next.
 */
#include "service/events/MailEncoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kovan::mail {
namespace {

// An independent base64 decoder for checking encoded words.
std::string fromBase64(const std::string& text) {
    // Gathers six bits per character and emits a byte whenever eight or more are held; '=' ends
    // decoding. Example: "QQ==" gives 16 and 16, 12 bits, and (1040 >> 4) & 0xFF = 65, one 'A'.
    // Any character outside the alphabet returns a marker text so the assertion shows the
    // mismatch.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = alphabet.find(c);
        if (at == std::string::npos) return "(bad base64)";
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

TEST(MailEncodingTest, Utf8ToLatin5) {
    struct Case {
        std::string utf8;
        std::string latin5;
    };
    // Each character outside the set, and each broken UTF-8 sequence (a lead byte without its
    // continuation, a stray continuation byte, a sequence cut off at the end), becomes one '?'; a
    // multi-byte character outside the set is also one '?'.
    const Case cases[] = {
        {"Kovan", "Kovan"},
        {"ğüşıöç", "\xF0\xFC\xFE\xFD\xF6\xE7"},
        {"ĞÜŞİÖÇ", "\xD0\xDC\xDE\xDD\xD6\xC7"},
        {"a€b", "a?b"},  // not in the set
        {"x\xC3"
         "A",
         "x?A"},              // a lead byte without its continuation
        {"\x80y", "?y"},      // a stray continuation byte
        {"z\xE2\x82", "z?"},  // cut off at the end
        {"日本", "??"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8ToLatin5(c.utf8), c.latin5);
    }
    const std::string turkish = "Başlangıç Zamanı : Süre Cevapsız Çağrı İĞÜŞÖÇ";
    // A round trip through Latin-5 and back gives the same text for characters inside the set.
    EXPECT_EQ(latin5ToUtf8(utf8ToLatin5(turkish)), turkish);
}

TEST(MailEncodingTest, HeaderTextIsEncodedWordsThatDecodeBackAndFold) {
    const std::vector<std::string> texts = {
        "Kovan E-Posta ile yollama. Sunucu:KOVAN - Ali",
        "Kovan Otomatik Mesaj. Sunucu:ŞİRKET - < Veri dizinindeki boş alan 512 MB(% 5) ve çok uzun bir konu "
        "satırı, birkaç kodlanmış sözcüğe bölünmesi gereken >",
        "ı",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string encoded = encodeHeaderText(text);
        // Each word must declare ISO-8859-9 with base64. The 15-character opening and the
        // 2-character closing around at most 56 base64 characters keep a word within the
        // 75-character limit checked below.
        const std::regex word(R"(=\?ISO-8859-9\?B\?([A-Za-z0-9+/=]+)\?=)");
        std::string decoded;
        std::size_t pos = 0;
        int words = 0;
        while (pos < encoded.size()) {
            if (words > 0) {
                ASSERT_EQ(encoded.compare(pos, 3, "\r\n "), 0) << encoded;  // folded onto continuation lines
                pos += 3;
            }
            std::smatch m;
            const std::string rest = encoded.substr(pos);
            // match_continuous makes each word begin exactly at pos, so nothing can sit between a
            // fold and the next word.
            ASSERT_TRUE(std::regex_search(rest, m, word, std::regex_constants::match_continuous)) << rest;
            EXPECT_LE(m.length(0), 75);
            decoded += fromBase64(m[1].str());
            pos += static_cast<std::size_t>(m.length(0));
            ++words;
        }
        EXPECT_EQ(decoded, utf8ToLatin5(text));
        // At most 42 Latin-5 bytes per word, rounded up: 42 bytes encode to 56 base64 characters,
        // 73 in all with the framing. The one-letter text "ı" is one byte, so (1 + 41) / 42 = 1
        // word.
        EXPECT_EQ(words, static_cast<int>((utf8ToLatin5(text).size() + 41) / 42));
    }
    // Empty text yields no encoded word at all. The check after this one decodes the first word's
    // 16 base64 characters, skipping its 15-character opening.
    EXPECT_EQ(encodeHeaderText(""), "");
    // A line break inside cannot end the header: it is a blank inside the encoded text.
    EXPECT_EQ(fromBase64(encodeHeaderText("a\r\nBcc: x@y").substr(15, 16)), "a  Bcc: x@y");
}

TEST(MailEncodingTest, HeaderSafeTakesControlCharactersOut) {
    // Each control character becomes one blank rather than being removed, so CR LF becomes two
    // blanks and cannot start a new header line.
    EXPECT_EQ(headerSafe("kovan@example.test\r\nBcc: evil@example.test"),
              "kovan@example.test  Bcc: evil@example.test");
    // The explicit length keeps the embedded NUL in the input. NUL, TAB and DEL each become a
    // blank, and UTF-8 letters (next check) pass unchanged.
    EXPECT_EQ(headerSafe(std::string("a\0b\tc\x7F", 6)), "a b c ");
    EXPECT_EQ(headerSafe("Şule <s@example.test>"), "Şule <s@example.test>");
}

TEST(MailEncodingTest, AddressLists) {
    struct Case {
        std::string list;
        std::vector<std::string> addresses;
    };
    // Commas and semicolons both separate. A display name, even a quoted one with a comma, leaves
    // only the address in angle brackets. Blanks and line breaks inside an address are dropped,
    // and empty entries or empty brackets yield nothing.
    const Case cases[] = {
        {"a@example.test", {"a@example.test"}},
        {" a@example.test , b@example.test;c@example.test ",
         {"a@example.test", "b@example.test", "c@example.test"}},
        {"Ali Veli <ali@example.test>, \"Doe, John\" <john@example.test>",
         {"ali@example.test", "john@example.test"}},
        {",, ;", {}},
        {"", {}},
        {"a@exam ple.test\r\n", {"a@example.test"}},
        {"<>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(parseAddressList(c.list), c.addresses);
    }
}

// Sets the process's time zone for one scope (POSIX TZ strings need no zone files).
class TimeZoneScope {
public:
    // Saves any current TZ so the destructor can restore it or unset it if there was none; tzset()
    // makes the change seen at once by local-time conversion.
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope() {
        if (m_old) ::setenv("TZ", m_old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted so no two scopes restore the same saved zone.
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> m_old;
};

TEST(MailEncodingTest, MailDateIsRfc5322InTheLocalZone) {
    const std::time_t when = 1238162709;  // Friday 2009-03-27 14:05:09 UTC
    struct Case {
        const char* zone;
        const char* date;
    };
    // POSIX TZ offsets count west as positive, so "<+03>-3" is three hours east of UTC. The cases
    // cross midnight forward and backward and include a half-hour offset shown as -0930.
    const Case cases[] = {
        {"UTC0", "Fri, 27 Mar 2009 14:05:09 +0000"},
        {"<+03>-3", "Fri, 27 Mar 2009 17:05:09 +0300"},
        {"<+10>-10", "Sat, 28 Mar 2009 00:05:09 +1000"},  // the next day, and the day's name with it
        {"<-0930>9:30", "Fri, 27 Mar 2009 04:35:09 -0930"},
        {"<-15>15", "Thu, 26 Mar 2009 23:05:09 -1500"},
    };
    for (const Case& c : cases) {
        const TimeZoneScope zone(c.zone);
        EXPECT_EQ(mailDate(when), c.date) << c.zone;
    }
    const TimeZoneScope zone("UTC0");
    EXPECT_EQ(mailDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(mailDate(951782400), "Tue, 29 Feb 2000 00:00:00 +0000");  // a leap day
}

TEST(MailEncodingTest, HtmlAttribute) {
    // The four characters &, ", < and > are each replaced by an entity; everything else is kept.
    EXPECT_EQ(htmlAttribute("https://x.example/?a=1&b=\"2\"<>"),
              "https://x.example/?a=1&amp;b=&quot;2&quot;&lt;&gt;");
}

}  // namespace
}  // namespace kovan::mail
