#pragma once
// Texts of the phone-book files (text file and workbook): headers and every message a reader or writer
// gives. Messages name the file, and the line or row, so that a user can find the place to mend.

namespace kovan::client::iotext {

// Header line of the text file and header row of the workbook.
inline constexpr const char* kCsvHeader = "İSİM;E-POSTA;ADRES;NUMARA(LAR);NOT";
inline constexpr const char* kSheetHeaders[5] = {"İsim", "E-Posta", "Adres", "Numara(lar)", "Not"};
inline constexpr const char* kSheetName = "Rehber";

// Whole-file failures: %1 the file's name.
inline constexpr const char* kCannotCreate = "Dosya oluşturulamadı : %1";
inline constexpr const char* kCannotOpen = "Dosya açılamadı : %1 (%2)";
inline constexpr const char* kFileEmpty = "%1: dosya boş.";
inline constexpr const char* kFileTooLarge = "%1: dosya okunamayacak kadar büyük (en çok %2 MB).";
inline constexpr const char* kNoSeparator =
    "%1: alanlar \";\" ile ayrılmamış; bu dosya bir rehber dosyası değil (beklenen başlık: %2).";
inline constexpr const char* kNotWorkbook = "%1: Excel çalışma kitabı (.xlsx) değil ya da dosya bozuk (%2).";
inline constexpr const char* kNoSheet = "%1: çalışma kitabında çalışma sayfası yok.";
inline constexpr const char* kBadPart = "%1: çalışma kitabının \"%2\" bölümü okunamadı (%3).";
inline constexpr const char* kPartTooLarge = "%1: çalışma kitabının \"%2\" bölümü çok büyük.";
inline constexpr const char* kCancelled = "%1: okuma durduruldu.";
inline constexpr const char* kWorkbookWriteFailed = "%1: çalışma kitabı yazılamadı (%2).";

// One refused line or row: %1 the file's name, %2 the line/row number, %3 the reason.
inline constexpr const char* kAtLine = "%1, satır %2: %3";
inline constexpr const char* kWrongFieldCount =
    "%1 alan var; her kayıt 5 alandan oluşur (İsim;E-Posta;Adres;Numara(lar);Not).";
inline constexpr const char* kEmptyName = "isim boş.";
inline constexpr const char* kNumberHasLetters = "\"%1\" numarasında harf var.";
inline constexpr const char* kFieldTooLong = "\"%1\" alanı çok uzun (en çok %2 bayt).";
inline constexpr const char* kBadEmail = "\"%1\": Geçersiz E-posta adresi.";
inline constexpr const char* kNameInUse = "\"%1\" İsim kullanılıyor.";
inline constexpr const char* kNumberInUse = "\"%1\" Telefon numarası kayıtlı.";

// Field names used in the messages above.
inline constexpr const char* kFieldNames[5] = {"İsim", "E-Posta", "Adres", "Numara(lar)", "Not"};

}  // namespace kovan::client::iotext
