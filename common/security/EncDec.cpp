/*
 * Provides two text codings on shared hex helpers. The first is a password digest: the CRC-32 of
 * the password between a prefix and a suffix, started from all ones, not inverted at the end, and
 * written as eight upper-case hex digits. The second is a byte scrambler whose key stream follows
 * every scrambled byte so far; the text, behind a marker, is written in reversed hex.
 */
#include "common/security/EncDec.h"

#include "common/security/Crc32.h"

#include <cstdint>

namespace kovan {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::uint8_t keyByte(std::uint32_t state) {
    // The key byte is bits 10 to 17 of the state.
    return static_cast<std::uint8_t>(state >> 10);
}

std::uint32_t nextState(std::uint32_t state, std::uint8_t scrambled, const ScramblerKeys& keys) {
    // The state takes in the scrambled byte, not the clear one, so scrambling and unscrambling
    // pass through the same states.
    return (state + scrambled) * keys.multiplier + keys.addend;  // wraps modulo 2^32 by design
}

}  // namespace

std::string PasswordDigest(std::string_view password) {
    std::string wrapped;
    wrapped.reserve(kDigestPrefix.size() + password.size() + kDigestSuffix.size());
    wrapped.append(kDigestPrefix).append(password).append(kDigestSuffix);
    std::uint32_t reg = 0xFFFFFFFFU;
    CrcUpdate(reinterpret_cast<const std::uint8_t*>(wrapped.data()), wrapped.size(), reg);
    std::string digest(8, '0');
    // Filling from the last digit puts the most significant nibble first: register 0x1A2B3C4D
    // gives "1A2B3C4D".
    for (int i = 7; i >= 0; --i) {
        digest[static_cast<std::size_t>(i)] = kHexDigits[reg & 0xFU];
        reg >>= 4;
    }
    return digest;
}

std::string ReverseHex(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    // Bytes are written last to first, each low nibble before the high one: bytes 0x12, 0xAB give
    // "BA21".
    for (std::size_t i = bytes.size(); i-- > 0;) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        text.push_back(kHexDigits[b & 0xFU]);
        text.push_back(kHexDigits[b >> 4]);
    }
    return text;
}

std::string ParseReverseHex(std::string_view text) {
    // An odd length gives an empty result. A pair with a non-hex digit becomes a zero byte, so the
    // length still matches.
    if (text.size() % 2 != 0) return {};
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // Pairs are read from the end, which undoes ReverseHex: "BA21" gives 0x12, 0xAB.
    for (std::size_t i = text.size(); i >= 2; i -= 2) {
        const int high = hexValue(text[i - 1]);
        const int low = hexValue(text[i - 2]);
        bytes.push_back(high < 0 || low < 0 ? '\0' : static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string ScrambleBytes(std::string_view clear, const ScramblerKeys& keys) {
    std::string out(clear.size(), '\0');
    std::uint32_t state = keys.seed;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const auto scrambled =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(clear[i]) ^ keyByte(state));
        out[i] = static_cast<char>(scrambled);
        state = nextState(state, scrambled, keys);
    }
    return out;
}

std::string UnscrambleBytes(std::string_view scrambled, const ScramblerKeys& keys) {
    std::string out(scrambled.size(), '\0');
    std::uint32_t state = keys.seed;
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        const auto s = static_cast<std::uint8_t>(scrambled[i]);
        out[i] = static_cast<char>(s ^ keyByte(state));
        state = nextState(state, s, keys);
    }
    return out;
}

std::string ScrambleText(std::string_view text, const ScramblerKeys& keys) {
    std::string marked(kScrambleMarker);
    marked.append(text);
    return ReverseHex(ScrambleBytes(marked, keys));
}

std::string ScrambleText(std::string_view text) {
    return ScrambleText(text, ScramblerKeys{});
}

std::string UnscrambleText(std::string_view text, const ScramblerKeys& keys) {
    std::string clear = UnscrambleBytes(ParseReverseHex(text), keys);
    // The marker is removed only when it is present; text without it comes back in full.
    if (clear.starts_with(kScrambleMarker)) clear.erase(0, kScrambleMarker.size());
    return clear;
}

std::string UnscrambleText(std::string_view text) {
    return UnscrambleText(text, ScramblerKeys{});
}

}  // namespace kovan
