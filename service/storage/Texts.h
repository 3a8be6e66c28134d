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
// A recording whose record could not be stored stays under its temporary name for the next start.
inline constexpr const char* kRecordNotStored = "Kayıt veritabanına yazılamadı, ses dosyası saklandı: %s";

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

// ---- TConverter -----------------------------------------------------------------------------------------
inline constexpr const char* kTrimHeaderError = "Error On TrimHeader";
inline constexpr const char* kConvertError = "TS/Uyarı Anonsu için dosya değiştirmede bir hata oluştu";

// ---- Codec opening --------------------------------------------------------------------------------------
// Followed by the format tag of the definition that could not be opened.
inline constexpr const char* kCodecStartFailed = "CODEC başlatılamadı. Format No :";

}  // namespace kovan::storagetext
