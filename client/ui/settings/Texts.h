/*
 * Defines, as compile-time string constants, the Turkish captions, labels, hints and messages of
 * the settings page, its four tabs and the password-change dialog. Each name is an inline
 * constexpr pointer to a string literal, so every translation unit that includes the header shares
 * one definition per name without a separate source file. Nothing here is computed or holds state;
 * callers only read the pointers.
 */
#pragma once
// Texts of the settings page and its dialogs, as the system shows them.

namespace kovan::client::settingstext {

// Tab titles of the settings page: general, phone, microphone and e-mail.
inline constexpr const char* kTabGeneral = "Genel";
inline constexpr const char* kTabPhone = "Telefon";
inline constexpr const char* kTabMicrophone = "Mikrofon";
inline constexpr const char* kTabMail = "E-Posta";

// The literals contain non-ASCII Turkish letters, so their byte length can exceed their letter
// count and their bytes follow the compiler's execution character set.
inline constexpr const char* kServerName = "Sunucu İsmi";
inline constexpr const char* kMinRecLen = "En kısa kayıt";
// Unit abbreviation for seconds; kDays below is the unit word for days.
inline constexpr const char* kSeconds = "sn";
inline constexpr const char* kTSFile = "Telesekreter Mesajı";
inline constexpr const char* kWarningFile = "Uyarı Mesajı";
inline constexpr const char* kExtLine = "Dış Hat No";
inline constexpr const char* kSrvNo = "Özel Srv. No";
inline constexpr const char* kPrefix = "Başlayan";
inline constexpr const char* kListenLine = "Otomatik Ararken Dinle";
inline constexpr const char* kNetSupport = "Ağ Desteğine İzin Ver";
inline constexpr const char* kAutoDelete = "Otomatik Sil";
inline constexpr const char* kDays = "Gün";
inline constexpr const char* kSave = "Güncelle";
// Same text as kPassCaption, yet a separate constant, so editing one leaves the other unchanged.
inline constexpr const char* kChangePassword = "Şifre Değiştir";
inline constexpr const char* kDataFolder = "Veri Dizini";
// The hint tells the user that data goes into a "Data" subfolder under a newly entered directory,
// not into that directory itself; the inner quotes are escaped.
inline constexpr const char* kDataFolderHint =
    "Başka bir dizin yazılırsa veriler o dizinin altındaki \"Data\" dizinine taşınır.";
inline constexpr const char* kPlayHint = "Dinle";
inline constexpr const char* kDeleteHint = "Sil";

inline constexpr const char* kNotifyTo = "E-Posta";
inline constexpr const char* kSMTPHost = "Host";
inline constexpr const char* kSMTPPort = "Port";
inline constexpr const char* kSMTPUser = "Kullanıcı İsmi";
inline constexpr const char* kSMTPPassword = "Şifre";
inline constexpr const char* kSMTPAuth = "Kimlik Doğrulaması";
// The leading and trailing spaces are part of the text, as are those around kTest's word; trimming
// them changes what is displayed.
inline constexpr const char* kRulesGroup = " E-Posta İle Yolla ";
// Seven labels, valid indexes 0 to 6; the declared size makes a longer initializer a compile
// error, while a shorter one would leave null pointers at the end.
inline constexpr const char* kRules[7] = {"Görüşme Bilgisi",        "Görüşme Bilgisi ve Ses Dosyası",
                                          "Telesekreter Kayıtları", "Günlük Rapor",
                                          "Haftalık Rapor",         "Sistem Olayları",
                                          "Mikrofon Kayıtları"};
inline constexpr const char* kEmailNumbers = "Numara/İsim";
inline constexpr const char* kTest = "  Test  ";

// Captions for message boxes: error, warning, confirmation and information.
inline constexpr const char* kErrorCaption = "Hata";
inline constexpr const char* kWarningCaption = "Uyarı";
inline constexpr const char* kConfirmCaption = "Onay";
inline constexpr const char* kInfoCaption = "Bilgi";
inline constexpr const char* kFillMail = "E-posta ile ilgili tüm alanları doldurun";
inline constexpr const char* kInvalidMail = "Geçersiz E-posta adresi";
inline constexpr const char* kNoTSFile = "Telesekreter Mesajı için ses kaydı bulunamadı";
inline constexpr const char* kNoWarningFile = "Uyarı Anonsu için ses kaydı bulunamadı";
inline constexpr const char* kDBInUse = "Veritabanı kullanılıyor.";
inline constexpr const char* kCopyDir = "Data dizininin kopyalanmasında bir hata oluştu";
inline constexpr const char* kCreateDir = "Data dizininin oluşturulmasında bir hata oluştu";
inline constexpr const char* kMDBExist = "Belirtilen dizinde ZEL.MDB dosyası var!";
inline constexpr const char* kFailed = "İşlem başarısız.";
inline constexpr const char* kSaved = "Ayarlar kaydedildi.";
inline constexpr const char* kMoving = "Veriler yeni dizine taşınıyor, lütfen bekleyin...";
// %1 marks where the caller inserts the new directory; the string itself performs no substitution.
inline constexpr const char* kMoved = "Veri dizini değiştirildi. Yeni dizin: %1";
inline constexpr const char* kEnterMail = "E-posta adresini girin";
inline constexpr const char* kCheckInternet = "Internet bağlantınızı kontrol ediniz.";
// Ends with a colon and a space so the sending server's name can be appended directly.
inline constexpr const char* kTestMessage = "Kovan Test mesajı. Yollayan sunucu: ";
inline constexpr const char* kTestFailed = "Test başarısız";
inline constexpr const char* kTestOk = "Test başarılı";
inline constexpr const char* kTesting = "Test e-postası yollanıyor...";
inline constexpr const char* kDeleteTSOn = "Dosyayı silmek için Telesekreter kapalı olmalı";
inline constexpr const char* kDeleteWarningOn = "Dosyayı silmek için Uyarı Mesajı kapalı olmalı";
// %1 stands for the name of the file to delete, shown between escaped double quotes.
inline constexpr const char* kConfirmDelete = "\"%1\" 'i silmek istediğinizden emin misiniz?";
inline constexpr const char* kDeleteFailed = "Silme esnasında bir hata oluştu";

// Password change.
inline constexpr const char* kPassCaption = "Şifre Değiştir";
inline constexpr const char* kOldPass = "Eski Şifre";
inline constexpr const char* kNewPass = "Yeni Şifre";
inline constexpr const char* kConfirmPass = "Yeni Şifre Tekrar";
inline constexpr const char* kClue = "İpucu";
inline constexpr const char* kCluePlaceholder = "İpucu girmenizi öneririz";
inline constexpr const char* kOK = "Tamam";
inline constexpr const char* kCancel = "İptal";
inline constexpr const char* kInvalidPassword = "Geçersiz Şifre.";
inline constexpr const char* kPasswordsDiffer = "Yeni şifre ve tekrarı aynı olmalı.";
// Worded as a yes/no question about leaving the password empty, unlike the plain error texts
// around it.
inline constexpr const char* kEmptyPassword = "Şifreyi boş bırakmak istediğinize emin misiniz?";
inline constexpr const char* kPasswordStoreFailed = "Şifre kaydedilirken bir hata oluştu.";
inline constexpr const char* kPasswordChanged = "Şifre değiştirildi.";

}  // namespace kovan::client::settingstext
