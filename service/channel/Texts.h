#pragma once
// Texts of the channels, as they appear in the log and in the records they file.

namespace kovan::channeltext {

// Followed by the channel's name, ":" and the failure.
inline constexpr const char* kChannelError = "Channel Error in ";
inline constexpr const char* kNoDuration = "00:00:00";
inline constexpr const char* kMissedCallFile = ".wav";
inline constexpr const char* kDetachingNilStream = "Detaching nil stream.";
// Between the channel's name and the failure: writing a recording chunk, sending a live chunk.
inline constexpr const char* kRecordingWriteError = " Stream write Exception(1) ";
inline constexpr const char* kLiveSendError = " Stream write Exception(2) ";
// The recording stream refused a chunk (the message of kRecordingWriteError).
inline constexpr const char* kStreamRefused = "the recording stream refused the data";
// Level D, between the channel's name and what was heard: a caller-ID burst the decoder refused, and a
// caller number heard with no ringing following within [Defaults] CallerIdHoldSeconds.
inline constexpr const char* kCallerIdRefused = " caller ID refused: ";
inline constexpr const char* kCallerIdDropped = " caller ID without ringing dropped: ";

// ---- Opening an encoder ---------------------------------------------------------------------------------
inline constexpr const char* kCodecNotFound = "Belirtilen CODEC açılamadı..";
inline constexpr const char* kSourceFormatMissing = "CODEC kaynak formatı boş.";
inline constexpr const char* kTargetFormatMissing = "CODEC hedef formatı boş.";
// Filled with the result code and its text; two blanks after "Sonuç:".
inline constexpr const char* kCodecOpenFailed = "CODEC açılamadı. Sonuç:  (%d) %s";
// Result codes and texts of kCodecOpenFailed, as the multimedia layer names them.
inline constexpr int kResultNoMemory = 7;
inline constexpr const char* kResultNoMemoryText = "out of memory";
inline constexpr int kResultNotPossible = 512;
inline constexpr const char* kResultNotPossibleText = "the requested conversion is not possible";

}  // namespace kovan::channeltext
