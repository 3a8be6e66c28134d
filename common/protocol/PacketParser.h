#pragma once

// The receive side of a connection: finds packets in the received bytes, decodes them, holds back the
// packets that wait for long strings until their chunks have arrived, and hands every complete packet to
// a delivery function.
//
// A parsing step moves bytes from the input queue into a 16 KB receive buffer, scans it for packet
// starts (magic 0xDEDE followed by a type 1..17 at +4), and delivers packets until it needs more bytes
// (kDone) or until the decode area is full (kBusy: retry once the delivered packets have been handled).
// A packet that is not whole yet stays in the buffer for the next step. Bytes that do not start a
// packet, and packets whose length field is below 5 or above the receive buffer, are skipped one byte
// at a time; a packet whose fields do not fit its length is dropped whole.
//
// Threads: one thread (the connection thread) runs every step; the object is not locked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/protocol/ByteQueue.h"
#include "common/protocol/PacketCodec.h"
#include "common/protocol/Packets.h"

namespace kovan {

class TLogger;

// One long string being received into a field of a held-back packet.
struct TBigRcStream {
    std::int32_t sequence = 0;
    std::int32_t chunks = 0;  // chunks received
    std::string* target =
        nullptr;                // the field inside the TBigPacket's record; its size is the write position
    std::int64_t expected = 0;  // announced length
    bool complete = false;
};

// A decoded packet that waits for its long strings. Each packet gets a set of its own.
struct TBigPacket {
    std::unique_ptr<Packet> packet;  // never moved while streams point into it
    std::int32_t groupIndex = 0;
    std::int32_t expected = 0;  // long strings expected
    std::vector<TBigRcStream> streams;
};

class PacketParser {
public:
    enum class Step { kDone, kBusy };
    using Deliver = std::function<void(std::unique_ptr<Packet>)>;

    // The logger (may be null) gets the refusals of long strings over the connection's limits.
    explicit PacketParser(TLogger* logger = nullptr);
    PacketParser(const PacketParser&) = delete;
    PacketParser& operator=(const PacketParser&) = delete;

    // One parsing step over what `input` holds. Starts with an empty decode area, so call it only when
    // every packet delivered by the previous steps has been handled. Throws ProtocolError for "Data
    // exceeded buffer !" and for a long string over the limits; the connection must then end. An
    // exception from `deliver` passes through.
    Step step(ByteQueue& input, const Deliver& deliver);

    // A receiver that knows how long each packet's long strings may be: a packet announcing a longer one is
    // dropped at once (none of its bytes are kept; its chunks are dropped as they come) and `refused` is
    // told. Set before the first step.
    using LongLimit = std::function<std::int64_t(const Packet&)>;
    using Refused = std::function<void(const Packet&, std::int64_t announced)>;
    void setLongStringLimit(LongLimit limit, Refused refused) {
        m_longLimit = std::move(limit);
        m_refused = std::move(refused);
    }

    // Packets waiting for long strings, and completed ones waiting for room in the decode area.
    std::size_t heldBackPackets() const { return m_pending.size() + m_ready.size(); }
    std::size_t pendingLongStrings() const { return m_pendingStrings; }
    // Bytes in the receive buffer not yet parsed.
    std::size_t bufferedBytes() const { return m_held - m_pos; }

private:
    enum class Scan { kPacket, kNeedMore };
    Scan findPacket();
    bool reserve(std::uint8_t type);
    // Delivers completed reassembled packets while the decode area has room; false when it filled up.
    bool deliverReady(const Deliver& deliver);
    void holdBack(std::unique_ptr<Packet> packet, const std::vector<PacketCodec::LongString>& longStrings);
    void applyChunk(const rBigChunk& chunk);
    [[noreturn]] void refuse(std::string_view text, std::int64_t value);

    TLogger* const m_logger;
    LongLimit m_longLimit;
    Refused m_refused;

    std::array<std::uint8_t, wire::kBufferSize> m_buffer{};  // the receive buffer
    std::size_t m_held = 0;                                  // bytes in m_buffer
    std::size_t m_pos = 0;                                   // parse position in m_buffer
    std::size_t m_decodeUsed = 0;                            // bytes of the decode area taken in this step

    std::deque<std::unique_ptr<TBigPacket>> m_pending;  // waiting for chunks, in arrival order
    std::deque<std::unique_ptr<Packet>> m_ready;        // reassembled, waiting for decode-area room
    std::int32_t m_nextGroup = 0;
    std::size_t m_pendingStrings = 0;                    // long strings in m_pending, complete or not
    std::int64_t m_pendingStringBytes = 0;               // their announced lengths
    std::vector<PacketCodec::LongString> m_longStrings;  // scratch of one decode
};

}  // namespace kovan
