#pragma once
// The service's only gateway to its stored data: phone book, users, line settings, the system parameters
// row and the call records. By default they live in one SQLite file "Kovan.db" in the data folder; with
// [Database] Driver=postgresql they live in a PostgreSQL database that several recorders share. A new
// database gets its tables, the parameters row and the user "admin" with an empty password; an older one
// is brought up to date (SchemaMigrations).
//
// Every operation takes the one connection lock, binds its values to prepared statements, runs writes
// (and the loads that must see one state) in a transaction, and on failure rolls back, logs its prefix
// and the failure's message at the error level and returns its failure result. The record search
// (TKytRecordQuery) works on the same connection under the same lock.
//
// Threads: called from the main thread, channel threads (through the file handler), connection threads,
// the events thread and the mail thread; all of it is serialised by m_lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/TLogger.h"
#include "common/model/TAbstractList.h"
#include "common/model/TChannelProperties.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/model/TUser.h"
#include "common/security/ScramblerKeys.h"
#include "service/db/EDatabaseError.h"
#include "service/db/DbConnection.h"
#include "service/db/SqlStatement.h"

struct sqlite3;

namespace kovan {

class DbConnection;

// Where the database lives ([Database] in Kovan.INI) and who this recorder is ([General] RecorderName).
struct DatabaseSettings {
    static constexpr const char* kSqlite = "sqlite";
    static constexpr const char* kPostgres = "postgresql";
    std::string driver = kSqlite;
    std::string connInfo;                   // libpq connection text, without the password
    std::string searchRole = "kovan_search";  // the role searches run as on PostgreSQL
    std::string recorderName;               // names this recorder's records and lines
};

class TDatabase : public TListStore {
public:
    // Rows of a general SELECT, read whole; NULL reads as an empty text.
    struct SelectResult {
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;
        // -1 when there is no column of that name (letter case ignored).
        int columnIndex(std::string_view name) const;
        // Empty when the row or the column does not exist.
        std::string value(size_t row, std::string_view column) const;
    };

    // What a data-folder move needs from the rest of the service. Both functions are called with the
    // database lock held: they must not wait for a thread that may be calling the database.
    struct DataFolderMove {
        std::string userName;                        // the requesting user, for the log lines
        std::function<void()> closeRequesterSearch;  // frees the requesting connection's open search
        std::function<bool()> devicesAttached;       // true while any recording device is attached
    };

    // Opens (creating when missing) dataFolder/Kovan.db. Throws EDatabaseError with the failure's message
    // when it cannot be opened: not a database, unreadable, read-only, folder not creatable.
    TDatabase(TLogger& logger, std::string dataFolder, ScramblerKeys keys = {}, DatabaseSettings settings = {});
    ~TDatabase() override;
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    // ---- Phone book (no-result operations return whether they succeeded) ----
    // Entries ordered by name, then id, each with its numbers in the order they were stored.
    bool LoadPhoneBookNew(TPhoneBook& book);
    // Gives the entry its new ID.
    bool AddPBEntry(TPBEntry& entry);
    bool UpdatePBEntry(const TPBEntry& entry);
    // Deletes every entry with the entry's name, and their numbers.
    bool DeletePBEntry(const TPBEntry& entry);
    // idText is a client's decimal text; a non-number fails. Nothing is added for an unknown entry.
    bool AddNumber(std::string_view idText, const std::string& number);
    // The numbers of the entries whose name matches, each followed by ",". A blank followed by "1" in the
    // pattern asks for names beginning with the pattern, by "2" ending with it; otherwise containing it.
    std::string GetNumbers(const std::string& pattern);

    // ---- Users ----
    bool LoadUserList(TAbstractList& list);
    bool AddUser(TUser& user);
    bool UpdateUser(const TUser& user);
    bool DeleteUser(const TUser& user);

    // ---- Lines ----
    bool LoadChannelList(TAbstractList& list);
    bool AddChannel(TChannelProperties& props);
    // DEVICE_ID and CH_NUMBER never change.
    bool UpdateChannel(const TChannelProperties& props);
    bool DeleteChannel(const TChannelProperties& props);

    // ---- System parameters (the data folder is not stored) ----
    bool LoadSysParms(TGeneralParms& parms);
    bool SaveGParms(const TGeneralParms& parms);

    // ---- Call records ----
    // kLatestMicrophoneRecord stands for the microphone record with the highest ID. Null when there is
    // no such record; throws EDatabaseError on a database failure.
    std::unique_ptr<TKytRecord> GetRecord(int32_t id);
    // Puts a recording's sound file in place under the record's final SOUNDFNAME; called inside the
    // record's transaction, before it commits. False refuses the record.
    using PlaceFile = std::function<bool(int32_t id, const std::string& soundFName)>;
    // Takes a placed file back when the transaction fails after the file was placed.
    using UnplaceFile = std::function<void(int32_t id, const std::string& soundFName)>;

