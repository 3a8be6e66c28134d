#pragma once

#include <string_view>

// Texts of the packet layer.
namespace kovan::prototext {

// Messages of the exceptions that end a connection.
inline constexpr std::string_view kUnknownPacketId = "Unknown packet Id.";
inline constexpr std::string_view kBufferOverrun = "Buffer Overrun";
inline constexpr std::string_view kDataExceeded = "Data exceeded buffer !";

// A peer announced more long-string data than a connection holds; logged at level W, followed by the
// numbers in question.
inline constexpr std::string_view kLongStringTooLong = "Long string refused, announced length ";
inline constexpr std::string_view kTooManyLongStrings = "Long string refused, pending long strings ";
inline constexpr std::string_view kTooManyLongStringBytes = "Long string refused, pending long-string bytes ";

// Why a connection loop ended (TAbstractUser::endReason).
inline constexpr std::string_view kEndStopped = "stopped";
inline constexpr std::string_view kEndPeerClosed = "peer closed";
inline constexpr std::string_view kEndSocketError = "socket error: ";
inline constexpr std::string_view kEndUnknownError = "unknown error";

}  // namespace kovan::prototext
