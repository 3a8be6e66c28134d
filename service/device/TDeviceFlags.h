#pragma once
// What a device reader learnt from its stream and shares with its channels and the command step: line 1's
// status bits, the device's identification and the number of inputs per frame.
//
// Threads: written by the reader thread; read (and greetingRequested cleared) by channel threads and
// connection threads. Each field is read and written whole.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kovan {

struct TDeviceFlags {
    std::atomic<bool> ringing{false};            // status bit 1
    std::atomic<bool> lineCurrent{false};        // status bit 6
    std::atomic<bool> greetingRequested{false};  // status bit 4 seen; cleared when a call starts
    std::atomic<std::uint8_t> serialLow{0};      // slot 7
    std::atomic<std::uint8_t> serialMiddle{0};   // slot 8
    std::atomic<std::uint8_t> serialHigh{0};     // slot 9
    std::atomic<std::uint8_t> firmware{0};       // slot 10
    std::atomic<std::uint8_t> slot11{0};         // slot 11
    std::atomic<int> inputs{0};                  // inputs per frame: 0 until the stream is synchronised

    // Slots 9, 8 and 7 as decimal pairs: 12, 34, 56 read "123456".
    std::string deviceSerialText() const {
        char text[16];
        std::snprintf(text, sizeof text, "%02u%02u%02u", unsigned{serialHigh.load()},
                      unsigned{serialMiddle.load()}, unsigned{serialLow.load()});
        return text;
    }
};

}  // namespace kovan
