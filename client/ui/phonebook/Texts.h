/*
 * Holds the fixed texts of the phone-book page and its dialogs as inline constexpr C strings.
 * Every file that includes it shares one definition, with no separate source file. Entries holding
 * %1 or %2 are templates, and the caller fills those placeholders in number order before showing
 * them.
 */
#pragma once
// Texts of the phone-book page and its dialogs, as the system shows them.

namespace kovan::client::pbtext {

// One header per column of the phone-book grid, in display order. A grid with a different column
// count needs a different array size here too.
inline constexpr const char* kColumnHeaders[4] = {"İsim", "Numara(lar)", "Not", "ID"};
inline constexpr const char* kHintQuery = "Filtrele";
inline constexpr const char* kHintReset = "Yenile";
inline constexpr const char* kHintImport = "Al";
inline constexpr const char* kHintExport = "Ver";
inline constexpr const char* kActNew = "Yeni";
inline constexpr const char* kActUpdate = "Düzenle";
inline constexpr const char* kActDelete = "Sil";
inline constexpr const char* kActCallNumber = "Numarayı Ara";
inline constexpr const char* kCaptionNew = "Yeni Kayıt";
inline constexpr const char* kCaptionUpdate = "Kayıt Güncelleme";
inline constexpr const char* kConfirmCaption = "Onay";
// %1 is the record being deleted, and the escaped quotes put it in quotation marks in the shown
// text.
inline constexpr const char* kConfirmDelete = "\"%1\" 'i silmek istediğinizden emin misiniz?";
inline constexpr const char* kConfirmDeleteAll = "Seçili tüm kayıtların silinmesini istiyor musunuz?";
inline constexpr const char* kFileFilterCsv = "Text Dosya (.csv) (*.csv)";
inline constexpr const char* kFileFilterXlsx = "Excel Dosyası (.xlsx) (*.xlsx)";
inline constexpr const char* kSaved = "Rehber kaydedildi. Dosya Yolu:\n%1";
inline constexpr const char* kUpdated = "Rehber güncellendi";
// Takes two numbers in this order: %1 is the count of records added and %2 the count not taken in.
inline constexpr const char* kImportCounts = "%1 kayıt eklendi, %2 kayıt alınmadı.";
inline constexpr const char* kImportFailed = "Dosya alınırken bir hata oluştu";
inline constexpr const char* kErrorCaption = "Hata";
inline constexpr const char* kInfoCaption = "Bilgi";
// %1 is the file being read, shown between the escaped quotes.
inline constexpr const char* kReading = "\"%1\" okunuyor...";
inline constexpr const char* kSending = "Kayıtlar sunucuya gönderiliyor...";
inline constexpr const char* kStoring = "Sunucu kayıtları saklıyor, lütfen bekleyin...";
inline constexpr const char* kWriting = "Rehber yazılıyor...";
inline constexpr const char* kStop = "Durdur";
// Appended after a list of problem lines that was cut short; %1 is how many lines were left out.
inline constexpr const char* kMoreProblems = "... ve %1 satır daha.";

// TFormSelTelNo
inline constexpr const char* kSelTelNoCaption = "Aranacak numarayı seçin";
// Shared button captions for the number-selection dialog grouped above.
inline constexpr const char* kOK = "Tamam";
inline constexpr const char* kCancel = "İptal";

// TAddToPBForm
inline constexpr const char* kAddCaption = "Rehbere Ekle";
inline constexpr const char* kChooseName = "İsim Seç :";
inline constexpr const char* kNumber = "Numara :";
// The leading space in this caption and the next is part of the text and is shown as it stands.
inline constexpr const char* kAdd = " Ekle";
inline constexpr const char* kCancelBtn = " İptal";
inline constexpr const char* kName = "İsim : ";
inline constexpr const char* kEmail = "E-Posta : ";
inline constexpr const char* kAddress = "Adres : ";
inline constexpr const char* kNote = "Not : ";
inline constexpr const char* kNewHint = "Yeni kayıt";
inline constexpr const char* kEmptyName = "\"Rehber Adı\" boş bırakılamaz!";
// %1 is the name already found in the phone book.
inline constexpr const char* kNameRegistered = "\"%1\" kayıtlı";
inline constexpr const char* kChooseFromList = "Rehberdeki adını listeden seçiniz";

}  // namespace kovan::client::pbtext
