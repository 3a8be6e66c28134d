// Arbitrary bytes through the packet layer: the decoder on the whole input, and the parser with its
// long-string reassembly on the input cut into reads of varying size, the way a socket delivers it.
// Every packet that comes out is encoded again and must decode to the same bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/protocol/ByteQueue.h"
#include "common/protocol/PacketCodec.h"
#include "common/protocol/PacketParser.h"
#include "common/protocol/ProtocolError.h"

namespace {

using namespace kovan;

// Encodes a decoded packet, decodes that and encodes it again: both encodings must be the same bytes.
// Packets that no longer fit (audio near the size limit) are skipped, and so are packets whose strings
// now travel as long strings.
void checkReencodes(const Packet& packet) {
    static std::array<std::uint8_t, wire::kBufferSize> first;
    static std::array<std::uint8_t, wire::kBufferSize> second;
    std::size_t n = 0;
    std::vector<const std::string*> longs;
    try {
        n = PacketCodec::encode(packet, 0, first, &longs);
    } catch (const ProtocolError&) {
        return;
    }
    Packet again;
    std::vector<PacketCodec::LongString> found;
    if (PacketCodec::decode(std::span(first.data(), n), again, &found) != PacketCodec::DecodeStatus::kOk)
        abort();
    if (found.size() != longs.size()) abort();
    if (!longs.empty()) return;  // their fields decode empty: nothing left to compare
    const std::size_t m = PacketCodec::encode(again, 0, second);
    if (m != n || std::memcmp(first.data(), second.data(), n) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kovan;
    const std::span<const std::uint8_t> bytes(data, size);

    Packet decoded;
    std::vector<PacketCodec::LongString> longs;
    try {
        if (PacketCodec::decode(bytes, decoded, &longs) == PacketCodec::DecodeStatus::kOk)
            checkReencodes(decoded);
    } catch (const ProtocolError&) {
        // A type outside 1..17 behind a good magic.
    }

    ByteQueue input;
    PacketParser parser;
    const PacketParser::Deliver deliver = [](std::unique_ptr<Packet> p) { checkReencodes(*p); };
    std::uint32_t cut = static_cast<std::uint32_t>(size) * 2654435761u;
    try {
        std::size_t at = 0;
        while (at < size) {
            cut = cut * 1103515245u + 12345u;
            const std::size_t n = std::min<std::size_t>(size - at, 1 + (cut >> 16) % 600);
            input.append(bytes.subspan(at, n));
            at += n;
            for (int guard = 0; guard < 1000 && parser.step(input, deliver) == PacketParser::Step::kBusy;
                 ++guard) {
            }
        }
    } catch (const ProtocolError&) {
        // The connection would end here.
    }
    return 0;
}
