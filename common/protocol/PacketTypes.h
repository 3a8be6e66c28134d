#pragma once

// The packet catalogue of the client–service connection. Append only: a number, once given, keeps its
// meaning for ever, because both programs of different ages may meet on one connection.
//
// Every packet is a 5-byte header followed by its payload. All integers are little-endian.
//
//   offset width  field
//   0      2      magic 0xDEDE (bytes DE DE)
//   2      2      total length of the packet in bytes, header included (at least 5)
//   4      1      packet type, 1..17
//
// Field forms used by the payloads:
//
//   int32     4 bytes, signed
//   word      2 bytes, unsigned
//   byte      1 byte, unsigned
//   date      8 bytes, IEEE-754 double, OLE Automation date in the sender's local time
//   short     int32 length n (0..255), then n bytes of UTF-8. A sender cuts a longer text at a character
//             boundary; a receiver refuses a packet whose length is outside 0..255.
//   wire      a string of up to 1,023 bytes: int32 length n (>= 0), then n bytes.
//             a longer string (a "long string"): int32 -n, then int32 sequence number s; its n bytes
//             follow later in type 9 chunks that carry s. Each sender numbers its long strings from 0,
//             one number per long string, in the order they appear in its packets.
//
// Payloads (the offsets count from the start of the packet):
//
//   1  rCmdSubscribe     C->S  5 byte  set of change kinds, bit k = kind k                  length 6
//   2  rCmdUnsubscribe   C->S  5 byte  set of change kinds                                  length 6
//   3  rCmdPlay          C->S  5 int32 id; 9 byte play kind (0 recording, 1 live line,
//                              2 announcement file)                                     length 10
//   4  rCmdPlayControl   C->S  5 int32 command; 9 int32 value                               length 13
//   5  rCmdPlayStop      C->S  (none)                                                       length 5
//   6  rCmdLogin         C->S  5 wire user name; wire password; wire third text; wire fourth text
//   7  rCmdCommonMsg     C->S  5 word command code; 7 wire parameter 1; wire parameter 2
//   8  (none)            --    (none); never sent, decoded as an empty packet
//   9  rBigChunk         both  5 int32 sequence number; 9 int32 reserved (0); 13 int32 reserved (0);
//                              17 int32 data length n; 21 n bytes                       length 21 + n
//   10 rRspPlayEnd       S->C  (none)                                                       length 5
//   11 rRspPlay          S->C  5 int32 result (1 ok, 0 failed); 9 byte live (1 live line, 0 file);
//                              10 int32 id; 14 int32 total sound length in bytes; 18 int32 format tag;
//                              22 int32 average bytes per second; 26 short codec name;
//                              short file name                                 length 34 + both texts
//   12 rRspLogin         S->C  5 int32 result; 9 short server name; wire program version;
//                              wire reserved (empty); wire user item text; wire reserved (empty);
//                              wire password clue
//   13 rChannelState     S->C  5 int32 channel id; 9 byte state; 10 date call start; 18 date sent at;
//                              26 short name; short note; short digits; byte answered by the answering
//                              machine; byte marked                            length 40 + three texts
//   14 rRspAudio         S->C  5 int32 position in the sound data; 9 int32 data length n;
//                              13 n bytes of GSM 6.10 audio                             length 13 + n
//   15 rRspCommonMsg     S->C  5 word command code; 7 wire parameter 1; wire parameter 2
//   16 rRspChangeNotify  S->C  5 byte operation; 6 byte change kind; 7 wire item text;
//                              wire (always empty)
//   17 (none)            --    (none); never sent, decoded as an empty packet
//
// Bytes after the last field of a packet are ignored by the receiver.

#include <cstddef>
#include <cstdint>

