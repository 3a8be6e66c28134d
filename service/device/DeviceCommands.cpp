/*
 * Builds the byte images of the update and digits commands, and the head of the first voice
 * packet, into caller-supplied fixed-size spans. buildUpdate packs the settings through flagsA and
 * flagsB, and flagsB gets its duration code from messageDurationCode. buildUpdate and buildDigits
 * each end their frame with checksum over every byte before it, while the voice header carries no
 * checksum.
 */
#include "service/device/DeviceCommands.h"

#include <algorithm>

namespace kovan {

// Adds the bytes in an unsigned int and keeps the low byte, so the result is the sum mod 256; an
// empty span gives 0.
std::uint8_t DeviceCommands::checksum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::uint8_t DeviceCommands::messageDurationCode(int seconds) {
    switch (seconds) {
        case 30:
            return 0;
        case 60:
            return 1;
        case 90:
            return 2;
        case 120:
            return 3;
        default:
            return 1;
    }
}

std::uint8_t DeviceCommands::flagsA(const UpdateSettings& s) {
    unsigned a = 0;
    a |= s.line1Control ? 0x01u : 0u;
    a |= s.input2Control ? 0x02u : 0u;
    a |= s.line1AnsweringMachine ? 0u : 0x04u;
    a |= s.input2ManualRecording ? 0u : 0x08u;
    // A ring count of 8 or more reaches bit 7, the recording bit; the device sorts that out.
    a |= static_cast<unsigned>(s.line1RingCount) << 4;
    a |= s.line1Recording ? 0x80u : 0u;
    // The mask drops ring-count bits shifted past bit 7, so a count of 16 gives 0x100 and
    // contributes nothing.
    return static_cast<std::uint8_t>(a & 0xFF);
}

std::uint8_t DeviceCommands::flagsB(const UpdateSettings& s) {
    return static_cast<std::uint8_t>(messageDurationCode(s.line1MessageSeconds) |
                                     (s.warningActive ? 0x04 : 0));
}

void DeviceCommands::buildUpdate(const UpdateSettings& s, std::span<std::uint8_t, kUpdateSize> out) {
    // Zeroing first leaves bytes 5..9 at zero before the checksum over bytes 0..9 is taken.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[0] = 'z';
    out[1] = 'd';
    out[2] = kUpdateCode;
    out[3] = flagsA(s);
    out[4] = flagsB(s);
    out[10] = checksum(out.first(10));
}

char DeviceCommands::mapDigit(char c) {
    switch (c) {
        case '#':
            return '<';
        case '*':
            return ';';
        case ',':
            return '=';
        default:
            return c;
    }
}

// Example: "1#2" gives count 3, then bytes z d 30 3 '1' '<' '2', then their checksum at index 7,
// and returns 8.
std::size_t DeviceCommands::buildDigits(std::string_view digits,
                                        std::span<std::uint8_t, kMaxDigitsSize> out) {
    const std::size_t count = std::min(digits.size(), kMaxDigits);
    out[0] = 'z';
    out[1] = 'd';
    out[2] = kDigitsCode;
    out[3] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) out[4 + i] = static_cast<std::uint8_t>(mapDigit(digits[i]));
    out[4 + count] = checksum(std::span<const std::uint8_t>(out.data(), 4 + count));
    return count + 5;
}

void DeviceCommands::writeVoiceHeader(std::span<std::uint8_t, kVoiceHeaderSize> out) {
    out[0] = 'z';
    out[1] = 'd';
    out[2] = kVoiceCode;
}

}  // namespace kovan
