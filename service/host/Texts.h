#pragma once
// Texts of the service host and the main thread, as they appear in the log, on the terminal and in syslog.

namespace kovan::hosttext {

inline constexpr const char* kSystemStarting = "Sistem açılıyor...";
inline constexpr const char* kDatabaseCannotOpen = "Veritabanı açılamıyor.";
inline constexpr const char* kSystemDataLoaded = "Sistem verileri yüklendi.";
inline constexpr const char* kSystemClosed = "Sistem başarıyla kapatıldı.";
// The last line after a start that failed, followed by the failure's text.
inline constexpr const char* kSystemStartFailed = "Sistem başlatılamadı ve kapatıldı: ";
inline constexpr const char* kUnhandledException = "Unhandled exception: ";
inline constexpr const char* kCallerIdMissing =
    "Arayan numara tespiti için gerekli olan dosya bulunamadı (yada eski).";
inline constexpr const char* kVoiceLost = "Some voice data lost on channel ";
inline constexpr const char* kDataSendError = "Data send error to %s:%d";
inline constexpr const char* kLevelError = "Error on calculating Voltage/Sound Data";
inline constexpr const char* kRestartRequest = "Baştan başlama istemi...";
inline constexpr const char* kServiceRestarted = "Servis baştan başladı.";
inline constexpr const char* kSvcRestartError = "Svc Restart error: ";
inline constexpr const char* kFatalError = "Bir hata oluştuğundan program kapatılacak. \"Kovan.log\" dosyasına bakınız.";
inline constexpr const char* kMenuLog = "Günlük";
inline constexpr const char* kMenuRestart = "Yeniden başlat";
inline constexpr const char* kMenuExit = "Çıkış";
inline constexpr const char* kServiceDescription = "Kovan Cihazının Servisidir";
inline constexpr const char* kFirewallNoop = "Güvenlik duvarı ayarı gerekmiyor (Linux).";

// Parts of the service that are not part of this build are announced at start-up.
inline constexpr const char* kPartAbsent = "Bu derlemede bulunmayan bölüm: ";

}  // namespace kovan::hosttext