namespace kovan {

enum class PacketType : std::uint8_t {
    kCmdSubscribe = 1,
    kCmdUnsubscribe = 2,
    kCmdPlay = 3,
    kCmdPlayControl = 4,
    kCmdPlayStop = 5,
    kCmdLogin = 6,
    kCmdCommonMsg = 7,
    kUnused8 = 8,
    kBigChunk = 9,
    kRspPlayEnd = 10,
    kRspPlay = 11,
    kRspLogin = 12,
    kChannelState = 13,
    kRspAudio = 14,
    kRspCommonMsg = 15,
    kRspChangeNotify = 16,
    kUnused17 = 17,
};

inline constexpr std::uint8_t kFirstPacketType = 1;
inline constexpr std::uint8_t kLastPacketType = 17;

constexpr bool isPacketType(std::uint8_t type) {
    return type >= kFirstPacketType && type <= kLastPacketType;
}

// Command codes of rCmdCommonMsg (client to service) and rRspCommonMsg (the reply under the same code, or
// a message the service sends unasked). Append only, like the packet types.
//
// Status replies: an empty text is success, chr(1) + "Fl" failure; new ids come back in decimal, "-1"
// for failure.
enum TCommandCode : std::uint16_t {
    cmdGetChannels = 1,
    cmdAddChannel = 2,
    cmdUpdateChannel = 3,
    cmdDeleteChannel = 4,
    cmdGetPhoneBook = 5,
    cmdAddPBEntry = 6,
    cmdUpdatePBEntry = 7,
    cmdDeletePBEntry = 8,
    cmdFindNumbers = 9,
    cmdAddNumber = 10,
    cmdGetUsers = 34,
    cmdAddUser = 35,
    cmdUpdateUser = 36,
    cmdDeleteUser = 37,
    cmdGetParms = 62,
    cmdSetParms = 63,
    cmdQueryOpen = 71,
    cmdQueryPrev = 72,
    cmdQueryNext = 73,
    cmdQueryNothing = 74,  // accepted and ignored: no action, no reply
    cmdQueryFirst = 75,
    cmdQueryLast = 76,
    cmdDeleteRecord = 80,
    cmdUpdateRecord = 81,
    cmdGetRecord = 82,
    cmdMailRecord = 84,
    cmdGetLiveChannels = 90,
    cmdGetCodecInfo = 91,
    cmdSendLineStates = 92,
    cmdGetDevices = 93,
    cmdRestart = 95,
    cmdGetRecordFile = 96,
    cmdPlayRestart = 97,  // service to client only
    cmdGetLogFile = 98,
    cmdListAnnouncements = 99,
    cmdDialNumbers = 100,
    cmdPlayToLine = 101,
    cmdDeleteAnnouncement = 102,
    cmdTestMail = 200,
    cmdListDrives = 210,
    cmdSaveAsAnnouncement = 211,
    cmdLineCutChanged = 220,  // service to client only, from here to 223
    cmdChannelButton = 221,
    cmdWarningChanged = 222,
    cmdManualRecEnded = 223,
    cmdBannerAllowed = 231,
    // The challenge-response login (texts in common/security/ScramServer.h; docs/dev/protocol.md). Both
    // are answered before the connection has logged in.
    cmdLoginBegin = 300,  // p1 user name, p2 "r=<client nonce>"; reply p1 the offer, or "legacy"
    cmdLoginProof = 301,  // p1 "r=<nonces>,p=<proof>"; the reply is rRspLogin, reserved1 "v=<signature>"
    // A logged-in user's own password: p1 the proof of a fresh cmdLoginBegin made with the old password,
    // p2 the new verifier, chr(4), the new clue. Reply: status text.
    cmdChangePassword = 302,
};

// Change kinds of rCmdSubscribe/rCmdUnsubscribe and rRspChangeNotify (bit k of a set = kind k).
enum TChangeKind : std::uint8_t {
    ckLiveLines = 0,        // the present lines (whole list) and the line states
    ckChannelSettings = 1,  // the line settings list
    ckUnused2 = 2,
    ckUsers = 3,
    ckLevels = 4,  // the level report of every main-thread tick
    ckUnused5 = 5,
    ckLogLines = 6,
};
inline constexpr std::uint8_t kLastChangeKind = 6;

// Operations of rRspChangeNotify: 0 tells a connection that is not subscribed that its copy is stale.
enum TChangeOperation : std::uint8_t {
    coStale = 0,
    coAdded = 1,
    coChanged = 2,
    coDeleted = 3,
    coWholeList = 4,
};

namespace wire {

inline constexpr std::uint16_t kMagic = 0xDEDE;
inline constexpr std::uint8_t kMagicByte = 0xDE;
inline constexpr std::size_t kHeaderSize = 5;

// Packets are built in a buffer of kBufferSize bytes and may use kMaxPacketSize of it.
inline constexpr std::size_t kBufferSize = 16384;
inline constexpr std::size_t kMaxPacketSize = 16320;

inline constexpr std::size_t kShortTextMax = 255;
// Longer wire strings travel as long strings.
inline constexpr std::size_t kInlineStringMax = 1023;
inline constexpr std::size_t kChunkSize = 4096;

// Decoded records wait in a decode area of this size until their handlers have run.
inline constexpr std::size_t kDecodeAreaSize = 16384;

// A packet is dropped when more than this many bytes already wait to be sent on its connection.
inline constexpr std::size_t kOutputQueueLimit = 1048575;

// Socket reads and writes move at most this many bytes at a time.
inline constexpr std::size_t kSocketIoSize = 65536;
// Chunks of long strings are added to the output queue while it holds fewer bytes than this, so a big
// transfer fills the socket and yet a packet queued behind it waits for no more than these bytes.
inline constexpr std::size_t kChunkQueueLow = 16384;
inline constexpr long kPollTimeoutMicroseconds = 40960;

// Limits on what a peer can make a connection hold for its long strings. A peer that announces more
// ends its connection: they keep a hostile or broken peer from making the receiver allocate at will.
inline constexpr std::int64_t kMaxLongStringLength = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxPendingLongStrings = 4096;
inline constexpr std::int64_t kMaxPendingLongStringBytes = 2 * kMaxLongStringLength;

}  // namespace wire

}  // namespace kovan
