#pragma once
// The live state of one input: an 800-byte little-endian block sent unchanged to clients and to the
// state-writer endpoint.
//
//   offset size  field
//   0      4     channel id (int32)
//   4      1     state: 0 idle, 2 recording
//   5      3     reserved, zero
//   8      8     start of the current recording, OLE Automation date (double), local time
//   16     8     sent-at time, same encoding, set just before every send
//   24     256   phone-book name: length byte + up to 255 bytes
//   280    256   phone-book note of that name, same form
//   536    256   number text, same form
//   792    1     answered by the answering machine (0/1)
//   793    1     call mark carried into continuation segments (0/1)
//   794    6     reserved, zero

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovan {

struct rChannelState {
    static constexpr size_t kSize = 800;
    static constexpr size_t kSentAtOffset = 16;
    static constexpr size_t kShortTextMax = 255;
    using Bytes = std::array<uint8_t, kSize>;

    enum : uint8_t { stIdle = 0, stRecording = 2 };

    int32_t channelId = 0;
    uint8_t state = stIdle;
    double startTime = 0.0;  // OLE date
    double sentAt = 0.0;     // OLE date
    std::string name;
    std::string note;
    std::string digits;
    uint8_t answeredByMachine = 0;
    uint8_t marked = 0;

    Bytes toBytes() const;
    // Reads any 800 bytes; length bytes are bounded by their field.
    static rChannelState fromBytes(const uint8_t* bytes, size_t size);
    bool operator==(const rChannelState&) const = default;
};

// Cuts a text to at most max bytes without splitting a UTF-8 character.
std::string cutUtf8(std::string_view text, size_t max);

// Writes the sent-at time into an encoded block.
void stampSentAt(rChannelState::Bytes& bytes, double oleDate);

}  // namespace kovan
