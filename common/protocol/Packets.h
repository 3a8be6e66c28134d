#pragma once

// The decoded records of the packet types (PacketTypes.h gives their wire form) and Packet, one decoded
// packet: its type and its record. The line state of type 13 is the shared rChannelState.
//
// Texts are UTF-8 std::string; short texts are cut to 255 bytes when encoded. The data of chunks and
// audio packets is owned by the record.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/model/rChannelState.h"
#include "common/protocol/PacketTypes.h"

namespace kovan {

struct rCmdSubscribe {
    static constexpr PacketType kType = PacketType::kCmdSubscribe;
    std::uint8_t kinds = 0;  // bit k = change kind k
    bool operator==(const rCmdSubscribe&) const = default;
};

struct rCmdUnsubscribe {
    static constexpr PacketType kType = PacketType::kCmdUnsubscribe;
    std::uint8_t kinds = 0;
    bool operator==(const rCmdUnsubscribe&) const = default;
};

struct rCmdPlay {
    static constexpr PacketType kType = PacketType::kCmdPlay;
    enum : std::uint8_t { kRecording = 0, kLiveLine = 1, kAnnouncement = 2 };
    std::int32_t id = 0;
    std::uint8_t playKind = kRecording;
    bool operator==(const rCmdPlay&) const = default;
};

struct rCmdPlayControl {
    static constexpr PacketType kType = PacketType::kCmdPlayControl;
    std::int32_t command = 0;
    std::int32_t value = 0;
    bool operator==(const rCmdPlayControl&) const = default;
};

struct rCmdPlayStop {
    static constexpr PacketType kType = PacketType::kCmdPlayStop;
    bool operator==(const rCmdPlayStop&) const = default;
};

struct rCmdLogin {
    static constexpr PacketType kType = PacketType::kCmdLogin;
    std::string userName;
    std::string password;
    std::string thirdText;
    std::string fourthText;
    bool operator==(const rCmdLogin&) const = default;
};

struct rCmdCommonMsg {
    static constexpr PacketType kType = PacketType::kCmdCommonMsg;
    std::uint16_t code = 0;
    std::string param1;
    std::string param2;
    bool operator==(const rCmdCommonMsg&) const = default;
};

// One piece of a long string. The two reserved fields of the wire form are written as 0 and ignored.
struct rBigChunk {
    static constexpr PacketType kType = PacketType::kBigChunk;
    std::int32_t sequence = 0;
    std::string data;
    bool operator==(const rBigChunk&) const = default;
};

struct rRspPlayEnd {
    static constexpr PacketType kType = PacketType::kRspPlayEnd;
    bool operator==(const rRspPlayEnd&) const = default;
};

struct rRspPlay {
    static constexpr PacketType kType = PacketType::kRspPlay;
    std::int32_t result = 0;  // 1 ok, 0 failed
    std::uint8_t live = 0;    // 1 live line, 0 file
    std::int32_t id = 0;
    std::int32_t totalLength = 0;  // bytes of sound data
    std::int32_t formatTag = 0;
    std::int32_t avgBytesPerSec = 0;
    std::string codecName;  // short text
    std::string fileName;   // short text
    bool operator==(const rRspPlay&) const = default;
};

struct rRspLogin {
    static constexpr PacketType kType = PacketType::kRspLogin;
    std::int32_t result = 0;
    std::string serverName;  // short text
    std::string version;
    std::string reserved1;  // sent empty
    std::string userItem;
    std::string reserved2;  // sent empty
    std::string passwordClue;
    bool operator==(const rRspLogin&) const = default;
};

struct rRspAudio {
    static constexpr PacketType kType = PacketType::kRspAudio;
    std::int32_t position = 0;
    std::string data;  // GSM 6.10 blocks
    bool operator==(const rRspAudio&) const = default;
};

struct rRspCommonMsg {
    static constexpr PacketType kType = PacketType::kRspCommonMsg;
    std::uint16_t code = 0;
    std::string param1;
    std::string param2;
    bool operator==(const rRspCommonMsg&) const = default;
};

struct rRspChangeNotify {
    static constexpr PacketType kType = PacketType::kRspChangeNotify;
    std::uint8_t operation = 0;
    std::uint8_t kind = 0;
    std::string itemText;
    std::string extra;  // sent empty
    bool operator==(const rRspChangeNotify&) const = default;
};

template <class R>
inline constexpr PacketType kPacketTypeOf = R::kType;
template <>
inline constexpr PacketType kPacketTypeOf<rChannelState> = PacketType::kChannelState;

// Types 8 and 17 carry no record (std::monostate).
using PacketRecord = std::variant<std::monostate, rCmdSubscribe, rCmdUnsubscribe, rCmdPlay, rCmdPlayControl,
                                  rCmdPlayStop, rCmdLogin, rCmdCommonMsg, rBigChunk, rRspPlayEnd, rRspPlay,
                                  rRspLogin, rChannelState, rRspAudio, rRspCommonMsg, rRspChangeNotify>;

struct Packet {
    PacketType type = PacketType::kUnused8;
    PacketRecord record;

    Packet() = default;
    template <class R, class = std::enable_if_t<!std::is_same_v<std::decay_t<R>, Packet>>>
    Packet(R&& r) : type(kPacketTypeOf<std::decay_t<R>>), record(std::forward<R>(r)) {}
    // An empty packet of type 8 or 17.
    static Packet empty(PacketType t) {
        Packet p;
        p.type = t;
        return p;
    }

    template <class R>
    const R* as() const {
        return std::get_if<R>(&record);
    }
    template <class R>
    R* as() {
        return std::get_if<R>(&record);
    }

    bool operator==(const Packet&) const = default;
};

}  // namespace kovan
