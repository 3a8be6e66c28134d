#pragma once

#include <string_view>

// Texts of the audio layer: names clients see in the codec listing and failure texts callers log.
// Kept in one place so they can be reviewed together.
namespace kovan::audio::texts {

inline constexpr std::string_view kGsmDriverName = "GSM 6.10 (libgsm)";
inline constexpr std::string_view kG711DriverName = "G.711 A-law/u-law";
inline constexpr std::string_view kPcmDriverName = "PCM converter (libsoxr)";

inline constexpr std::string_view kGsmTagName = "GSM 6.10";
inline constexpr std::string_view kALawTagName = "CCITT A-Law";
inline constexpr std::string_view kMuLawTagName = "CCITT u-Law";
inline constexpr std::string_view kPcmTagName = "PCM";

// Pieces of a format description such as "22050 Hz, 8 Bit, Mono, 22050 bytes/s".
inline constexpr std::string_view kHertz = " Hz";
inline constexpr std::string_view kBits = " Bit";
inline constexpr std::string_view kMono = "Mono";
inline constexpr std::string_view kStereo = "Stereo";
inline constexpr std::string_view kBytesPerSecond = " bytes/s";
inline constexpr std::string_view kListSeparator = ", ";

// Technical failure texts handed to callers for their logs.
inline constexpr std::string_view kNotWaveFile = "not a WAVE file";
inline constexpr std::string_view kBrokenListChunk = "broken WAVE file: a LIST chunk holds more than it has room for";
inline constexpr std::string_view kBadSampleRates = "sample rates must be positive";

}  // namespace kovan::audio::texts
