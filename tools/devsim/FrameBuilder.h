#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tools/devsim/DeviceSignals.h"

namespace kovan::devsim {

// Lays out the device stream: 36-byte frames of "KV", the slot number (0..31, one up per frame),
// the slot's data byte and 16 A-law samples of each of the two inputs, interleaved by input.
// Slot data: 0 a pending character (one per superframe), 1 the line voltage, 7/8/9 the device
// serial (low, middle, high decimal pair), 10 the firmware version, 11 a fixed device value,
// 30 the microphone-side flags, 31 the status bits; every other slot carries 0.
// One builder per device, on the simulator's loop thread.
class FrameBuilder {
public:
    static constexpr std::size_t kInputs = 2;
    static constexpr std::size_t kSamplesPerInput = 16;
    static constexpr std::size_t kFrameSize = 4 + kInputs * kSamplesPerInput;
    static constexpr std::uint8_t kSlots = 32;
    static constexpr std::uint8_t kFirmware = 1;
    static constexpr std::uint8_t kSlot11Value = 0;

    using Samples = std::span<const std::uint8_t, kSamplesPerInput>;

    // serialParts: slot 7, slot 8, slot 9.
    explicit FrameBuilder(const std::array<std::uint8_t, 3>& serialParts);

    // "123456" gives {56, 34, 12}; up to six decimal digits, shorter texts count as zero-padded.
    static std::optional<std::array<std::uint8_t, 3>> parseDeviceSerial(std::string_view text);

    // Writes the next frame. Slot 0 takes one pending character off signals; slot 31 counts
    // the one-superframe-at-a-time bits (greeting request, dial confirmation) down.
    void build(DeviceSignals& signals, Samples line, Samples mic, std::span<std::uint8_t, kFrameSize> out);

    std::uint8_t nextSlot() const { return m_slot; }

private:
    std::uint8_t slotData(std::uint8_t slot, DeviceSignals& signals) const;

    const std::array<std::uint8_t, 3> m_serialParts;
    std::uint8_t m_slot = 0;  // slot of the next frame
};

}  // namespace kovan::devsim
