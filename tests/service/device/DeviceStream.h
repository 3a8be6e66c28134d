#pragma once
// Builds device byte streams by hand: frames with chosen slots, data bytes and marks, and whole superframes.
// Line samples count up from 0 (modulo 128) and microphone samples from 128, frame after frame, so a test
// can tell which samples reached which channel and in what order.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kovan::test {

class DeviceStream {
public:
    static constexpr std::size_t kFrameSize = 36;

    // One frame; the slot byte is written as given (bits 5..7 included).
    DeviceStream& frame(std::uint8_t slot, std::uint8_t data = 0, const char* mark = "KV") {
        bytes.push_back(static_cast<std::uint8_t>(mark[0]));
        bytes.push_back(static_cast<std::uint8_t>(mark[1]));
        bytes.push_back(slot);
        bytes.push_back(data);
        for (int k = 0; k < 16; ++k) {
            bytes.push_back(static_cast<std::uint8_t>(m_sample & 0x7F));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (m_sample & 0x7F)));
            ++m_sample;
        }
        m_nextSlot = static_cast<std::uint8_t>(((slot & 0x1F) + 1) % 32);
        return *this;
    }
    // Frames continuing the slot count, each slot's data taken from the map, else from `defaults`, else 0.
    DeviceStream& frames(int count, const std::map<int, std::uint8_t>& data = {}) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t value = 0;
            if (const auto given = data.find(m_nextSlot); given != data.end())
                value = given->second;
            else if (const auto usual = defaults.find(m_nextSlot); usual != defaults.end())
                value = usual->second;
            frame(m_nextSlot, value);
        }
        return *this;
    }
    // The rest of the current superframe and one whole superframe with the given slot data.
    DeviceStream& superframe(const std::map<int, std::uint8_t>& data = {}) {
        if (m_nextSlot != 0) frames(32 - m_nextSlot);
        return frames(32, data);
    }
    DeviceStream& raw(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // A closing frame: the processor needs the next mark to accept the last frame.
    std::vector<std::uint8_t> closed() {
        DeviceStream copy = *this;
        copy.frame(m_nextSlot);
        return copy.bytes;
    }

    int samplesWritten() const { return m_sample; }

    std::vector<std::uint8_t> bytes;
    // Slot data every superframe carries unless a call says otherwise (a device repeats its serial).
    std::map<int, std::uint8_t> defaults;

private:
    int m_sample = 0;
    std::uint8_t m_nextSlot = 0;
};

}  // namespace kovan::test
