#pragma once
// Texts of the events thread and the mailer: log lines, mail subjects, bodies and footers, exactly as the
// service writes them.

namespace kovan::mailtext {

// ---- mailer log lines ----------------------------------------------------------------------------------
inline constexpr const char* kQueueFull = "Posta kuyruğa alınamadı. Kuyruk dolu.";
inline constexpr const char* kNoInternet = "Internet bağlantınızı kontrol ediniz.";
inline constexpr const char* kAttachmentMissing = "Ekli dosya bulunamadı. DosyaYolu :";
inline constexpr const char* kSendFailed = "Posta yollama başarısız.";
inline constexpr const char* kSendMultipleFailed = "Send Mail Multiple ";
inline constexpr const char* kRecordNotFound = "E-Posta İle Yola - Kayıt Bulunamadı :  ";
inline constexpr const char* kRecordMailQueued = " E-Posta İle Yolla tetiklendi. Kayıt Numarası :";
inline constexpr const char* kRecordMailFailed = " :E-Posta İle Yolla tetiklenemedi. Kayıt Numarası :";

// Failure messages of our own (where the mail library or the input gives none).
inline constexpr const char* kBadRecordId = "Invalid record id";
inline constexpr const char* kBadPort = "Invalid SMTP port: ";
inline constexpr const char* kBadHost = "Invalid SMTP host: ";
inline constexpr const char* kNoRecipients = "No recipient address";
inline constexpr const char* kCancelled = "Sending cancelled";
inline constexpr const char* kNoRecordSource = "No record source";
inline constexpr const char* kMailLibraryFailed = "Mail library could not be initialised";

// ---- record mail ---------------------------------------------------------------------------------------
inline constexpr const char* kRecordMailSubject = "Kovan E-Posta ile yollama. Sunucu:";
inline constexpr const char* kSubjectNameSeparator = " - ";
inline constexpr const char* kLineBreak = "<br>";

// ---- record details ------------------------------------------------------------------------------------
inline constexpr const char* kDetailType = "Tipi             : ";
inline constexpr const char* kDetailNumber = "Numara           : ";
inline constexpr const char* kDetailName = "Rehber Adı       : ";
inline constexpr const char* kDetailDate = "Başlangıç Tarihi : ";
inline constexpr const char* kDetailTime = "Başlangıç Zamanı : ";
inline constexpr const char* kDetailDuration = "Süre             : ";
inline constexpr const char* kDetailNote = "Not              : ";
inline constexpr const char* kDetailFile = "Kayıt Dosya İsmi : ";

// Call type names by TYPE 0..4.
inline constexpr const char* kTypeNames[] = {"Gelen", "Giden", "Mikrofon", "Cevapsız Çağrı", "Telesekreter"};

// ---- the HTML document ---------------------------------------------------------------------------------
inline constexpr const char* kHtmlHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-9\"></head><body>";
inline constexpr const char* kHtmlTail = "</body></html>";

// The language marker of this build: "tr" selects the Turkish footers, anything else the English ones.
inline constexpr const char* kLanguageMarker = "tr";
inline constexpr const char* kTurkish = "tr";

// "%s" is the product web page.
inline constexpr const char* kFooterPlainTr =
    "<br><br><br>Bu mesaj <span style='color:#FF6600; font-weight:bold'>Kovan</span> tarafından "
    "yollanmıştır. Ayrıntılı bilgi için lütfen <a href=\"%s\">tıklayın</a>.<br><br>";
inline constexpr const char* kFooterPlainEn =
    "<br><br><br>This message has been sent by <span style='color:#FF6600; font-weight:bold'>Kovan</span>. "
    "Click <a href=\"%s\">here</a> to learn more.<br><br>";
inline constexpr const char* kFooterRecordingTr =
    "<br><br><br>Bu mesaj <span style='color:#FF6600; font-weight:bold'>Kovan</span> tarafından "
    "yollanmıştır. Lütfen ekteki dosyayı dinleyiniz.<br>Ayrıntılı bilgi için lütfen <a "
    "href=\"%s\">tıklayın</a>.<br><br>";
inline constexpr const char* kFooterRecordingEn =
    "<br><br><br>This message has been sent by <span style='color:#FF6600; font-weight:bold'>Kovan</span>. "
    "Please listen to the attached recording.<br>Click <a href=\"%s\">here</a> to learn more.<br><br>";

// Product pages used when Kovan.INI names none.
inline constexpr const char* kDefaultProductUrlTr = "https://kovan.example.com/tr/";
inline constexpr const char* kDefaultProductUrlEn = "https://kovan.example.com/en/";

// The character set every mail is written in.
inline constexpr const char* kMailCharset = "ISO-8859-9";

}  // namespace kovan::mailtext

