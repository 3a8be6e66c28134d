/*
 * Encodes the channel state block field by field at fixed offsets, byte by byte and low byte
 * first, so the layout does not depend on the host. Decoding reads the same offsets back.
 */
#include "common/model/rChannelState.h"

#include <algorithm>
#include <cstring>

namespace kovan {
namespace {

void putI32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t getI32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// The double's bit pattern is copied into an integer and written low byte first, so the value
// comes back unchanged.
void putDouble(uint8_t* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

double getDouble(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p[i]) << (8 * i);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// The cut keeps the length within one byte: one length byte plus at most 255 fills the 256-byte
// field.
void putShortText(uint8_t* p, const std::string& s) {
    const std::string cut = cutUtf8(s, rChannelState::kShortTextMax);
    p[0] = static_cast<uint8_t>(cut.size());
    std::memcpy(p + 1, cut.data(), cut.size());
}

// A length byte is at most 255, so the read stays inside its 256-byte field.
std::string getShortText(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace

// Example: "aé" is 61 C3 A9. With max 2, byte 2 is a continuation byte, so n steps back to 1 and
// only "a" is kept.
std::string cutUtf8(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    size_t n = max;
    // Step back over continuation bytes so the cut falls on a character boundary.
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

rChannelState::Bytes rChannelState::toBytes() const {
    Bytes b{};
    putI32(&b[0], channelId);
    b[4] = state;
    putDouble(&b[8], startTime);
    putDouble(&b[16], sentAt);
    putShortText(&b[24], name);
    putShortText(&b[280], note);
    putShortText(&b[536], digits);
    b[792] = answeredByMachine;
    b[793] = marked;
    return b;
}

rChannelState rChannelState::fromBytes(const uint8_t* bytes, size_t size) {
    Bytes b{};
    // Shorter input leaves the rest zero, which decodes as empty texts and zero numbers; longer
    // input is cut to 800 bytes.
    std::memcpy(b.data(), bytes, std::min(size, kSize));
    rChannelState s;
    s.channelId = getI32(&b[0]);
    s.state = b[4];
    s.startTime = getDouble(&b[8]);
    s.sentAt = getDouble(&b[16]);
    s.name = getShortText(&b[24]);
    s.note = getShortText(&b[280]);
    s.digits = getShortText(&b[536]);
    s.answeredByMachine = b[792];
    s.marked = b[793];
    return s;
}

// Only the eight bytes at offset 16 change, so a block can be stamped again before each send
// without encoding it again.
void stampSentAt(rChannelState::Bytes& bytes, double oleDate) { putDouble(&bytes[rChannelState::kSentAtOffset], oleDate); }

}  // namespace kovan
