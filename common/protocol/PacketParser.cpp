/*
 * Splits a byte stream into packets and decodes them, holding back any packet that announces long
 * strings until its chunks arrive. step() refills a compacting buffer from the input queue, and
 * findPacket() locates the next whole packet. Each decoded packet is then delivered, dropped,
 * parked in m_pending, or, if it is a chunk, appended to its waiting string by applyChunk().
 * Delivered packets count against a per-step decode area through reserve(). When the area fills,
 * step() returns kBusy and resumes at the same place on the next call.
 */
#include "common/protocol/PacketParser.h"

#include <cstring>

#include "common/log/TLogger.h"
#include "common/protocol/ProtocolError.h"
#include "common/protocol/Texts.h"

namespace kovan {

PacketParser::PacketParser(TLogger* logger) : m_logger(logger) {}

PacketParser::Step PacketParser::step(ByteQueue& input, const Deliver& deliver) {
    // The decode area measures one step's deliveries only, so it starts empty on each call.
    m_decodeUsed = 0;
    // Packets completed by an earlier step go first, before anything behind them.
    if (!deliverReady(deliver)) return Step::kBusy;

    for (;;) {
        // Compacts the buffer: with m_held 100 and m_pos 40, the last 60 bytes move to the front,
        // leaving room for more input.
        if (m_pos > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_held - m_pos);
            m_held -= m_pos;
            m_pos = 0;
        }
        m_held += input.take(std::span(m_buffer.data() + m_held, m_buffer.size() - m_held));

        while (findPacket() == Scan::kPacket) {
            const std::size_t start = m_pos;
            const std::uint8_t type = m_buffer[start + 4];
            const std::size_t length = m_buffer[start + 2] | (m_buffer[start + 3] << 8);
            // Checked before m_pos moves, so a packet that finds no room stays in the buffer and
            // is decoded on the next step.
            if (!reserve(type)) return Step::kBusy;
            m_pos += length;

            const std::size_t size = 1 + PacketCodec::recordSize(type);
            auto packet = std::make_unique<Packet>();
            m_longStrings.clear();
            const auto status =
                PacketCodec::decode(std::span(m_buffer.data() + start, length), *packet, &m_longStrings);
            // A malformed packet is skipped whole, since m_pos is already past it, and its
            // reservation is returned.
            if (status != PacketCodec::DecodeStatus::kOk) {
                m_decodeUsed -= size;  // dropped
                continue;
            }
            // A packet with long strings is not delivered yet. Its room is released here and
            // reserved again when deliverReady hands it out.
            if (!m_longStrings.empty()) {
                m_decodeUsed -= size;
                holdBack(std::move(packet), m_longStrings);
                continue;
            }
            if (packet->type == PacketType::kBigChunk) {
                m_decodeUsed -= size;
                // A chunk may complete a held packet, which goes out before anything behind it.
                applyChunk(*packet->as<rBigChunk>());
                if (!deliverReady(deliver)) return Step::kBusy;
                continue;
            }
            deliver(std::move(packet));
        }
        // More bytes may wait in the input queue than the buffer took; parse them now rather than after
        // the next socket read, which may never come.
        if (input.empty()) return Step::kDone;
        // A full buffer always holds a whole packet or bytes to skip, so this only stops a runaway loop.
        if (m_pos == 0 && m_held == m_buffer.size()) return Step::kDone;
    }
}

PacketParser::Scan PacketParser::findPacket() {
    for (;;) {
        const std::size_t remaining = m_held - m_pos;
        if (remaining < wire::kHeaderSize) return Scan::kNeedMore;
        const std::uint8_t* p = m_buffer.data() + m_pos;
        // A start is accepted only with both magic bytes, a known type and a usable length.
        // Anything else is skipped one byte at a time.
        if (p[0] == wire::kMagicByte && p[1] == wire::kMagicByte && isPacketType(p[4])) {
            const std::size_t length = p[2] | (p[3] << 8);
            // A length that can never be whole in the buffer would stall the connection: skip it too.
            if (length >= wire::kHeaderSize && length <= m_buffer.size())
                return remaining < length ? Scan::kNeedMore : Scan::kPacket;
        }
        ++m_pos;
    }
}

