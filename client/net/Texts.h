#pragma once
// Texts the client connection logs or shows, as the system writes them.

namespace kovan::client::text {

inline constexpr const char* kCantChangeUrl = "Bağlı iken URL değiştirilemez.";
inline constexpr const char* kCantChangePassword = "Bağlı iken şifre değiştirilemez.";
inline constexpr const char* kUnknownPacket = "Bilinmeyen paket no : \"%1\"";
inline constexpr const char* kNoAudioDevice = "Ses donanımı bulunamadı";
inline constexpr const char* kWaveOutOpenError = "Waveout açma hatası";
inline constexpr const char* kCodecNotOpened = "Belirtilen CODEC açılamadı..";
// The login was accepted by a peer that could not sign the challenge: not the service.
inline constexpr const char* kServiceNotProven =
    "Servis parolayı bildiğini kanıtlayamadı; bağlantı kapatıldı.";

}  // namespace kovan::client::text
