// Literal values of what the stored data depends on. Every USER.PASSWORD in every database is a digest made
// with the built-in prefix and suffix, and every stored SMTP password was scrambled with the built-in keys:
// a changed constant would lock every user out and lose the mail password while every round trip still
// passes. The values were worked out apart from this code (zlib's CRC-32 and the generator by hand).

#include "common/security/EncDec.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovan;

TEST(StoredSecrets, PasswordDigestsOfKnownPasswords) {
    struct Case {
        std::string password;
        std::string digest;
    };
    const Case cases[] = {
        {"", "A773EBCE"},  // the digest of the admin user a new database starts with
        {"admin", "EE49B66D"},
        {"\xC5\x9F"
         "ifre",
         "03562BAC"},  // "şifre" in UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordDigest(c.password), c.digest) << ::testing::PrintToString(c.password);
}

TEST(StoredSecrets, ScrambledTextsOfTheBuiltInKeys) {
    struct Case {
        std::string clear;
        std::string scrambled;
    };
    const Case cases[] = {
        {"", "94E919BC189F"},
        {"Gizli123", "526EB452C5DBE25E94E919BC189F"},
        {"\xC5\x9F"
         "ifre",
         "3F5ED16C7A7694E919BC189F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleText(c.clear), c.scrambled) << ::testing::PrintToString(c.clear);
        EXPECT_EQ(UnscrambleText(c.scrambled), c.clear);
        EXPECT_EQ(ScrambleText(c.clear, ScramblerKeys{}), c.scrambled);
    }
}
