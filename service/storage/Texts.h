#pragma once
// Texts of the recording storage unit (file handler, converter, codec opening) as they appear in the log
// and in the stored call records. printf-style texts are filled with snprintf.

namespace kovan::storagetext {

// ---- TFileHandler ---------------------------------------------------------------------------------------
inline constexpr const char* kCreateFileError = "Dosya yaratılırken hata oluştu: %s";
inline constexpr const char* kFileDeleted = "%d nolu dosya silindi.";
inline constexpr const char* kGetCodecInfoError = "GetCodecInfo error:";
// The finished recording keeps its temporary name when it cannot take its record's name.
inline constexpr const char* kRenameError = "Kayıt dosyasının adı değiştirilemedi: %s -> %s (%s)";
// A recording whose record could not be stored stays under its temporary name and is tried again.
inline constexpr const char* kRecordNotStored =
    "Kayıt veritabanına yazılamadı, ses dosyası saklandı: %s (yer açılınca yeniden denenecek)";
// The call ended while the disk still refused the audio its stream kept.
inline constexpr const char* kAudioPending =
    "Kaydın son sesi diske yazılamadı, yer açılınca yazılıp kayıt yapılacak: %s";
inline constexpr const char* kPendingFiled = "Bekleyen kayıt dosyalandı: %s -> %d nolu kayıt.";
inline constexpr const char* kPendingGone = "Bekleyen kaydın ses dosyası bulunamadı, kayıt yapılmadı: %s";
// A final name "<id>.wav" already taken by a file no record of this database made.
inline constexpr const char* kNameTaken =
    "Kayıt dosyası adı kullanımda (%s içinde %lld.wav'a kadar); kayıt numaraları ilerletildi.";
// Day folders hold recordings with higher numbers than the database knows (lost, emptied or new database).
inline constexpr const char* kIdsRaised =
    "Veri klasöründe veritabanının bilmediği kayıt dosyaları var (en büyüğü %lld.wav); yeni kayıt "
    "numaraları %lld'den başlıyor (%lld yerine).";
inline constexpr const char* kDetailsNotWritten = "Görüşme bilgileri dosyası yazılamadı: %s (%s)";

// ---- Disk space --------------------------------------------------------------------------------------------
// Filled with the folder, its free MB and the MinDiskSpace setting.
inline constexpr const char* kLowSpaceAtStart =
    "Kayıt başlıyor, veri dizininde yer az: %s klasöründe %llu MB boş (en az %d MB isteniyor).";
// Filled with the reason, the folder and its free MB (or "?").
inline constexpr const char* kWriteRefused =
    "Kayıt dosyasına yazılamıyor (%s): %s klasöründe %s MB boş. Ses, yer açılana dek bellekte bekletiliyor.";
// Filled with the recording's file and the seconds lost.
inline constexpr const char* kAudioLost = "Disk yazmayı reddettiği için kayıttan ses kayboldu: %s (%.1f saniye)";

// Failures handed to kCreateFileError.
inline constexpr const char* kNoDataFolder = "veri klasörü tanımlı değil";
inline constexpr const char* kCannotCreateFolder = "klasör yaratılamadı %s (%s)";
inline constexpr const char* kCannotCreateTempFile = "geçici dosya yaratılamadı %s (%s)";
inline constexpr const char* kCannotWriteHeader = "dosya başlığı yazılamadı %s";

// ---- Recovery of recordings left unfinished by a crash --------------------------------------------------
inline constexpr const char* kRecoveredDesc = "Kurtarılan kayıt";
inline constexpr const char* kRecovered = "Yarım kalan kayıt kurtarıldı: %s -> %d nolu kayıt (%s).";
inline constexpr const char* kRecoveryNotRecording = "Yarım kalan kayıt dosyası okunamadı, dokunulmadı: %s";
inline constexpr const char* kRecoveryEmptyRemoved = "Ses içermeyen yarım kayıt dosyası silindi: %s";
inline constexpr const char* kRecoveryNotStored = "Yarım kalan kayıt veritabanına yazılamadı: %s";

// ---- Records for recordings that no record names (kovansvc --reindex, and a new database's first start) --
inline constexpr const char* kReindexedDesc = "Yeniden dizinlendi";
// Filled with the number of records filed and the data folder.
inline constexpr const char* kReindexed = "Yeniden dizinleme: %d kayıt dosyasına kayıt açıldı (%s).";
inline constexpr const char* kReindexedFile = "Yeniden dizinlendi: %s -> %d nolu kayıt (%s).";
inline constexpr const char* kReindexNotRecording = "Yeniden dizinleme: ses dosyası okunamadı, dokunulmadı: %s";
inline constexpr const char* kReindexNotStored = "Yeniden dizinleme: kayıt veritabanına yazılamadı: %s";
inline constexpr const char* kReindexNoRecords = "Yeniden dizinleme: kayıtlar okunamadı, hiçbir şey yapılmadı.";

// ---- TConverter -----------------------------------------------------------------------------------------
inline constexpr const char* kTrimHeaderError = "Error On TrimHeader";
inline constexpr const char* kConvertError = "TS/Uyarı Anonsu için dosya değiştirmede bir hata oluştu";

// ---- Codec opening --------------------------------------------------------------------------------------
// Followed by the format tag of the definition that could not be opened.
inline constexpr const char* kCodecStartFailed = "CODEC başlatılamadı. Format No :";

// ---- Announcements and playback to the line ---------------------------------------------------------------
inline constexpr const char* kAnnouncementFolder = "RES";
inline constexpr const char* kAnnouncementExtension = ".res";
inline constexpr const char* kAnnouncementCopyExtension = ".wav";
inline constexpr const char* kGetResFileError = "GetRESFile error:";
inline constexpr const char* kAnnouncementDeleted = "TS/Uyarı Anonsu \"%s\" silindi.";
inline constexpr const char* kCopyRecordDone = "True";
// Filled with the id text and the new name; three blanks before "Yeni".
inline constexpr const char* kCopyRecordError = "CopyRecord Hatası Kayıt No : \"%s\"   Yeni İsim : \"%s\"";
inline constexpr const char* kPlayToLineError = "Kaydı hatta dinletmede bir hata oluştu";
inline constexpr const char* kDialError = "Numaralar cihaza gönderilirken bir hata oluştu";
// Why a client's announcement name or record id was refused (inside kCopyRecordError's log line).
inline constexpr const char* kNotPlainName = "not a plain file name";
inline constexpr const char* kBadRecordId = "not a record id";

// ---- Recording playback stream (TPlayerItem) ---------------------------------------------------------------
inline constexpr const char* kPlayerCodecNotOpened = "Çalıcı CODEC'i açılamadı..";
// Filled with the result code and its text; two blanks after "Sonuç:".
inline constexpr const char* kPlayerCodecOpenFailed = "CODEC açılamadı. Sonuç:  (%d) %s";
// The reader could not open the file; followed by the path and the reader's reason.
inline constexpr const char* kPlayerFileNotOpened = "Dosya açılamadı: ";
inline constexpr const char* kPlayerNoRecord = "Kayıt bulunamadı: ";
inline constexpr const char* kPlayerNoAnnouncement = "Anons bulunamadı: ";
// A recording of another recorder whose data folder cannot be reached (followed by the recorder's name).
inline constexpr const char* kOtherRecorderUnreachable = "Kaydı yapan kaydedicinin kayıt dizinine ulaşılamıyor: ";
inline constexpr const char* kPlayerNoFileHandler = "Kayıt dosyaları hazır değil";

}  // namespace kovan::storagetext
