/*
 * Unit tests for the text helpers in common/text/Utils.h: date and time text, booleans, padded and
 * binary numbers, text splitting and filtering, e-mail checks, time normalising and recursive
 * folder copying. Each expectation is a worked input and output that serves as the helper's
 * contract.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/text/Utils.h"

namespace kovan {
namespace {

TEST(Utils, DatesAndTimes) {
    EXPECT_EQ(dateToText(2024, 3, 7), "2024/03/07");
    EXPECT_EQ(textToDate("2024/03/07"), (DateParts{2024, 3, 7}));
    EXPECT_EQ(textToDate("2024-03-07"), (DateParts{2024, 3, 7}));  // only positions matter
    // Each of these is rejected: missing zero padding, non-digits, 29 February in a non-leap year,
    // and months 13 and 0.
    for (const char* bad : {"", "2024/3/7", "abcd/ef/gh", "2023/02/29", "2024/13/01", "2024/00/10"})
        EXPECT_FALSE(textToDate(bad)) << bad;
    EXPECT_THROW(textToDateOrThrow("x"), std::invalid_argument);

    EXPECT_EQ(timeToText(9, 5, 3), "09:05:03");
    EXPECT_EQ(secondsToTimeText(3 * 3600 + 25 * 60 + 7), "03:25:07");
    // Negative seconds clamp to midnight rather than wrapping.
    EXPECT_EQ(secondsToTimeText(-5), "00:00:00");
    struct Case { const char* text; int64_t seconds; };
    // A field that is not a number counts as zero, so "1:x:5" is 3600 + 0 + 5 = 3605, and hours
    // are not capped, so "100:00:00" gives 360000.
    for (auto c : {Case{"01:02:03", 3723}, Case{"00:00:59", 59}, Case{"", 0}, Case{"1:x:5", 3605},
                   Case{"100:00:00", 360000}, Case{"::", 0}})
        EXPECT_EQ(timeTextToSeconds(c.text), c.seconds) << c.text;
    // the text form sorts like the time it names
    EXPECT_LT(dateToText(2024, 9, 30), dateToText(2024, 10, 1));
}

TEST(Utils, BooleansAndNumbers) {
    for (const char* f : {"0", "false", "FALSE", "False"}) EXPECT_FALSE(textToBool(f)) << f;
    // Only "0" and spellings of false read as false, while empty text, "x" and "-1" all read as
    // true.
    for (const char* t : {"1", "true", "", "x", "-1"}) EXPECT_TRUE(textToBool(t)) << t;
    EXPECT_TRUE(intToBool(1));
    // 2 reads as false, so being nonzero alone does not make a value true.
    EXPECT_FALSE(intToBool(2));
    EXPECT_EQ(paddedNumber(7, 3), "007");
    EXPECT_EQ(paddedNumber(1234, 2), "1234");
    EXPECT_EQ(numberToBitText(5), "00000101");
    // 0x1FF is 511, which needs nine bits, so the text grows past eight digits rather than being
    // cut.
    EXPECT_EQ(numberToBitText(0x1FF), "111111111");
}

TEST(Utils, TextPieces) {
    EXPECT_EQ(textBefore("a=b=c", "="), "a");
    EXPECT_EQ(textAfter("a=b=c", "="), "b=c");
    // With no separator, textBefore and textAfter both return empty, while splitText keeps the
    // whole text as its first half.
    EXPECT_EQ(textBefore("abc", "="), "");
    EXPECT_EQ(textAfter("abc", "="), "");
    EXPECT_EQ(splitText("abc", "="), (std::pair<std::string, std::string>{"abc", ""}));
    EXPECT_EQ(splitText("k:v", ":"), (std::pair<std::string, std::string>{"k", "v"}));
    EXPECT_EQ(textAfterLast("a/b/c", '/'), "c");
    EXPECT_EQ(textAfterLast("a/b/", '/'), "");
    EXPECT_EQ(textAfterLast("abc", '/'), "abc");
    // Only digits survive, so signs, dashes and letters are dropped.
    EXPECT_EQ(plainDigits("+90-212X555tT1234YZ"), "902125551234");
    EXPECT_EQ(chooseText(true, std::string("a"), std::string("b")), "a");
    EXPECT_EQ(chooseInt(false, 1, 2), 2);
}

TEST(Utils, EmailAddressCheck) {
    for (const char* ok : {"a@b.co", "ali.veli@ornek.com.tr"}) EXPECT_FALSE(isBadEmailAddress(ok)) << ok;
    for (const char* bad : {"a b@c.de", "a@b@c.de", "@b.co", "a@", "a@b", "a@.bc", "a@bc.", "a@c",
                            "ayşe@x.com", "a(b)@x.com", "a:b@x.com", "noat.com", "[a]@x.com"})
        EXPECT_TRUE(isBadEmailAddress(bad)) << bad;
}

TEST(Utils, TimeNormaliser) {
    struct Case { const char* in; const char* out; };
    // A blank inside a field stands for a zero in that place, so "1 : 5:30" becomes "10:05:30" and
    // " 7:  :1 " becomes "07:00:10".
    for (auto c : {Case{"  :  :  ", "00:00:00"}, Case{"1 : 5:30", "10:05:30"}, Case{"12:34:56", "12:34:56"},
                   Case{" 7:  :1 ", "07:00:10"}})
        EXPECT_EQ(normalizeTimeText(c.in), c.out) << c.in;
}

TEST(Utils, CopyFolderIsRecursive) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kovan-utils-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl then names the new folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "src/2024/01");
    std::ofstream(root / "src/2024/01/5.wav") << "audio";
    std::ofstream(root / "src/Kovan.db") << "db";
    ASSERT_TRUE(copyFolder((root / "src").string(), (root / "dst").string()));
    EXPECT_TRUE(fs::exists(root / "dst/2024/01/5.wav"));
    EXPECT_TRUE(fs::exists(root / "dst/Kovan.db"));
    // A missing source folder makes the copy report failure.
    EXPECT_FALSE(copyFolder((root / "missing").string(), (root / "dst2").string()));
    fs::remove_all(root);
}

}  // namespace
}  // namespace kovan
