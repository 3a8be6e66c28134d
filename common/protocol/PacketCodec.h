#pragma once

// Encoders and decoders of the packets of PacketTypes.h. No state: the connection keeps the sequence
// counter of its long strings and hands the next number in.
//
// Threads: any; the functions touch only what they are given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/Packets.h"

namespace kovan {

class PacketCodec {
public:
    // A wire string of a decoded packet whose bytes come later in chunks.
    struct LongString {
        std::string* target = nullptr;  // the record's field; the decoder leaves it empty
        std::int32_t sequence = 0;
        std::int64_t length = 0;  // announced length, above 0
    };

    enum class DecodeStatus {
        kOk,
        kBadMagic,   // the bytes do not start with 0xDEDE
        kMalformed,  // a field does not fit the packet's length, or a short text is over 255 bytes
    };

    // Writes the header and the payload into buffer and returns the packet's length. Wire strings of more
    // than 1,023 bytes become long strings numbered firstSequence, firstSequence + 1, ... in field order;
    // their fields are appended to longStrings (when given) in that order, for the caller to queue.
    // Throws ProtocolError "Buffer Overrun" when the packet would pass 16,320 bytes or the buffer, and
    // "Unknown packet Id." for a Packet whose type is outside 1..17 or does not match its record.
    static std::size_t encode(const Packet& packet, std::int32_t firstSequence,
                              std::span<std::uint8_t> buffer,
                              std::vector<const std::string*>* longStrings = nullptr);
    // The same for one record (rCmdSubscribe ... rRspChangeNotify, rChannelState), without copying it.
    template <class R>
    static std::size_t encode(const R& record, std::int32_t firstSequence, std::span<std::uint8_t> buffer,
                              std::vector<const std::string*>* longStrings = nullptr);
    // An rRspCommonMsg whose parameter 2, of param2Length bytes (more than 1,023), is a long string the
    // caller streams itself: the bytes are those encode() makes of the reply with the whole text in
    // parameter 2, and its place in longStrings is a null pointer.
    static std::size_t encodeStreamedReply(std::uint16_t code, const std::string& param1,
                                           std::int64_t param2Length, std::int32_t firstSequence,
                                           std::span<std::uint8_t> buffer,
                                           std::vector<const std::string*>* longStrings);
    // A type 9 packet carrying one piece of long string `sequence`.
    static std::size_t encodeChunk(std::int32_t sequence, std::string_view data,
                                   std::span<std::uint8_t> buffer);

    // Decodes one whole packet (bytes may run on past it: the header's length says where it ends). The
    // record's long strings, if any, are appended to longStrings in field order. Throws ProtocolError
    // "Unknown packet Id." for a type outside 1..17 behind a good magic. Any bytes give a status; nothing
    // is read outside them.
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, Packet& out,
                               std::vector<LongString>* longStrings = nullptr);

    // The room a decoded record of this type takes in a connection's decode area: integers at their
    // width, 8 per date, 256 per short text, 8 per string or data block. Throws ProtocolError "Unknown
    // packet Id." for a type outside 1..17.
    static std::size_t recordSize(std::uint8_t type);
};

}  // namespace kovan
