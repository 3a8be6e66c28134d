/*
 * UTF-8 literals that TGetEmailForm converts with fromUtf8. check returns kEnterMail or
 * kInvalidMail, and mailResultText picks one of the last four by outcome code.
 */
#pragma once
// Texts of the e-mail dialog and its outcomes, as the system shows them.

namespace kovan::client::text {

inline constexpr const char* kMailCaption = "E-Posta İle Yolla";
inline constexpr const char* kMailAddresses = "E-Posta Adresleri";
inline constexpr const char* kMailNote = "Not";
inline constexpr const char* kOK = "Tamam";
inline constexpr const char* kCancel = "İptal";
inline constexpr const char* kEnterMail = "\"E-Posta\"yı girin";
inline constexpr const char* kInvalidMail = "Geçersiz E-posta adresi";
// mailResultText returns this for any code other than 0, 1 or 2.
inline constexpr const char* kMailFailed = "Dosya e-posta ile yollanamadı";
inline constexpr const char* kMailSent = "Dosya e-posta ile yollandı";
inline constexpr const char* kMailTooBig = "Dosya çok büyük";
inline constexpr const char* kMailNoInternet = "Internet bağlantınızı kontrol ediniz.";

}  // namespace kovan::client::text
