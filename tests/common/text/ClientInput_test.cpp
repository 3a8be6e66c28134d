/*
 * Checks the client-input helpers: strict 32-bit id parsing, file names that stay in one
 * directory, and text with control characters masked.
 */
#include "common/text/ClientInput.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

TEST(ClientInput, Ids) {
    EXPECT_EQ(parseClientId("0"), 0);
    EXPECT_EQ(parseClientId("17"), 17);
    EXPECT_EQ(parseClientId("-1"), -1);
    EXPECT_EQ(parseClientId("2147483647"), 2147483647);
    EXPECT_EQ(parseClientId("-2147483648"), INT32_MIN);
    // Only an optional minus and ASCII digits within the int32 range pass; a plus, spaces, hex, a
    // decimal point and non-ASCII digits all give nullopt.
    for (const char* bad : {"", "-", "+5", " 5", "5 ", "5a", "1 OR 1=1", "2147483648", "-2147483649",
                            "99999999999", "0x10", "1.5", "١"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseClientId(bad), std::nullopt);
    }
}

TEST(ClientInput, PlainFileNames) {
    for (const char* good : {"Karsilama.wav", "a", "anons 2.res", "Şirket Uyarısı.wav", ".gizli"})
        EXPECT_TRUE(isPlainFileName(good)) << good;
    // Separators, dot names, any double dot and control characters are refused, and the length
    // limit is 255 bytes.
    for (const char* bad :
         {"", ".", "..", "../x", "x/..", "a/b", "a\\b", "/etc/passwd", "a..b", "a\nb", "a\tb", "\x7f"})
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
    EXPECT_FALSE(isPlainFileName(std::string(256, 'a')));
    EXPECT_TRUE(isPlainFileName(std::string(255, 'a')));
}

TEST(ClientInput, PrintableText) {
    EXPECT_EQ(printableText("a\nb\rc\x01"
                            "d\x7f"),
              "a?b?c?d?");
    EXPECT_EQ(printableText("Şık"), "Şık");
}

}  // namespace
}  // namespace kovan
