/*
 * Turns packet records into wire bytes and back. Writer and Reader each carry a position through
 * one buffer. The fields() overloads list each record's fields once, in wire order, so one list
 * drives both encoding and decoding. Wire strings too long to send inline go out as a negative
 * length plus a sequence number. The Writer collects their string pointers for the caller to
 * stream as chunks, and the Reader records where each decoded one must later be filled. All
 * integers are little-endian.
 */
#include "common/protocol/PacketCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/protocol/ProtocolError.h"
#include "common/protocol/Texts.h"

namespace kovan {
namespace {

[[noreturn]] void throwOverrun() {
    throw ProtocolError(std::string(prototext::kBufferOverrun));
}
[[noreturn]] void throwUnknownType() {
    throw ProtocolError(std::string(prototext::kUnknownPacketId));
}

// Builds one packet; every write first checks that it ends inside the limit.
class Writer {
public:
    // m_limit caps the packet at the buffer or the wire maximum, whichever is smaller. m_sequence
    // numbers long strings upward from firstSequence.
    Writer(std::span<std::uint8_t> buffer, std::int32_t firstSequence, std::vector<const std::string*>* longs)
        : m_buffer(buffer),
          m_limit(std::min(buffer.size(), wire::kMaxPacketSize)),
          m_sequence(static_cast<std::uint32_t>(firstSequence)),
          m_longStrings(longs) {}

    // The header is the two-byte magic, then the two-byte total length, then the one-byte type.
    // finish() fills in the length once the payload is known.
    void header(PacketType type) {
        u16(wire::kMagic);
        u16(0);  // length, stored by finish()
        u8(static_cast<std::uint8_t>(type));
    }

    void u8(std::uint8_t v) {
        need(1);
        m_buffer[m_pos++] = v;
    }
    void u16(std::uint16_t v) {
        // Low byte first, so 0x1234 goes out as 0x34 then 0x12.
        need(2);
        m_buffer[m_pos++] = static_cast<std::uint8_t>(v);
        m_buffer[m_pos++] = static_cast<std::uint8_t>(v >> 8);
    }
    void i32(std::int32_t v) {
        need(4);
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) m_buffer[m_pos++] = static_cast<std::uint8_t>(u >> (8 * i));
    }
    // Copies the double's bits unchanged and writes them low byte first, matching Reader::date.
    void date(double d) {
        need(8);
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) m_buffer[m_pos++] = static_cast<std::uint8_t>(u >> (8 * i));
    }
    void bytes(std::string_view s) {
        need(s.size());
        // memcpy is skipped for an empty view, whose data pointer may be null.
        if (!s.empty()) std::memcpy(m_buffer.data() + m_pos, s.data(), s.size());
        m_pos += s.size();
    }
    // cutUtf8 cuts the text to kShortTextMax bytes before the length is written, so the length
    // always matches the bytes that follow.
    void shortText(const std::string& s) {
        const std::string cut = cutUtf8(s, wire::kShortTextMax);
        i32(static_cast<std::int32_t>(cut.size()));
        bytes(cut);
    }
    void wireString(const std::string& s) {
        // Strings of up to kInlineStringMax bytes go inline as an int32 length and their bytes.
        if (s.size() <= wire::kInlineStringMax) {
            i32(static_cast<std::int32_t>(s.size()));
            bytes(s);
            return;
        }
        // Longer strings send only a negated length and the next sequence number. A 2,000-byte
        // string with m_sequence 7 writes -2000 and 7, queues its pointer, and leaves 8 for the
        // next one. Lengths past int32 cannot be negated into the field, so they throw.
        if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throwOverrun();
        i32(-static_cast<std::int32_t>(s.size()));
        i32(static_cast<std::int32_t>(m_sequence++));
        m_pending.push_back(&s);
    }
    // A long string whose bytes the caller streams itself: its place in the list is null.
    void streamedString(std::int64_t length) {
        // The length must be one that wireString would also send as a long string, so the receiver
        // sees the same bytes either way.
        if (length <= static_cast<std::int64_t>(wire::kInlineStringMax) ||
            length > std::numeric_limits<std::int32_t>::max())
            throwOverrun();
        i32(-static_cast<std::int32_t>(length));
        i32(static_cast<std::int32_t>(m_sequence++));
        m_pending.push_back(nullptr);
    }

