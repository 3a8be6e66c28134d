// The command bytes a reader writes: update flags and checksum, digits mapping and checksum.

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>

#include "service/device/DeviceCommands.h"

namespace kovan {
namespace {

// Builds an update command into a fresh zeroed 11-byte array.
std::array<std::uint8_t, 11> update(const DeviceCommands::UpdateSettings& s) {
    std::array<std::uint8_t, 11> out{};
    DeviceCommands::buildUpdate(s, out);
    return out;
}

// The update layout is 'z', 'd', 10, flags A, flags B, five zero bytes and a checksum. Here flags
// A takes line-1 CONTROL (0x01), the two off bits 0x04 and 0x08, and ring count 2 shifted to 0x20.
TEST(DeviceCommands, UpdateLayoutAndChecksum) {
    DeviceCommands::UpdateSettings s;
    s.line1Control = true;
    s.line1RingCount = 2;
    s.line1MessageSeconds = 60;
    s.warningActive = true;
    const auto u = update(s);
    EXPECT_EQ(u[0], 'z');
    EXPECT_EQ(u[1], 'd');
    EXPECT_EQ(u[2], 10);
    // CONTROL of line 1, TS off, MANUALREC off, ring count 2.
    EXPECT_EQ(u[3], 0x01 | 0x04 | 0x08 | 0x20);
    // The 60 s message gives duration code 1 in the low bits, and warningActive adds 0x04.
    EXPECT_EQ(u[4], 0x01 | 0x04);
    for (int i = 5; i < 10; ++i) EXPECT_EQ(u[i], 0) << i;
    // The checksum is the sum of the first ten bytes modulo 256.
    EXPECT_EQ(u[10], std::accumulate(u.begin(), u.begin() + 10, 0u) % 256);
}

TEST(DeviceCommands, FlagsAFromEachSetting) {
    struct Case {
        const char* what;
        DeviceCommands::UpdateSettings s;
        std::uint8_t expected;
    };
    // Base settings turn the answering machine and manual recording on so that bits 2 and 3 stay
    // clear; each case then changes one setting.
    auto with = [](auto change) {
        DeviceCommands::UpdateSettings s;
        s.line1AnsweringMachine = true;  // bits 2 and 3 clear unless a case clears these
        s.input2ManualRecording = true;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"nothing", with([](auto&) {}), 0x00},
        {"line 1 CONTROL", with([](auto& s) { s.line1Control = true; }), 0x01},
        {"input 2 CONTROL", with([](auto& s) { s.input2Control = true; }), 0x02},
        {"TS off", with([](auto& s) { s.line1AnsweringMachine = false; }), 0x04},
        {"MANUALREC off", with([](auto& s) { s.input2ManualRecording = false; }), 0x08},
        {"ring count 2", with([](auto& s) { s.line1RingCount = 2; }), 0x20},
        {"ring count 7", with([](auto& s) { s.line1RingCount = 7; }), 0x70},
        // 8 rings land on bit 7, the same bit that says "line 1 records".
        {"ring count 8", with([](auto& s) { s.line1RingCount = 8; }), 0x80},
        {"recording", with([](auto& s) { s.line1Recording = true; }), 0x80},
        {"ring count 8 and recording", with([](auto& s) {
             s.line1RingCount = 8;
             s.line1Recording = true;
         }),
         0x80},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceCommands::flagsA(c.s), c.expected) << c.what;
}

// Only 30, 60, 90 and 120 seconds have their own codes, 0 to 3. Any other value, such as 45, 0 or
// 255, gets code 1, the same as 60. flagsB of otherwise default settings equals that code.
TEST(DeviceCommands, MessageDurationCodes) {
    const std::pair<int, int> cases[] = {{30, 0}, {60, 1}, {90, 2}, {120, 3}, {45, 1}, {0, 1}, {255, 1}};
    for (const auto& [seconds, code] : cases) {
        EXPECT_EQ(DeviceCommands::messageDurationCode(seconds), code) << seconds;
        DeviceCommands::UpdateSettings s;
        s.line1MessageSeconds = seconds;
        EXPECT_EQ(DeviceCommands::flagsB(s), code) << seconds;
    }
}

// The header is 'z', 'd', 0x1e and the digit count (8). '#' becomes '<', '*' becomes ';' and ','
// becomes '=', while digits stay as they are. The size is 4 header bytes plus 8 digits plus 1
// checksum, 13 in all.
TEST(DeviceCommands, DigitsAreMappedAndSummed) {
    std::array<std::uint8_t, DeviceCommands::kMaxDigitsSize> out{};
    const std::size_t size = DeviceCommands::buildDigits("0#12*3,9", out);
    ASSERT_EQ(size, 8u + 5u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), std::string("zd\x1e\x08"));
    EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 12), "0<12;3=9");
    EXPECT_EQ(out[12], std::accumulate(out.begin(), out.begin() + 12, 0u) % 256);
}

// 300 digits are cut to 255, the most one length byte holds. The size is 4 + 255 + 1 = 260, with
// the checksum at index 259 over the 259 bytes before it.
TEST(DeviceCommands, OverlongDigitsAreCutToWhatOneLengthByteCarries) {
    std::array<std::uint8_t, DeviceCommands::kMaxDigitsSize> out{};
    const std::string digits(300, '9');
    const std::size_t size = DeviceCommands::buildDigits(digits, out);
    EXPECT_EQ(size, 260u);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[259], std::accumulate(out.begin(), out.begin() + 259, 0u) % 256);
}

}  // namespace
}  // namespace kovan
