#pragma once

#include <string_view>

namespace kovan {

// Log levels, lowest first. A line reaches an output when its level is at least that output's level;
// kLogNothing as an output's level keeps every line away from it.
inline constexpr int kLogDebug = 0;
inline constexpr int kLogInformation = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogError = 3;
inline constexpr int kLogCritical = 4;  // has a prefix, but no entry point logs at it
inline constexpr int kLogNothing = 5;

// The prefix written before every line of a level; empty for a level outside 0..4.
constexpr std::string_view logPrefix(int level) {
    constexpr std::string_view prefixes[] = {"D*", "H*", "W*", "E*", "C*"};
    if (level < kLogDebug || level > kLogCritical) return {};
    return prefixes[level];
}

}  // namespace kovan
