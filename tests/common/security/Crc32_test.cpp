/*
 * Checks CrcUpdate, which advances a caller-held CRC register over a byte range. The common CRC-32
 * is the complement of the register started at all ones. Feeding the bytes in pieces must leave
 * the same register as one pass.
 */
#include "common/security/Crc32.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovan;

namespace {

// Starts from all ones unless told otherwise and returns the raw register, with no final
// complement.
std::uint32_t registerAfter(const std::string& text, std::uint32_t reg = 0xFFFFFFFFU) {
    CrcUpdate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), reg);
    return reg;
}

}  // namespace

TEST(Crc32, RegisterAfterAbc) {
    EXPECT_EQ(registerAfter("abc"), 0xCADBBE3DU);
}

TEST(Crc32, ComplementIsTheCommonCrc32) {
    // The published check values of CRC-32/ISO-HDLC.
    EXPECT_EQ(~registerAfter("123456789"), 0xCBF43926U);
    EXPECT_EQ(~registerAfter("The quick brown fox jumps over the lazy dog"), 0x414FA339U);
    EXPECT_EQ(~registerAfter(""), 0x00000000U);
}

TEST(Crc32, UpdatingInPiecesEqualsOnePass) {
    const std::string text = "Kovan \x80\xFF\x00 kay\xC4\xB1t" + std::string(1000, '\xA5');
    std::uint32_t reg = 0xFFFFFFFFU;
    for (std::size_t at = 0; at < text.size(); at += 7) {
        const std::string piece = text.substr(at, 7);
        CrcUpdate(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), reg);
    }
    EXPECT_EQ(reg, registerAfter(text));
}

TEST(Crc32, NothingToReadLeavesTheRegister) {
    std::uint32_t reg = 0x12345678U;
    CrcUpdate(nullptr, 0, reg);
    CrcUpdate(nullptr, 10, reg);
    EXPECT_EQ(reg, 0x12345678U);
}
