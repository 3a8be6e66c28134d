#pragma once

// Password digests and the reversible scrambler for the stored SMTP password. Texts are taken as
// bytes; nothing here looks at their encoding.
//
// PasswordDigest: the CRC-32 register (started at 0xFFFFFFFF, not inverted at the end) over
// kDigestPrefix + password + kDigestSuffix, as 8 uppercase hexadecimal digits. The prefix and suffix are
// part of every stored USER.PASSWORD: never change them.
//
// ScrambleText: "$ver1." + text, each byte XORed with bits 10..17 of a 32-bit generator that is fed the
// scrambled byte (state = (state + out) * multiplier + addend), written with ReverseHex.
//
// ReverseHex: uppercase hexadecimal, two digits per byte, the whole text reversed: the last byte first, each
// byte's low digit before its high digit ("abc" gives "362616").

#include "common/security/ScramblerKeys.h"

#include <string>
#include <string_view>

namespace kovan {

inline constexpr std::string_view kDigestPrefix = "K";
inline constexpr std::string_view kDigestSuffix = "v#";
inline constexpr std::string_view kScrambleMarker = "$ver1.";

std::string PasswordDigest(std::string_view password);

std::string ReverseHex(std::string_view bytes);
// An odd length gives an empty text; a pair that is not hexadecimal gives the byte 0.
std::string ParseReverseHex(std::string_view text);

std::string ScrambleText(std::string_view text, const ScramblerKeys& keys);
std::string ScrambleText(std::string_view text);
// The clear text, without the marker when it starts with one (a text scrambled without it comes back whole).
std::string UnscrambleText(std::string_view text, const ScramblerKeys& keys);
std::string UnscrambleText(std::string_view text);

// The generator pass alone, bytes in, bytes out, with no marker and no hexadecimal form.
std::string ScrambleBytes(std::string_view clear, const ScramblerKeys& keys);
std::string UnscrambleBytes(std::string_view scrambled, const ScramblerKeys& keys);

}  // namespace kovan
