/*
 * Display strings for the live line view, held as UTF-8 narrow literals that callers must turn
 * into QString with fromUtf8 to keep the Turkish letters. Because they are inline constexpr, every
 * translation unit that includes this header shares one definition of each.
 */
#pragma once
// Texts of the live line view, as the system shows them.

namespace kovan::client::text {

inline constexpr const char* kHintTS = "Telesekreter";
inline constexpr const char* kHintManualRec = "Manuel Kayıt";
inline constexpr const char* kError = "Hata";
inline constexpr const char* kInformation = "Bilgi";
inline constexpr const char* kNoTsFile = "Telesekreter Mesajı için ses kaydı bulunamadı";
inline constexpr const char* kTsManual = "Kayıt başlatma yöntemi manuelken telesekreteri aktif edemezsiniz";
inline constexpr const char* kPBEntryError = "Rehber kaydına ulaşılırken bir hata oluştu";
inline constexpr const char* kCheckMailSettings = "Sesli Mesaj için e-posta ayarlarınızı kontrol ediniz...";
inline constexpr const char* kIncomingCall = "Gelen Arama";
inline constexpr const char* kEntryUpdateCaption = "Kayıt Güncelleme";
inline constexpr const char* kLine = "Hat";
inline constexpr const char* kMicrophone = "Mikrofon";

}  // namespace kovan::client::text