// ---- events thread --------------------------------------------------------------------------------------
namespace kovan::eventtext {

// Automatic mails: the subject head is followed directly by SERVER_NAME; reports and system events add
// " - < " + name + " >".
inline constexpr const char* kSubjectHead = "Kovan Otomatik Mesaj. Sunucu:";
inline constexpr const char* kSubjectNameOpen = " - < ";
inline constexpr const char* kSubjectNameClose = " >";
inline constexpr const char* kDailyReport = "Günlük Rapor";
inline constexpr const char* kWeeklyReport = "Haftalık Rapor";
inline constexpr const char* kDefaultEventSubject = "Sistem olayı";

// Log lines. "%s", "%d" and "%%" are filled as printf would.
inline constexpr const char* kScheduledFailed = "Scheduled processing caused exception :";
inline constexpr const char* kAfterCallFailed = "AfterCall processing caused exception :";
inline constexpr const char* kConvertNoPath = "Error on Convert Record";
inline constexpr const char* kDeletingBefore = "%s tarihinden önceki kayıtlar siliniyor.";
inline constexpr const char* kDeleted = "%d dosya (%d MB) ve %d dizin silindi.";
inline constexpr const char* kMailQueued = "Kural listeye eklendi.Eklenme zamanı:  ";
inline constexpr const char* kSoundPathNotFound = "SoundPath was not found!!!";
inline constexpr const char* kSoundNameBlank = "SoundName is blank!!!";
// Retention by free space ([General] MinFreePercent).
inline constexpr const char* kFreedNote = "Yer açmak için silindi";
inline constexpr const char* kFreeingSpace =
    "Veri diskindeki boş alan %% %d, en az %% %d olmalı: en eski işaretsiz kayıtlar siliniyor.";
inline constexpr const char* kFreedSpace = "Yer açmak için %d kayıt dosyası (%d MB) silindi; boş alan %% %d.";
inline constexpr const char* kOnlyYoungLeft =
    "Veri diskindeki boş alan %% %d, en az %% %d olmalı; silinebilecek 24 saatten eski işaretsiz kayıt kalmadı.";
inline constexpr const char* kFreeSpaceSubject = "Kovan Disk boşluğu";
// A statement of the deletion failed (the database names its failures "HATA TDatabase.<operation> - ").
inline constexpr const char* kExecuteStatementFailed = "HATA TDatabase.ExecuteStatement - ";

// The disk-space event and its subject.
inline constexpr const char* kLowDiskSpace = "Veri dizinindeki boş alan %d MB(%% %d)";
inline constexpr const char* kLowDiskSpaceSubject = "Kovan Disk boşluğu";

// Report files.
inline constexpr const char* kCannotCreateFile = "Dosya yaratılamıyor";
inline constexpr const char* kReportHeader[] = {
    "KANAL ADI",       "TİPİ", "NUMARA", "REHBER ADI",      "BASLANGIÇ TARİHİ",
    "BASLANGIÇ SAATİ", "SÜRE", "NOT",    "KAYIT DOSYA İSMİ"};
inline constexpr const char* kReportCondition = "(STARTDATE >= \"%s\") AND (STARTDATE <= \"%s\")";
inline constexpr const char* kReportOrder = " ORDER BY RECORD.ID DESC";
inline constexpr const char* kReportExtension = ".csv";

// Our own failure texts.
inline constexpr const char* kNoDatabase = "No database";
inline constexpr const char* kReportReadFailed = "Report records could not be read";

// The system's short date form (Turkish: day.month.year) and the long one of "d mmmm yyyy dddd",
// with the Turkish month and day names.
inline constexpr const char* kMonthNames[] = {"Ocak",   "Şubat",   "Mart",  "Nisan", "Mayıs", "Haziran",
                                              "Temmuz", "Ağustos", "Eylül", "Ekim",  "Kasım", "Aralık"};
inline constexpr const char* kDayNames[] = {"Pazar",    "Pazartesi", "Salı",     "Çarşamba",
                                            "Perşembe", "Cuma",      "Cumartesi"};  // from Sunday

}  // namespace kovan::eventtext