bool PacketParser::reserve(std::uint8_t type) {
    const std::size_t size = 1 + PacketCodec::recordSize(type);
    if (size > wire::kDecodeAreaSize - m_decodeUsed) return false;
    m_decodeUsed += size;
    return true;
}

bool PacketParser::deliverReady(const Deliver& deliver) {
    while (!m_ready.empty()) {
        if (!reserve(static_cast<std::uint8_t>(m_ready.front()->type))) return false;
        std::unique_ptr<Packet> packet = std::move(m_ready.front());
        m_ready.pop_front();
        deliver(std::move(packet));
    }
    return true;
}

void PacketParser::holdBack(std::unique_ptr<Packet> packet,
                            const std::vector<PacketCodec::LongString>& longs) {
    // When the limit callback rejects any string, the packet is reported through m_refused and
    // discarded without an error.
    if (m_longLimit) {
        const std::int64_t most = m_longLimit(*packet);
        for (const auto& s : longs) {
            if (s.length <= most) continue;
            if (m_refused) m_refused(*packet, s.length);
            return;
        }
    }
    // Counts are worked on copies and stored only at the end, so a refusal that throws leaves the
    // totals unchanged.
    std::size_t strings = m_pendingStrings;
    std::int64_t bytes = m_pendingStringBytes;
    for (const auto& s : longs) {
        if (s.length > wire::kMaxLongStringLength) refuse(prototext::kLongStringTooLong, s.length);
        if (++strings > wire::kMaxPendingLongStrings)
            refuse(prototext::kTooManyLongStrings, static_cast<std::int64_t>(strings));
        bytes += s.length;
        if (bytes > wire::kMaxPendingLongStringBytes) refuse(prototext::kTooManyLongStringBytes, bytes);
    }

    auto big = std::make_unique<TBigPacket>();
    big->packet = std::move(packet);
    big->groupIndex = m_nextGroup++;
    for (const auto& s : longs) {
        big->streams.push_back({s.sequence, 0, s.target, s.length, false});
        ++big->expected;
    }
    m_pending.push_back(std::move(big));
    m_pendingStrings = strings;
    m_pendingStringBytes = bytes;
}

void PacketParser::applyChunk(const rBigChunk& chunk) {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        TBigPacket& big = **it;
        for (TBigRcStream& stream : big.streams) {
            if (stream.sequence != chunk.sequence) continue;
            const auto have = static_cast<std::int64_t>(stream.target->size());
            // A chunk that would push a string past its announced length ends the parse with
            // ProtocolError.
            if (static_cast<std::int64_t>(chunk.data.size()) > stream.expected - have)
                throw ProtocolError(std::string(prototext::kDataExceeded));
            if (stream.chunks == 0) stream.target->reserve(static_cast<std::size_t>(stream.expected));
            stream.target->append(chunk.data);
            ++stream.chunks;
            stream.complete = static_cast<std::int64_t>(stream.target->size()) == stream.expected;

            // The packet is released only when all of its strings are complete. Its strings and
            // bytes then leave the pending totals.
            for (const TBigRcStream& s : big.streams)
                if (!s.complete) return;
            m_pendingStrings -= big.streams.size();
            for (const TBigRcStream& s : big.streams) m_pendingStringBytes -= s.expected;
            m_ready.push_back(std::move(big.packet));
            m_pending.erase(it);
            return;
        }
    }
    // No string waits for this sequence number: the chunk is dropped.
}

// Logs the text followed by the value, then throws the same line.
void PacketParser::refuse(std::string_view text, std::int64_t value) {
    std::string line(text);
    line += std::to_string(value);
    if (m_logger) m_logger->warning(line);
    throw ProtocolError(line);
}

}  // namespace kovan
