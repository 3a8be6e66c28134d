/*
 * Fixed display and log strings for the main window. Each is an inline constexpr C-string pointer,
 * so every file that includes the header shares one definition.
 */
#pragma once
// Texts of the main window, as the system shows and logs them.

namespace kovan::client::text {

// kCaption and kProductWord are the same word in different case. kDefaultAddress matches the text
// TFormMain puts in the address field when it is given an empty address.
inline constexpr const char* kCaption = "Kovan";
inline constexpr const char* kDefaultAddress = "Localhost";
inline constexpr const char* kProductWord = "KOVAN";
// There is one hint for each of TFormMain's eight pages, listed in the same order as its Page enum
// from TabConnect to TabHelp. kHintConnect has the same text as kConnect.
inline constexpr const char* kHintConnect = "Bağlan";
inline constexpr const char* kHintWatch = "İzleme";
inline constexpr const char* kHintSearch = "Araştır";
inline constexpr const char* kHintResult = "Kayıtlar";
inline constexpr const char* kHintPlayer = "Dinleme";
inline constexpr const char* kHintPB = "Rehber";
inline constexpr const char* kHintSettings = "Ayarlar";
inline constexpr const char* kHintHelp = "Yardım";
inline constexpr const char* kAddress = "Adres";
inline constexpr const char* kPassword = "Şifre";
inline constexpr const char* kConnect = "Bağlan";
inline constexpr const char* kDisconnect = "Bağlantıyı Kes";
inline constexpr const char* kNoRecordHint = "Yapılan arama sonuçları bu sayfada listelenir...";
inline constexpr const char* kNoPlayHint = "Dinlemek için bir kayıt seçiniz...";
inline constexpr const char* kManual = "Kullanım Kılavuzu";
inline constexpr const char* kWebPage = "Üretici";
inline constexpr const char* kDevice = "Aygıt";
inline constexpr const char* kSerial = "Seri Numarası";
inline constexpr const char* kFirmware = "İç Yazılım Sürümü";
inline constexpr const char* kVersions = "Sürümler";
inline constexpr const char* kClient = "İstemci";
inline constexpr const char* kServer = "Sunucu";
inline constexpr const char* kSkin = "Görünüm";

// Login outcomes and the connection log.
inline constexpr const char* kInvalidPassword = "Geçersiz Şifre.";
inline constexpr const char* kNoNetwork = "Ağ desteği yok.";
// Unlike the other messages here, kConnectFailed ends in a trailing space, so anything appended to
// it follows after a gap.
inline constexpr const char* kConnectFailed = "Bağlantı başarısız. ";
inline constexpr const char* kConnecting = "Bağlanıyor...";
inline constexpr const char* kLoginDone = "Giriş tamamlandı.";
inline constexpr const char* kLoginFailed = "Giriş başarısız.";
inline constexpr const char* kDisconnected = "Bağlantı kesildi.";
inline constexpr const char* kUnknownNotification = "Tanımlanmamış değişiklik bildirim tipi";

// Skins.
inline constexpr const char* kSkinWlm = "WLM (internal)";
// These are the names offered in the skin list. The chosen name is kept in QSettings, so renaming
// one here can leave a stored selection that no longer matches.
inline constexpr const char* kSkinOffice = "Office2007 Blue (internal)";
inline constexpr const char* kSkinVista = "Vista (internal)";

}  // namespace kovan::client::text
