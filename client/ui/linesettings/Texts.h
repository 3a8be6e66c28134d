/*
 * UTF-8 literals for the labels, hints and error messages of the line and microphone pages;
 * callers convert them with QString::fromUtf8.
 */
#pragma once
// Texts of the line and microphone settings pages, as the system shows them.

namespace kovan::client::linetext {

inline constexpr const char* kMethodGroup = "Kayıt Başlatma Yöntemi";
// The index is the stored method number: 0 current, 1 voltage, 2 voice, 3 manual; the microphone
// page shows only the last two.
inline constexpr const char* kMethods[4] = {"Akım", "Gerilim", "Ses", "Manuel"};
inline constexpr const char* kCurrentState = "Hat Akımı Durumu";
inline constexpr const char* kVoltagePage = "Hat Gerilimi";
inline constexpr const char* kVoicePage = "Ses Seviyesi";
inline constexpr const char* kTrigger = "Başlatma seviyesi";
inline constexpr const char* kLive = "Anlık seviye";
inline constexpr const char* kIdleTime = "Sessizlik Süresi";
inline constexpr const char* kSeconds = "sn";
inline constexpr const char* kMaxRec = "Kayıt Böl";
inline constexpr const char* kMinutes = "Dak.";
inline constexpr const char* kAGC = "Ses Yükselt";
inline constexpr const char* kWarning = "Uyarı Mesajı";
inline constexpr const char* kShowPopup = "Popup göster";
// The index is the stored SHOW_POPUP value; only entry 2 uses the pop-up duration.
inline constexpr const char* kPopupModes[3] = {"Kapalı", "Sürekli Açık", "Otomatik Kapa"};
inline constexpr const char* kRingCount = "Telesekreter Zil Sayısı";
inline constexpr const char* kTSDuration = "Telesekreter Mesaj Süresi";
inline constexpr const char* kSave = "Güncelle";
inline constexpr const char* kManualHint = "Kayıt, cihazın düğmesi ya da izleme sayfası ile elle başlatılır.";
// Shown in the status line when FormShow finds no present record for the input.
inline constexpr const char* kNoRecord = "Bu giriş için cihaz takılı değil; ayarlar kaydedilemez.";
inline constexpr const char* kSaved = "Ayarlar kaydedildi.";

// Caption of the modal error boxes that show the messages below.
inline constexpr const char* kErrorCaption = "Hata";
inline constexpr const char* kEnterIdleTime = "\"Sessizlik Süresi\"ni girin";
inline constexpr const char* kManualWarning = "Kayıt başlatma yöntemi manuelken uyarı mesajını aktif edemezsiniz";
inline constexpr const char* kBadPopup = "Geçersiz Popup Süresi";
inline constexpr const char* kNoWarningFile = "Uyarı Anonsu için ses kaydı bulunamadı";

}  // namespace kovan::client::linetext
