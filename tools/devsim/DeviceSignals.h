#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace kovan::devsim {

// The line and button state one simulated device reports beside its audio (slots 0, 1, 30, 31).
// Written by the script, read and ticked by the frame builder; owned by one SimDevice and used
// on the simulator's loop thread only.
struct DeviceSignals {
    static constexpr std::uint8_t kOnHookVoltage = 48;
    static constexpr std::uint8_t kOffHookVoltage = 9;

    bool lineCut = false;                         // status bit 0; forces the voltage to 0
    bool ringing = false;                         // bit 1, held until "ring off"
    bool micButton = false;                       // bit 2
    bool tamButton = false;                       // bit 3
    int greetingSuperframes = 0;                  // bit 4 while above 0; counts down per superframe
    int dialConfirmSuperframes = 0;               // bit 5 while above 0; counts down per superframe
    bool offHook = false;                         // bit 6 (line current)
    std::optional<std::uint8_t> voltageOverride;  // "voltage N" since the last hook change
    std::uint8_t micFlags = 0;                    // slot 30
    std::deque<std::uint8_t> pendingChars;        // slot 0, one per superframe

    std::uint8_t statusByte() const {
        std::uint8_t bits = 0;
        bits |= lineCut ? 0x01 : 0;
        bits |= ringing ? 0x02 : 0;
        bits |= micButton ? 0x04 : 0;
        bits |= tamButton ? 0x08 : 0;
        bits |= greetingSuperframes > 0 ? 0x10 : 0;
        bits |= dialConfirmSuperframes > 0 ? 0x20 : 0;
        bits |= offHook ? 0x40 : 0;
        return bits;
    }

    std::uint8_t voltage() const {
        if (lineCut) {
            return 0;
        }
        if (voltageOverride) {
            return *voltageOverride;
        }
        return offHook ? kOffHookVoltage : kOnHookVoltage;
    }
};

}  // namespace kovan::devsim
