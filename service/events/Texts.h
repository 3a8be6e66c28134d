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
