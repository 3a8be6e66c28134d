#pragma once
// Texts the client connection logs or shows, as the system writes them.

namespace kovan::client::text {

inline constexpr const char* kCantChangeUrl = "Bağlı iken URL değiştirilemez.";
inline constexpr const char* kCantChangePassword = "Bağlı iken şifre değiştirilemez.";
inline constexpr const char* kUnknownPacket = "Bilinmeyen paket no : \"%1\"";
inline constexpr const char* kNoAudioDevice = "Ses donanımı bulunamadı";
inline constexpr const char* kWaveOutOpenError = "Waveout açma hatası";
inline constexpr const char* kCodecNotOpened = "Belirtilen CODEC açılamadı..";

}  // namespace kovan::client::text
