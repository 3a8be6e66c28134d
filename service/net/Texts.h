#pragma once
// Texts of the client server (listener, connections, command set) as they appear in the log and in
// replies. printf-style texts are filled with snprintf.

namespace kovan::nettext {

// ---- connections and login -----------------------------------------------------------------------------
inline constexpr const char* kUserLoggedIn = "Kullanıcı sisteme girdi.";
inline constexpr const char* kLoginRefused = "Giriş reddedildi.";
inline constexpr const char* kUserLoggedOut = "Kullanıcı sistemden çıktı.";
inline constexpr const char* kUnknownPacket = "Bilinmeyen paket no : \"%d\"";
// A packet other than the login on a connection that has not logged in; filled with the packet type.
inline constexpr const char* kNotLoggedIn = "Oturum açmamış bağlantıdan gelen paket reddedildi : \"%d\"";
// The only peer address that counts as this machine.
inline constexpr const char* kLocalAddress = "127.0.0.1";
// Listening failed; followed by the port and the reason.
inline constexpr const char* kListenFailed = "İstemci portu dinlenemiyor: ";
// After a failed listen: how often it is tried again (filled with the seconds).
inline constexpr const char* kListenRetry = " Her %d saniyede yeniden denenecek.";
// Listening again after failures; followed by the port.
inline constexpr const char* kListening = "İstemci portu dinleniyor: ";
// Rate-limited lines: filled with the count left out, the kind and the peer address.
inline constexpr const char* kSuppressedLines = "Son dakikada yazılmayan benzer satır: %llu (%s, %s)";
// Followed by the peer address.
inline constexpr const char* kTooManyBeforeLogin = "Oturum açmadan çok sayıda paket gönderen bağlantı kapatıldı: ";
inline constexpr const char* kLoginTimeout = "Süresi içinde oturum açmayan bağlantı kapatıldı: ";
// Filled with the limit; followed by the peer address.
inline constexpr const char* kTooManyConnections = "Bağlantı sınırına (%d) ulaşıldı, yeni bağlantı reddedildi: ";
// Login back-off started: filled with the user name (or address) and the seconds.
inline constexpr const char* kUserBackOff =
    "Beş hatalı giriş: \"%s\" kullanıcısının girişleri %d saniye bekletiliyor.";
inline constexpr const char* kAddressBackOff = "Beş hatalı giriş: %s adresinden girişler %d saniye bekletiliyor.";
// A password login of the older kind while [Security] LegacyLogin=0; followed by the peer address.
inline constexpr const char* kLegacyLoginOff =
    "Eski giriş yöntemi kapalı (LegacyLogin=0), giriş reddedildi: ";
// A stored digest was replaced by a verifier at login; followed by the user name.
inline constexpr const char* kPasswordUpgraded = "Parola özeti yeni biçime yükseltildi: ";
// Filled with the limit; followed by the peer address.
inline constexpr const char* kTooManyFromAddress =
    "Bir adresten oturum açmamış bağlantı sınırına (%d) ulaşıldı, bağlantı reddedildi: ";
// The slots left are kept for addresses that logged in before; followed by the peer address.
inline constexpr const char* kReservedSlots = "Kalan bağlantılar tanınan adreslere ayrıldı, bağlantı reddedildi: ";
// A password that is neither a verifier nor (while LegacyLogin=1) a digest; followed by the user name.
inline constexpr const char* kBadPasswordForm = "Kullanıcı parolası kabul edilmedi (biçim): ";
// Users whose digest was that of the empty password got a verifier at start; filled with the count.
inline constexpr const char* kEmptyPasswordsUpgraded = "Boş parolalı %d kullanıcının parola özeti yükseltildi.";

// ---- playback ------------------------------------------------------------------------------------------
inline constexpr const char* kLivePlay = "Live";
inline constexpr const char* kFilePlay = "File";
inline constexpr const char* kPlayFor = " play #";
inline constexpr const char* kForUser = " for ";
inline constexpr const char* kPlayCommand = "Play cmd ";
inline constexpr const char* kPlayValue = " val ";
inline constexpr const char* kPlayStopRequest = "Playback stop req. from ";
inline constexpr const char* kInvalidPlayId = "Invalid Id passed in play request";
inline constexpr const char* kPlayFailed = "Kayıt çalınamadı. ";
// The codec name of a play reply when the codec layer knows none for the format tag.
inline constexpr const char* kDefaultCodecName = "GSM";
// The player gave nothing to play (no such record or announcement); inside kPlayFailed's line.
inline constexpr const char* kNothingToPlay = "no player";

// ---- command set ---------------------------------------------------------------------------------------
inline constexpr const char* kCommandError = "Genel Arayüz hatası: ";
inline constexpr const char* kUnknownCommand = "Bilinmeyen genel mesaj no : \"%d\"";
inline constexpr const char* kStatusFailed = "\001Fl";
inline constexpr const char* kStatusOk = "";
inline constexpr const char* kIdFailed = "-1";
inline constexpr const char* kTrue = "true";
inline constexpr const char* kFalse = "false";
// An e-mail request the mailer could not take (also the outcome while no mailer runs).
inline constexpr const char* kMailRefused = "-1";

}  // namespace kovan::nettext
