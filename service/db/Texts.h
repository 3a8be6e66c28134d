/*
 * Fixed log prefixes, failure messages, reply codes and user messages of the database unit, all
 * compile-time string_views with no code around them. A failed TDatabase operation or record
 * search is logged as its prefix joined to a message, which comes either from the driver or from
 * the second group here. The data folder move answers with one of the reply codes and writes the
 * Turkish messages. Every text is used exactly as written, spacing and wording included.
 */
#pragma once
// Texts the database unit writes to the log or answers with. Each operation's failure line is its prefix
// followed by the failure's message.

#include <string_view>

namespace kovan::dbtext {

// ---- TDatabase operations -----------------------------------------------------------------------------
inline constexpr std::string_view kLoadPhoneBookNew = "ERROR in TDatabase.LoadPhoneBookNew - ";
// Each prefix ends in a separator and a space so the message can follow directly. The load
// operations start with ERROR in and the others with HATA, and each is kept exactly as it stands.
inline constexpr std::string_view kAddPBEntry = "HATA TDatabase.AddPBEntry- ";
inline constexpr std::string_view kUpdatePBEntry = "HATA TDatabase.UpdatePBEntry - ";
inline constexpr std::string_view kDeletePBEntry = "HATA TDatabase.DeletePBEntry - ";
inline constexpr std::string_view kAddNumber = "HATA TDatabase.Add Number - ";
inline constexpr std::string_view kGetNumbers = "HATA TDatabase.GetNumbers - ";
inline constexpr std::string_view kLoadUserList = "ERROR in TDatabase.LoadUserList - ";
inline constexpr std::string_view kAddUser = "HATA TDatabase.AddUser - ";
inline constexpr std::string_view kUpdateUser = "HATA TDatabase.UpdateUser - ";
inline constexpr std::string_view kDeleteUser = "HATA TDatabase.DeleteUser - ";
inline constexpr std::string_view kLoadChannelList = "ERROR in TDatabase.LoadChannelList- ";
inline constexpr std::string_view kAddChannel = "HATA TDatabase.AddChannel - ";
inline constexpr std::string_view kUpdateChannel = "HATA TDatabase.UpdateChannel - ";
inline constexpr std::string_view kDeleteChannel = "HATA TDatabase.DeleteChannel- ";
inline constexpr std::string_view kLoadSysParms = "ERROR in TDatabase.LoadSysParms - ";
inline constexpr std::string_view kSaveGParms = "HATA TDatabase.SaveGParms - ";
inline constexpr std::string_view kAddRecord = "HATA TDatabase.AddRecord - ";
inline constexpr std::string_view kRaiseRecordIds = "HATA TDatabase.RaiseRecordIdsAbove - ";
inline constexpr std::string_view kUpdateRecordNote = "HATA TDatabase.UpdateRecordNote - ";
inline constexpr std::string_view kDeleteRecordById = "HATA TDatabase.DeleteRecordById - ";
inline constexpr std::string_view kCloseDB = "HATA FCloseDB - ";
// Opening the database of a new data folder failed; the old one is open again.
inline constexpr std::string_view kReopenConnection = "HATA TDatabase.ReopenConnection - ";

// ---- Messages of failures found by this unit itself -----------------------------------------------------
inline constexpr std::string_view kNotANumber = "not a number: ";
// A whole message with nothing appended, unlike its neighbours, which end in a colon and space so
// that a value can follow.
inline constexpr std::string_view kNoSysParmsRow = "SYSPARMS has no row with ID 0";
inline constexpr std::string_view kReadOnlyDatabase = "the database file is read-only: ";
// Thrown by PgConnection's constructor before it connects, whenever the parsed connection text has
// a non-empty password.
inline constexpr std::string_view kPasswordInConnInfo =
    "[Database] ConnInfo must not hold the password: name a password file (passfile=) or set PGPASSFILE";
inline constexpr std::string_view kUnknownDriver = "[Database] Driver must be sqlite or postgresql: ";

// ---- Record search ------------------------------------------------------------------------------------
inline constexpr std::string_view kGetRecords = "HATA TKytRecordQuery.GetRecords- ";
inline constexpr std::string_view kGetRecordBlock = "HATA TKytRecordQuery.GetRecordBlock - ";
inline constexpr std::string_view kUpdateNote = "HATA TKytRecordQuery.UpdateNote - ";
inline constexpr std::string_view kDivisionByZero = "Division by zero";
// PgConnection::search throws this for two cases: when the server cancels the statement at its
// timeout, and when the client's own deadline passes between fetched batches. Either limit gives
// the same message.
inline constexpr std::string_view kSearchTimeLimit = "the search took too long and was stopped";

// ---- Moving the data folder ---------------------------------------------------------------------------
inline constexpr std::string_view kReplyOk = "\001Ok";
// Each reply code is the byte 1 followed by a short code, with no message text.
inline constexpr std::string_view kReplyCreateDir = "\001ECreateDir";
inline constexpr std::string_view kReplyDBexist = "\001EDBexist";
inline constexpr std::string_view kReplyCopyDir = "\001ECopyDir";
inline constexpr std::string_view kReplyFail = "\001Fl";
inline constexpr std::string_view kReplyDBInUse = "\001EDBInUse";

inline constexpr std::string_view kCreateDirFailed = "Data dizininin oluşturulmasında bir hata oluştu";
inline constexpr std::string_view kDatabaseExists = "Belirtilen dizinde ZEL.MDB dosyası var!";
inline constexpr std::string_view kCopyDirFailed = "Data dizininin kopyalanmasında bir hata oluştu";
// Followed on the next line by the reason.
inline constexpr std::string_view kMoveRefused =
    "%s kullanıcısının Veri dizini değiştirme girişimi başarısız:";
inline constexpr std::string_view kDevicesAttached = "Takılı aygıtlar varken veritabanı değiştirilemez.";
inline constexpr std::string_view kDatabaseInUse = "Veritabanı kullanılıyor.";
// Holds one printf-style %s, as kMoveRefused and kNewFolderName do.
inline constexpr std::string_view kFolderChanged = "Veri dizini %s tarafından değiştirildi.";
inline constexpr std::string_view kNewFolderName = "Yeni dizin adı \"%s\".";

// ---- Files --------------------------------------------------------------------------------------------
inline constexpr std::string_view kDatabaseFileName = "Kovan.db";
// The folder every data folder is called; a move puts the copy under the chosen folder with this name.
inline constexpr std::string_view kDataFolderName = "Data";

}  // namespace kovan::dbtext