    // Gives the record its ID and puts the ID in front of its SOUNDFNAME ("" + ".wav" → "17.wav"), in one
    // transaction: no reader ever sees the row before it has its final file name. With `place`, the row
    // commits only when place() put the file there (and `unplace` takes it back when the commit fails), so
    // a record never names a file it did not make. On failure the record keeps ID 0 and its file name,
    // and no row is left behind.
    bool AddRecord(TKytRecord& record, const PlaceFile& place = {}, const UnplaceFile& unplace = {});
    // Makes sure new records get ids above `highest` (a recording "<highest>.wav" exists on disk).
    // Returns the id the next record would have had when it had to be raised, nothing when it was already
    // above or on failure (logged).
    std::optional<int64_t> RaiseRecordIdsAbove(int64_t highest);
    // Writes DESC and FLAG.
    bool UpdateRecordNote(const TKytRecord& record);
    // idText is a client's decimal text; a non-number fails.
    bool DeleteRecordById(std::string_view idText);

    // ---- General statements for the service's own housekeeping (SQLite dialect, values bound) ----
    // One SELECT, read whole under the lock; nothing (and no log line) on failure.
    std::optional<SelectResult> OpenSelect(const std::string& sql, const std::vector<SqlValue>& values = {});
    // One statement; returns the rows it changed. Throws EDatabaseError on failure.
    int ExecuteStatement(const std::string& sql, const std::vector<SqlValue>& values = {});

    // ---- Connection ----
    // Opens the database of the current data folder when no connection is open. Throws EDatabaseError.
    void OpenConnection();
    void FCloseDB();
    // False, changing nothing, while an open search holds a data set; otherwise closes and opens the
    // database of the current data folder again. Throws EDatabaseError when that open fails.
    bool ReopenConnection();
    // Command 63: moves the data folder to requested.dataFolder + "/Data" (or only saves the parameters
    // when that is the current folder) and returns the reply code ("\001Ok", "\001ECreateDir",
    // "\001EDBexist", "\001ECopyDir", "\001Fl", "\001EDBInUse"). On success and on the refusals after
    // the copy, parms takes over requested's other fields and is saved; parms.dataFolder is then the
    // folder in use. A failed move never changes the current data folder's contents.
    std::string MoveDataFolder(TGeneralParms& parms, const TGeneralParms& requested,
                               const DataFolderMove& move);

    std::string dataFolder() const;
    std::string databaseFile() const;

    // ---- TListStore: channel properties (kind 1) and users (kind 3) ----
    bool loadList(TAbstractList& list) override;
    bool insertItem(TAbstractList& list, TAbstractItem& item) override;
    bool updateItem(TAbstractList& list, const TAbstractItem& item) override;
    bool deleteItem(TAbstractList& list, const TAbstractItem& item) override;

    // ---- For the record search ----
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lockConnection() const {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }
    // Only while lockConnection() is held; null when no connection is open.
    DbConnection* backend() const { return m_db.get(); }
    // The SQLite handle of the SQLite backend (null on the other), for tools that watch its statements.
    sqlite3* connection() const;
    SqlDialect dialect() const { return m_settings.driver == DatabaseSettings::kPostgres ? SqlDialect::PostgreSQL : SqlDialect::SQLite; }
    const std::string& recorderName() const { return m_settings.recorderName; }
    // An open search holds a data set on the connection: a reopen is refused while any is held.
    void openDataSet() { ++m_openDataSets; }
    void closeDataSet() { --m_openDataSets; }
    int openDataSets() const { return m_openDataSets.load(); }
    TLogger& logger() const { return m_logger; }
    // Fills a record from a statement that selected dbschema::kRecordColumns.
    static void readRecord(const SqlStatement& row, TKytRecord& record);

private:
    // Runs body under the lock; a failure is logged as prefix + message and gives false.
    template <class Body>
    bool guarded(std::string_view prefix, Body&& body);
    void logFailure(std::string_view prefix, const std::string& message) const;
    // NULL when this recorder has no name (a lone recorder), else the name.
    void bindRecorder(SqlStatement& statement, int index) const;
    void createSchema(DbConnection& connection);
    DbConnection* db() const { return m_db.get(); }
    void insertNumbers(int64_t entryId, const std::vector<std::string>& numbers);
    std::string copyDataFolder(const std::string& target);

    TLogger& m_logger;
    const ScramblerKeys m_keys;
    const DatabaseSettings m_settings;

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<DbConnection> m_db;  // guarded by m_lock
    std::string m_dataFolder;  // guarded by m_lock
    std::atomic<int> m_openDataSets{0};
};

}  // namespace kovan
