#pragma once
// Texts of the channels, as they appear in the log.

namespace kovan::channeltext {

inline constexpr const char* kChannelError = "Channel Error in ";
inline constexpr const char* kNoDuration = "00:00:00";
inline constexpr const char* kMissedCallFile = ".wav";

}  // namespace kovan::channeltext
