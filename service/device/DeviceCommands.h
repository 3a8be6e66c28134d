#pragma once
// Byte layouts of the commands a device reader writes to its device. Every command starts with "zd" and
// a command code:
//
//   update (code 10), 11 bytes
//     0,1  "zd"
//     2    10
//     3    flags A: bit 0 line 1 CONTROL, bit 1 input 2 CONTROL, bit 2 line 1 answering machine (TS) off,
//          bit 3 input 2 manual recording off, bits 4..7 line 1 ring count (TRCOUNT) << 4,
//          bit 7 also set while line 1 records
//     4    flags B: bits 0,1 message duration code (TS_DURATION 30/60/90/120 s -> 0/1/2/3, else 1),
//          bit 2 warning announcement being sent
//     5..9 0
//     10   sum of bytes 0..9 mod 256
//
//   voice (code 20): 8-bit unsigned PCM, 22050 Hz mono for the line. The first packet of a file is 384
//   bytes, "zd", 20 and the file's first 381 bytes (a shorter file leaves filler at the tail); every
//   further packet is up to 384 plain file bytes without a header.
//
//   digits (code 30), L + 5 bytes for L digits
//     0,1  "zd"
//     2    30
//     3    L
//     4..  the digits, "#" sent as "<", "*" as ";", "," (pause) as "="; all others unchanged
//     4+L  sum of bytes 0..3+L mod 256
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kovan {

class DeviceCommands {
public:
    static constexpr std::uint8_t kUpdateCode = 10;
    static constexpr std::uint8_t kVoiceCode = 20;
    static constexpr std::uint8_t kDigitsCode = 30;
    static constexpr std::size_t kUpdateSize = 11;
    static constexpr std::size_t kVoicePacketSize = 384;
    static constexpr std::size_t kVoiceHeaderSize = 3;
    static constexpr std::size_t kFirstPacketAudio = kVoicePacketSize - kVoiceHeaderSize;  // 381
    // L travels in one byte.
    static constexpr std::size_t kMaxDigits = 255;
    static constexpr std::size_t kMaxDigitsSize = kMaxDigits + 5;
    // Unsigned 8-bit silence, for the tail of a first packet whose file is shorter than 381 bytes.
    static constexpr std::uint8_t kVoiceFiller = 0x80;

    // What an update carries, read from the two inputs' settings and line 1's live state.
    struct UpdateSettings {
        bool line1Control = false;
        bool input2Control = false;
        bool line1AnsweringMachine = false;  // TS
        bool input2ManualRecording = false;  // MANUALREC
        std::uint8_t line1RingCount = 0;     // TRCOUNT
        bool line1Recording = false;
        int line1MessageSeconds = 0;  // TS_DURATION
        bool warningActive = false;
    };

    static std::uint8_t flagsA(const UpdateSettings& s);
    static std::uint8_t flagsB(const UpdateSettings& s);
    static std::uint8_t messageDurationCode(int seconds);

    static void buildUpdate(const UpdateSettings& s, std::span<std::uint8_t, kUpdateSize> out);

    static char mapDigit(char c);
    // Writes the digits command for at most kMaxDigits digits (the rest is cut); returns its length.
    static std::size_t buildDigits(std::string_view digits, std::span<std::uint8_t, kMaxDigitsSize> out);

    // "zd" 20: the head of a file's first voice packet.
    static void writeVoiceHeader(std::span<std::uint8_t, kVoiceHeaderSize> out);

    static std::uint8_t checksum(std::span<const std::uint8_t> bytes);
};

}  // namespace kovan