    // Stores the final length, low byte first, in bytes 2 and 3. The pending long strings reach
    // the caller only here, after every write has succeeded.
    std::size_t finish() {
        m_buffer[2] = static_cast<std::uint8_t>(m_pos);
        m_buffer[3] = static_cast<std::uint8_t>(m_pos >> 8);
        if (m_longStrings) m_longStrings->insert(m_longStrings->end(), m_pending.begin(), m_pending.end());
        return m_pos;
    }

private:
    // Written as a subtraction so a huge n cannot wrap around. m_pos never exceeds m_limit, so
    // m_limit - m_pos cannot underflow.
    void need(std::size_t n) {
        if (n > m_limit - m_pos) throwOverrun();
    }

    std::span<std::uint8_t> m_buffer;
    const std::size_t m_limit;
    std::size_t m_pos = 0;
    std::uint32_t m_sequence;
    std::vector<const std::string*>* m_longStrings;
    // Handed out only when the whole packet fits, so an overrun leaves the caller's list as it was.
    std::vector<const std::string*> m_pending;
};

// Reads the fields of one packet; a read past the end fails and leaves the value untouched.
class Reader {
public:
    // Reading starts after the header, whose magic, type and length decode() has already checked.
    Reader(std::span<const std::uint8_t> packet, std::vector<PacketCodec::LongString>* longs)
        : m_bytes(packet), m_pos(wire::kHeaderSize), m_longStrings(longs) {}

    bool ok() const { return m_ok; }

