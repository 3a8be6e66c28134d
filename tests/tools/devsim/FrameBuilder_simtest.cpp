/*
 * Checks how FrameBuilder lays out a frame by building frames from a DeviceSignals value and
 * reading the bytes back. Bytes 0 and 1 carry the "KV" mark, byte 2 the slot number that counts
 * round a 32-frame superframe, byte 3 that slot's value, and the rest the samples of the two
 * inputs, interleaved. The builder keeps its slot counter between build calls and uses up pending
 * characters and momentary counters in the signals it is given, so each test makes a fresh
 * builder. The slots checked are slot 0 characters, slot 1 voltage, slots 7 to 11 serial and
 * firmware, and slot 31 status bits.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "tools/devsim/FrameBuilder.h"

namespace kovan::devsim {
namespace {

using Frame = std::array<std::uint8_t, FrameBuilder::kFrameSize>;

// Both inputs get this one constant byte, so tests that look only at header bytes see the same
// sample data in every frame.
const std::array<std::uint8_t, FrameBuilder::kSamplesPerInput> kSilence = [] {
    std::array<std::uint8_t, FrameBuilder::kSamplesPerInput> s{};
    s.fill(0xD5);
    return s;
}();

// Calls build count times in a row with the same signals object, so slot numbering and any used-up
// signal state carry on from frame to frame; with a new builder, frame i is slot i % 32.
std::vector<Frame> buildFrames(FrameBuilder& builder, DeviceSignals& signals, std::size_t count) {
    std::vector<Frame> frames(count);
    for (Frame& f : frames) {
        builder.build(signals, kSilence, kSilence, f);
    }
    return frames;
}

// parseDeviceSerial returns an optional and value() takes it as present, so only well-formed
// serials are passed in here.
FrameBuilder makeBuilder(const char* serial = "123456") {
    return FrameBuilder(FrameBuilder::parseDeviceSerial(serial).value());
}

TEST(FrameBuilder, FramesCarryTheMarkAndCountSlotsRoundTheSuperframe) {
    FrameBuilder builder = makeBuilder();
    DeviceSignals signals;
    // 3 * 32 + 5 = 101 frames, three full superframes plus five, which leaves the counter at slot
    // 101 % 32 = 5.
    const auto frames = buildFrames(builder, signals, 3 * 32 + 5);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][0], 'K') << i;
        ASSERT_EQ(frames[i][1], 'V') << i;
        ASSERT_EQ(frames[i][2], i % 32) << i;
    }
    EXPECT_EQ(builder.nextSlot(), frames.size() % 32);
}

TEST(FrameBuilder, SamplesAreInterleavedByInput) {
    FrameBuilder builder = makeBuilder();
    DeviceSignals signals;
    std::array<std::uint8_t, 16> line{};
    std::array<std::uint8_t, 16> mic{};
    for (std::uint8_t k = 0; k < 16; ++k) {
        line[k] = k;
        mic[k] = static_cast<std::uint8_t>(100 + k);
    }
    Frame frame{};
    // Line sample k lands at byte 4 + 2k and mic sample k at byte 4 + 2k + 1; for example mic[3] =
    // 103 sits at byte 11.
    builder.build(signals, line, mic, frame);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(frame[4 + k * 2], line[k]) << k;
        EXPECT_EQ(frame[4 + k * 2 + 1], mic[k]) << k;
    }
}

// The service shows slots 9, 8, 7 as two-digit decimals: the text must come back unchanged.
TEST(FrameBuilder, SerialSlotsSpellTheDeviceSerial) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {{"123456", "123456"}, {"7", "000007"}, {"990001", "990001"}, {"000000", "000000"}};
    for (const auto& c : cases) {
        FrameBuilder builder = makeBuilder(c.given);
        DeviceSignals signals;
        const auto frames = buildFrames(builder, signals, 32);
        char shown[16];
        // %02u of each slot value rebuilds the six digits, which round-trips only while every slot
        // holds a value below 100.
        std::snprintf(shown, sizeof(shown), "%02u%02u%02u", frames[9][3], frames[8][3], frames[7][3]);
        EXPECT_STREQ(shown, c.shown) << c.given;
        EXPECT_EQ(frames[10][3], 1) << "firmware";
        EXPECT_EQ(frames[11][3], 0);
    }
}

TEST(FrameBuilder, RejectsDeviceSerialsThatAreNotSixDigitsAtMost) {
    // Rejected in turn: empty, seven digits, a letter, a sign, and leading whitespace.
    for (const char* bad : {"", "1234567", "12a456", "-12345", " 12345"}) {
        EXPECT_FALSE(FrameBuilder::parseDeviceSerial(bad).has_value()) << bad;
    }
}

TEST(FrameBuilder, StatusAndVoltageFollowTheLineState) {
    struct Case {
        const char* name;
        void (*set)(DeviceSignals&);
        std::uint8_t status;
        std::uint8_t voltage;
    };
    // Status bits expected here: 0x01 line cut, 0x02 ringing, 0x04 mic button, 0x08 tam button,
    // 0x40 off hook, and "everything" is their OR, 0x4F. Voltage is 48 on hook and 9 off hook
    // unless voltageOverride is set. It is 0 when the line is cut, even with an override.
    const Case cases[] = {
        {"idle", [](DeviceSignals&) {}, 0x00, 48},
        {"ringing", [](DeviceSignals& s) { s.ringing = true; }, 0x02, 48},
        {"off hook", [](DeviceSignals& s) { s.offHook = true; }, 0x40, 9},
        {"off hook, voltage set", [](DeviceSignals& s) { s.offHook = true; s.voltageOverride = 30; }, 0x40, 30},
        {"line cut wins over voltage", [](DeviceSignals& s) { s.lineCut = true; s.voltageOverride = 30; }, 0x01, 0},
        {"mic button", [](DeviceSignals& s) { s.micButton = true; }, 0x04, 48},
        {"tam button", [](DeviceSignals& s) { s.tamButton = true; }, 0x08, 48},
        {"everything", [](DeviceSignals& s) { s.lineCut = s.ringing = s.micButton = s.tamButton = s.offHook = true; },
         0x4F, 0},
    };
    for (const Case& c : cases) {
        FrameBuilder builder = makeBuilder();
        DeviceSignals signals;
        c.set(signals);
        // 64 frames make two superframes, so slot 31 is checked in both (frames 31 and 63) to show
        // the status holds, and slot 1 in frame 1 for the voltage.
        const auto frames = buildFrames(builder, signals, 64);
        EXPECT_EQ(frames[31][3], c.status) << c.name;
        EXPECT_EQ(frames[63][3], c.status) << c.name;
        EXPECT_EQ(frames[1][3], c.voltage) << c.name;
    }
}

TEST(FrameBuilder, MomentaryBitsLastTheirSuperframesOnly) {
    FrameBuilder builder = makeBuilder();
    DeviceSignals signals;
    signals.greetingSuperframes = 1;
    signals.dialConfirmSuperframes = 3;
    const auto frames = buildFrames(builder, signals, 32 * 5);
    // Greeting adds 0x10 and dial confirmation 0x20. Superframe 0 shows both (0x30), superframes 1
    // and 2 only 0x20, then neither, so each counter is spent at one per superframe.
    const std::uint8_t expected[] = {0x30, 0x20, 0x20, 0x00, 0x00};
    for (std::size_t sf = 0; sf < 5; ++sf) {
        EXPECT_EQ(frames[sf * 32 + 31][3], expected[sf]) << "superframe " << sf;
    }
}

TEST(FrameBuilder, CharactersGoOnePerSuperframeInSlotZero) {
    FrameBuilder builder = makeBuilder();
    DeviceSignals signals;
    signals.pendingChars = {'4', '2', '#'};
    // 32 * 4 + 1 frames reach slot 0 of five superframes: three with characters, then two showing
    // that slot 0 reads 0 once the queue is drained; each character sent is popped from
    // signals.pendingChars.
    const auto frames = buildFrames(builder, signals, 32 * 4 + 1);
    EXPECT_EQ(frames[0][3], '4');
    EXPECT_EQ(frames[32][3], '2');
    EXPECT_EQ(frames[64][3], '#');
    EXPECT_EQ(frames[96][3], 0);
    EXPECT_EQ(frames[128][3], 0);
    EXPECT_TRUE(signals.pendingChars.empty());
}

}  // namespace
}  // namespace kovan::devsim
