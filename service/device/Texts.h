#pragma once
// Texts of the device readers and the device commands, as they appear in the log and in exceptions.

namespace kovan::devicetext {

// Descriptions (upper-cased) that mark a listed FTDI device as one of ours.
inline constexpr const char* kDescriptionDalgacik = "USB <-> DALGACIK";
inline constexpr const char* kDescriptionKovan = "USB <-> KOVAN";

inline constexpr const char* kDeviceOpened = "Aygıt açıldı.";
inline constexpr const char* kDeviceClosed = "Aygıt kapandı.";
inline constexpr const char* kConnectionLost = "\"%s\" seri no.lu aygıtla iletişim kesildi. (%s)";
inline constexpr const char* kDeviceError = "Aygıt hatası: ";
inline constexpr const char* kStatusFailed = "Aygıt durumu alınamadı.";
inline constexpr const char* kReadFailed = "Aygıttan okuma yapılamadı.";
inline constexpr const char* kDeviceCheckError = "Device Check error: ";
inline constexpr const char* kSetDataBitsError = "SetDataBits'te hata : ";
inline constexpr const char* kLineCut = "Hat Koptu: Aygıt Seri No \"%s\"";
inline constexpr const char* kRestartingChannel = "Restarting channel ";

// Device commands.
inline constexpr const char* kUpdateWriteError = "Cihaz güncelleme hatası";
inline constexpr const char* kVoiceWriteError = "Cihaza ses datası gönderme hatası";
inline constexpr const char* kDigitsFailed = "UpdateDeviceWithDigits -->";
inline constexpr const char* kVoiceFailed = "UpdateDeviceWithVoice -->";
inline constexpr const char* kNoGreetingFile = "Telesekreter Mesajı için ses kaydı bulunamadı";
inline constexpr const char* kNoWarningFile = "Uyarı Anonsu için ses kaydı bulunamadı";
inline constexpr const char* kFileNotFound = "Dosya Bulunamadı";

}  // namespace kovan::devicetext