    void u8(std::uint8_t& v) {
        if (!have(1)) return;
        v = m_bytes[m_pos++];
    }
    void u16(std::uint16_t& v) {
        if (!have(2)) return;
        // Same low-byte-first order as Writer::u16.
        v = static_cast<std::uint16_t>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
        m_pos += 2;
    }
    void i32(std::int32_t& v) {
        if (!have(4)) return;
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 4;
        v = static_cast<std::int32_t>(u);
    }
    void date(double& d) {
        if (!have(8)) return;
        std::uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 8;
        std::memcpy(&d, &u, 8);
    }
    void bytes(std::string& s, std::int64_t n) {
        // A negative count fails the packet rather than being cast to a huge size. This includes
        // the -1 a chunk's count keeps when its i32 read failed.
        if (n < 0 || !have(static_cast<std::size_t>(n))) {
            m_ok = false;
            return;
        }
        s.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
    }
    void shortText(std::string& s) {
        std::int32_t n = -1;
        i32(n);
        // Rejects negative lengths and texts over kShortTextMax, the same bound the Writer cuts
        // to.
        if (n < 0 || n > static_cast<std::int32_t>(wire::kShortTextMax)) {
            m_ok = false;
            return;
        }
        bytes(s, n);
    }
    void wireString(std::string& s) {
        std::int32_t n = 0;
        i32(n);
        if (!m_ok) return;
        // A non-negative length means an inline string.
        if (n >= 0) {
            bytes(s, n);
            return;
        }
        // A negative length is a long string: the field is left empty and an entry points at it.
        // Negating in int64 keeps INT32_MIN from overflowing. For example, -2000 with sequence 7
        // gives {&s, 7, 2000}. Without a list, the string simply stays empty.
        std::int32_t sequence = 0;
        i32(sequence);
        if (!m_ok) return;
        s.clear();
        if (m_longStrings) m_longStrings->push_back({&s, sequence, -static_cast<std::int64_t>(n)});
    }

private:
    bool have(std::size_t n) {
        // Once a read fails, m_ok stays false and every later read fails too, so a decoder checks
        // ok() once at the end. The subtraction cannot wrap, since m_pos never passes
        // m_bytes.size().
        if (m_ok && n <= m_bytes.size() - m_pos) return true;
        m_ok = false;
        return false;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos;
    std::vector<PacketCodec::LongString>* m_longStrings;
    bool m_ok = true;
};

// The fields of each record in wire order, for both directions.
template <class IO>
void fields(IO& io, rCmdSubscribe& r) {
    io.u8(r.kinds);
}
template <class IO>
void fields(IO& io, rCmdUnsubscribe& r) {
    io.u8(r.kinds);
}
template <class IO>
void fields(IO& io, rCmdPlay& r) {
    io.i32(r.id);
    io.u8(r.playKind);
}
template <class IO>
void fields(IO& io, rCmdPlayControl& r) {
    io.i32(r.command);
    io.i32(r.value);
}
template <class IO>
void fields(IO&, rCmdPlayStop&) {}
template <class IO>
void fields(IO& io, rCmdLogin& r) {
    // Each of these may be a long string. Their sequence numbers follow this field order.
    io.wireString(r.userName);
    io.wireString(r.password);
    io.wireString(r.thirdText);
    io.wireString(r.fourthText);
}
template <class IO>
void fields(IO& io, rCmdCommonMsg& r) {
    io.u16(r.code);
    io.wireString(r.param1);
    io.wireString(r.param2);
}
template <class IO>
void fields(IO&, rRspPlayEnd&) {}
template <class IO>
void fields(IO& io, rRspPlay& r) {
    io.i32(r.result);
    io.u8(r.live);
    io.i32(r.id);
    io.i32(r.totalLength);
    io.i32(r.formatTag);
    io.i32(r.avgBytesPerSec);
    io.shortText(r.codecName);
    io.shortText(r.fileName);
}
template <class IO>
void fields(IO& io, rRspLogin& r) {
    io.i32(r.result);
    io.shortText(r.serverName);
    io.wireString(r.version);
    io.wireString(r.reserved1);
    io.wireString(r.userItem);
    io.wireString(r.reserved2);
    io.wireString(r.passwordClue);
}
template <class IO>
void fields(IO& io, rChannelState& r) {
    io.i32(r.channelId);
    io.u8(r.state);
    // Dates travel as the raw eight bytes of a double.
    io.date(r.startTime);
    io.date(r.sentAt);
    io.shortText(r.name);
    io.shortText(r.note);
    io.shortText(r.digits);
    io.u8(r.answeredByMachine);
    io.u8(r.marked);
}
template <class IO>
void fields(IO& io, rRspCommonMsg& r) {
    io.u16(r.code);
    io.wireString(r.param1);
    io.wireString(r.param2);
}
template <class IO>
void fields(IO& io, rRspChangeNotify& r) {
    io.u8(r.operation);
    io.u8(r.kind);
    io.wireString(r.itemText);
    io.wireString(r.extra);
}

// Chunks and audio carry an int32 count before their data, which a Reader must check against the packet.
void writeChunk(Writer& w, std::int32_t sequence, std::string_view data) {
    // Checked before the size is cast to int32. Data this large could never fit a packet anyway,
    // so it throws the same overrun need() would.
    if (data.size() > wire::kMaxPacketSize) throwOverrun();
    w.i32(sequence);
    // Two reserved int32 fields: written as zero here, and read into a throwaway on decode.
    w.i32(0);
    w.i32(0);
    w.i32(static_cast<std::int32_t>(data.size()));
    w.bytes(data);
}
void fields(Writer& w, rBigChunk& r) {
    writeChunk(w, r.sequence, r.data);
}
void fields(Reader& r, rBigChunk& c) {
    std::int32_t reserved = 0;
    std::int32_t n = -1;
    r.i32(c.sequence);
    r.i32(reserved);
    r.i32(reserved);
    r.i32(n);
    r.bytes(c.data, n);
}
void fields(Writer& w, rRspAudio& r) {
    // Same guard as writeChunk, before the size is cast to int32.
    if (r.data.size() > wire::kMaxPacketSize) throwOverrun();
    w.i32(r.position);
    w.i32(static_cast<std::int32_t>(r.data.size()));
    w.bytes(r.data);
}
void fields(Reader& r, rRspAudio& a) {
    std::int32_t n = -1;
    r.i32(a.position);
    r.i32(n);
    r.bytes(a.data, n);
}

template <class R>
std::size_t encodeRecord(const R& record, std::int32_t firstSequence, std::span<std::uint8_t> buffer,
                         std::vector<const std::string*>* longStrings) {
    // Any overrun throws from inside fields(), before finish(), so the caller's longStrings is
    // left unchanged.
    Writer w(buffer, firstSequence, longStrings);
    w.header(kPacketTypeOf<R>);
    // The field lists serve reading too, hence non-const; a Writer only reads through the reference.
    fields(w, const_cast<R&>(record));
    return w.finish();
}

template <class R>
PacketCodec::DecodeStatus decodeRecord(std::span<const std::uint8_t> packet, Packet& out,
                                       std::vector<PacketCodec::LongString>* longStrings) {
    // The size is remembered so a failure can drop the entries this record added; they would point
    // into the record about to be discarded.
    const std::size_t before = longStrings ? longStrings->size() : 0;
    // Decoded in place: the long strings found point into out's record.
    out.type = kPacketTypeOf<R>;
    // emplace replaces whatever out held, and the Reader writes straight into the new record.
    R& record = out.record.emplace<R>();
    Reader r(packet, longStrings);
    fields(r, record);
    if (!r.ok()) {
        if (longStrings) longStrings->resize(before);
        // On failure, out is reset to an empty Packet rather than left half-filled.
        out = Packet{};
        return PacketCodec::DecodeStatus::kMalformed;
    }
    return PacketCodec::DecodeStatus::kOk;
}

}  // namespace

