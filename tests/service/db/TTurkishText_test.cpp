/*
 * Tests TTurkishText's folding, LIKE matching, Turkish-alphabet comparison and its registration on
 * an SQLite connection. Folding lowers Turkish and other Latin capitals. Every form of I (I, İ, ı,
 * i) folds to a plain 'i', so "ISTANBUL" matches "İstanbul" and "ışık" matches "IŞIK". The LIKE
 * and compare cases are checked directly. The last test checks the same behaviour through SQL once
 * registerWith has run.
 */
#include "service/db/TTurkishText.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

namespace kovan {
namespace {

TEST(TurkishText, FoldsCapitalsOfTurkishAndLatinLettersAndEveryI) {
    EXPECT_EQ(TTurkishText::fold("ÇĞIİÖŞÜ çğıiöşü"), "çğiiöşü çğiiöşü");
    EXPECT_EQ(TTurkishText::fold("ÂÎÛ ÄÉ ŁŹŽ Ÿ"), "âîû äé łźž ÿ");
    EXPECT_EQ(TTurkishText::fold("0212-ABC"), "0212-abc");
    EXPECT_EQ(TTurkishText::fold("a\xff\xc3"), "a\xff\xc3");  // bytes that are not UTF-8 stay as they are
}

// An escape of 0 is passed where the pattern uses none. "_" stands for one character, not one
// byte, so it matches the two-byte "ş" while "__" does not. Folding keeps the cedilla, so "ç"
// never matches "c". A trailing lone escape, as in "a\\", never matches.
TEST(TurkishText, LikeMatchesCharactersNotBytesAndIgnoresLetterCase) {
    struct Case {
        const char* pattern;
        const char* text;
        char32_t escape;
        bool match;
    };
    const Case cases[] = {
        {"%şikayet%", "MÜŞTERİ ŞİKAYETİ", 0, true},
        {"%ISTANBUL%", "İstanbul Avrupa", 0, true},
        {"ışık", "IŞIK", 0, true},
        {"ali%", "Ali Veli", 0, true},
        {"%veli", "Ali Veli", 0, true},
        {"%ali", "Ali Veli", 0, false},
        {"ç", "c", 0, false},
        {"_", "ş", 0, true},
        {"__", "ş", 0, false},
        {"a_c", "abc", 0, true},
        {"%0212%", "02121234567", 0, true},
        {"0212%", "05320212", 0, false},
        {"%", "", 0, true},
        {"", "", 0, true},
        {"", "x", 0, false},
        {"%%a%%", "bab", 0, true},
        {"100\\%", "100%", '\\', true},
        {"100\\%", "1000", '\\', false},
        {"a\\_c", "abc", '\\', false},
        {"a\\", "a", '\\', false},
        {"x\xff%", "x\xff y", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TTurkishText::like(c.pattern, c.text, c.escape), c.match) << c.pattern << " / " << c.text;
}

TEST(TurkishText, NamesSortInTheTurkishAlphabetWhateverTheirCase) {
    std::vector<std::string> names = {"Zeynep", "çiğdem", "Can",  "ali",  "Ömer", "oğuz", "Işık",
                                      "ilker",  "Şule",   "sema", "Ümit", "uğur", "Gül",  "ğ"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return TTurkishText::compare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"ali", "Can", "çiğdem", "Gül", "ğ", "Işık", "ilker", "oğuz",
                                               "Ömer", "sema", "Şule", "uğur", "Ümit", "Zeynep"}));
    EXPECT_EQ(TTurkishText::compare("ali", "ali"), 0);
    EXPECT_NE(TTurkishText::compare("Ali", "ali"), 0);  // equal only when the same text
    // A proper prefix sorts before the longer text.
    EXPECT_LT(TTurkishText::compare("al", "ali"), 0);
}

TEST(TurkishText, ReplacesLikeAndAddsTheCollationOnAConnection) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(TTurkishText::registerWith(db));
    // Runs one statement and joins column 0 of every row with commas, writing SQL NULL as "NULL".
    auto one = [db](const char* sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        std::string out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(s, 0);
            out += (out.empty() ? "" : ",") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(s);
        return out;
    };
    // Each comparison yields 1 or 0, concatenated. 'abc' NOT LIKE 'A%' gives 0 because case is
    // ignored. '!' escapes the '%', giving 1. NULL LIKE yields NULL, which coalesce turns into N,
    // hence "101N".
    EXPECT_EQ(
        one("SELECT ('ŞİKAYET' LIKE '%şikayet%') || ('abc' NOT LIKE 'A%') || ('a%' LIKE 'a!%' ESCAPE '!') || "
            "coalesce(NULL LIKE 'a', 'N')"),
        "101N");
    // COLLATE TURKISH puts "çağrı" between "Can" and "Zeki".
    EXPECT_EQ(one("SELECT n FROM (SELECT 'Zeki' AS n UNION ALL SELECT 'çağrı' UNION ALL SELECT 'Can') "
                  "ORDER BY n COLLATE TURKISH"),
              "Can,çağrı,Zeki");
    sqlite3_close(db);
}

}  // namespace
}  // namespace kovan
