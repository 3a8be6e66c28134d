/*
 * Builds the frames a simulated device sends. Each build() writes "KV", the current slot number
 * and that slot's byte, then interleaves line and mic samples, and advances the slot round-robin
 * modulo kSlots. slotData() reads DeviceSignals, and two slots also change it: slot 0 consumes one
 * pending character and slot 31 counts down the greeting and dial-confirm timers. Each build()
 * call is therefore one tick of that state. The serial parts are fixed at construction.
 */
#include "tools/devsim/FrameBuilder.h"

namespace kovan::devsim {

FrameBuilder::FrameBuilder(const std::array<std::uint8_t, 3>& serialParts) : m_serialParts(serialParts) {}

// Up to six decimal digits are split into base-100 parts, lowest first: "123456" gives {56, 34,
// 12}.
std::optional<std::array<std::uint8_t, 3>> FrameBuilder::parseDeviceSerial(std::string_view text) {
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(value % 100),
                                       static_cast<std::uint8_t>(value / 100 % 100),
                                       static_cast<std::uint8_t>(value / 10000 % 100)};
}

std::uint8_t FrameBuilder::slotData(std::uint8_t slot, DeviceSignals& signals) const {
    switch (slot) {
    case 0: {
        // One character is consumed per visit to slot 0; with none pending, 0 is sent.
        if (signals.pendingChars.empty()) {
            return 0;
        }
        const std::uint8_t c = signals.pendingChars.front();
        signals.pendingChars.pop_front();
        return c;
    }
    case 1: return signals.voltage();
    case 7: return m_serialParts[0];
    case 8: return m_serialParts[1];
    case 9: return m_serialParts[2];
    case 10: return kFirmware;
    case 11: return kSlot11Value;
    case 30: return signals.micFlags;
    case 31: {
        // The status is read before the countdown, so a counter at 1 still sets its bit in this
        // frame.
        const std::uint8_t bits = signals.statusByte();
        if (signals.greetingSuperframes > 0) {
            --signals.greetingSuperframes;
        }
        if (signals.dialConfirmSuperframes > 0) {
            --signals.dialConfirmSuperframes;
        }
        return bits;
    }
    default: return 0;
    }
}

void FrameBuilder::build(DeviceSignals& signals, Samples line, Samples mic, std::span<std::uint8_t, kFrameSize> out) {
    out[0] = 'K';
    out[1] = 'V';
    out[2] = m_slot;
    out[3] = slotData(m_slot, signals);
    // After the 4-byte header, the byte at k × kInputs is line sample k and the next byte is mic
    // sample k.
    for (std::size_t k = 0; k < kSamplesPerInput; ++k) {
        out[4 + k * kInputs] = line[k];
        out[4 + k * kInputs + 1] = mic[k];
    }
    // Wraps to slot 0 after kSlots - 1.
    m_slot = static_cast<std::uint8_t>((m_slot + 1) % kSlots);
}

}  // namespace kovan::devsim