template <class R>
std::size_t PacketCodec::encode(const R& record, std::int32_t firstSequence, std::span<std::uint8_t> buffer,
                                std::vector<const std::string*>* longStrings) {
    return encodeRecord(record, firstSequence, buffer, longStrings);
}

// The template body lives in this file, so these explicit instantiations are the record types
// encode<R> can be called with from other files.
template std::size_t PacketCodec::encode(const rCmdSubscribe&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rCmdUnsubscribe&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rCmdPlay&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rCmdPlayControl&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rCmdPlayStop&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rCmdLogin&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rCmdCommonMsg&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rBigChunk&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rRspPlayEnd&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rRspPlay&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rRspLogin&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rChannelState&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rRspAudio&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rRspCommonMsg&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);
template std::size_t PacketCodec::encode(const rRspChangeNotify&, std::int32_t, std::span<std::uint8_t>,
                                         std::vector<const std::string*>*);

std::size_t PacketCodec::encode(const Packet& packet, std::int32_t firstSequence,
                                std::span<std::uint8_t> buffer,
                                std::vector<const std::string*>* longStrings) {
    const auto type = static_cast<std::uint8_t>(packet.type);
    // The raw type is checked before visiting, so a value outside the packet types throws even
    // when a record is present.
    if (!isPacketType(type)) throwUnknownType();
    return std::visit(
        [&](const auto& record) -> std::size_t {
            using R = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<R, std::monostate>) {
                // Only the two unused types may carry no record. They encode as a header alone.
                if (packet.type != PacketType::kUnused8 && packet.type != PacketType::kUnused17)
                    throwUnknownType();
                Writer w(buffer, firstSequence, longStrings);
                w.header(packet.type);
                return w.finish();
            } else {
                // A record that does not match packet.type is refused rather than sent under the
                // wrong id.
                if (packet.type != kPacketTypeOf<R>) throwUnknownType();
                return encodeRecord(record, firstSequence, buffer, longStrings);
            }
        },
        packet.record);
}

std::size_t PacketCodec::encodeStreamedReply(std::uint16_t code, const std::string& param1,
                                            std::int64_t param2Length, std::int32_t firstSequence,
                                            std::span<std::uint8_t> buffer,
                                            std::vector<const std::string*>* longStrings) {
    // Produces the header and fields encode() would write for this reply, but takes only param2's
    // length. Its null entry in longStrings marks where the caller's own source goes.
    Writer w(buffer, firstSequence, longStrings);
    w.header(PacketType::kRspCommonMsg);
    w.u16(code);
    w.wireString(param1);
    w.streamedString(param2Length);
    return w.finish();
}

std::size_t PacketCodec::encodeChunk(std::int32_t sequence, std::string_view data,
                                     std::span<std::uint8_t> buffer) {
    // Sequence 0 and no list, since a chunk has no wire strings of its own.
    Writer w(buffer, 0, nullptr);
    w.header(PacketType::kBigChunk);
    writeChunk(w, sequence, data);
    return w.finish();
}

PacketCodec::DecodeStatus PacketCodec::decode(std::span<const std::uint8_t> bytes, Packet& out,
                                              std::vector<LongString>* longStrings) {
    // The magic is checked first, so bytes that are not a packet give kBadMagic, not kMalformed.
    if (bytes.size() < 2 || bytes[0] != wire::kMagicByte || bytes[1] != wire::kMagicByte)
        return DecodeStatus::kBadMagic;
    if (bytes.size() < wire::kHeaderSize) return DecodeStatus::kMalformed;
    const std::uint8_t type = bytes[4];
    // An unknown type behind a good magic throws instead of returning a status.
    if (!isPacketType(type)) throwUnknownType();
    const std::size_t length = bytes[2] | (bytes[3] << 8);
    // The length must cover at least the header and lie within bytes. Anything after it is left
    // for the next packet.
    if (length < wire::kHeaderSize || length > bytes.size()) return DecodeStatus::kMalformed;
    const auto packet = bytes.first(length);

    switch (static_cast<PacketType>(type)) {
        case PacketType::kCmdSubscribe:
            return decodeRecord<rCmdSubscribe>(packet, out, longStrings);
        case PacketType::kCmdUnsubscribe:
            return decodeRecord<rCmdUnsubscribe>(packet, out, longStrings);
        case PacketType::kCmdPlay:
            return decodeRecord<rCmdPlay>(packet, out, longStrings);
        case PacketType::kCmdPlayControl:
            return decodeRecord<rCmdPlayControl>(packet, out, longStrings);
        case PacketType::kCmdPlayStop:
            return decodeRecord<rCmdPlayStop>(packet, out, longStrings);
        case PacketType::kCmdLogin:
            return decodeRecord<rCmdLogin>(packet, out, longStrings);
        case PacketType::kCmdCommonMsg:
            return decodeRecord<rCmdCommonMsg>(packet, out, longStrings);
        case PacketType::kBigChunk:
            return decodeRecord<rBigChunk>(packet, out, longStrings);
        case PacketType::kRspPlayEnd:
            return decodeRecord<rRspPlayEnd>(packet, out, longStrings);
        case PacketType::kRspPlay:
            return decodeRecord<rRspPlay>(packet, out, longStrings);
        case PacketType::kRspLogin:
            return decodeRecord<rRspLogin>(packet, out, longStrings);
        case PacketType::kChannelState:
            return decodeRecord<rChannelState>(packet, out, longStrings);
        case PacketType::kRspAudio:
            return decodeRecord<rRspAudio>(packet, out, longStrings);
        case PacketType::kRspCommonMsg:
            return decodeRecord<rRspCommonMsg>(packet, out, longStrings);
        case PacketType::kRspChangeNotify:
            return decodeRecord<rRspChangeNotify>(packet, out, longStrings);
        case PacketType::kUnused8:
        case PacketType::kUnused17:
            // The unused types decode to an empty packet of that type, whatever payload bytes
            // follow.
            out = Packet::empty(static_cast<PacketType>(type));
            return DecodeStatus::kOk;
    }
    // The switch has no default, so a type that passes isPacketType without a case here ends by
    // throwing.
    throwUnknownType();
}

std::size_t PacketCodec::recordSize(std::uint8_t type) {
    constexpr std::size_t kText = 256;  // length byte + 255
    constexpr std::size_t kRef = 8;     // a string or data block
    // Indexed by packet type; entry 0 is unused. For example, a line state takes 4+1+8+8+3*256+1+1
    // = 791 bytes.
    static constexpr std::size_t kSizes[] = {
        0,
        1,                                  // 1 subscribe
        1,                                  // 2 unsubscribe
        4 + 1,                              // 3 play
        4 + 4,                              // 4 play control
        0,                                  // 5 play stop
        4 * kRef,                           // 6 login
        2 + 2 * kRef,                       // 7 common message
        0,                                  // 8
        4 * 4 + kRef,                       // 9 chunk
        0,                                  // 10 play end
        4 + 1 + 4 * 4 + 2 * kText,          // 11 play reply
        4 + kText + 5 * kRef,               // 12 login reply
        4 + 1 + 8 + 8 + 3 * kText + 1 + 1,  // 13 line state
        4 + 4 + kRef,                       // 14 audio
        2 + 2 * kRef,                       // 15 common reply
        1 + 1 + 2 * kRef,                   // 16 change notification
        0,                                  // 17
    };
    // The range check keeps the index inside the 18-entry table.
    if (!isPacketType(type)) throwUnknownType();
    return kSizes[type];
}

}  // namespace kovan
