#include "service/db/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <array>

#include "service/db/TTurkishText.h"
#include "service/db/Texts.h"
#include "service/db/sqlite/SqliteStatement.h"

namespace kovan {

namespace {

constexpr int kBusyTimeoutMs = 10000;

// Longest text or row a search may produce; stops conditions that blow texts up.
constexpr int kSearchLengthLimit = 1 << 20;

bool isSearchableTable(const char* table) {
    return table && (sqlite3_stricmp(table, "RECORD") == 0 || sqlite3_stricmp(table, "CHANNEL") == 0);
}

// Functions a condition may call: reading and comparing only, none that makes large values.
bool isAllowedFunction(const char* name) {
    static constexpr std::array<const char*, 31> names = {
        "like",  "glob",  "lower",    "upper",     "length",   "substr",  "substring", "trim",
        "ltrim", "rtrim", "instr",    "abs",       "coalesce", "ifnull",  "nullif",    "iif",
        "min",   "max",   "count",    "sum",       "total",    "avg",     "round",     "typeof",
        "date",  "time",  "datetime", "julianday", "strftime", "replace", "unicode"};
    if (!name) return false;
    for (const char* n : names)
        if (sqlite3_stricmp(name, n) == 0) return true;
    return false;
}

// Allows a statement to read RECORD and CHANNEL and nothing else: no writes, no other tables, no
// schema, pragma, attach or transaction, no recursive queries.
int searchAuthorizer(void*, int action, const char* a, const char* b, const char* database, const char*) {
    switch (action) {
        case SQLITE_SELECT:
            return SQLITE_OK;
        case SQLITE_READ:
            // A table used without reading a column comes with an empty column and no database name.
            return isSearchableTable(a) && (!database || sqlite3_stricmp(database, "main") == 0)
                       ? SQLITE_OK
                       : SQLITE_DENY;
        case SQLITE_FUNCTION:
            return isAllowedFunction(b) ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
};

int stopAfterDeadline(void* data) {
    auto* d = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < d->at) return 0;
    d->passed = true;
    return 1;
}

// While it lives, statements prepared and run on the connection are a search's: read-only over RECORD
// and CHANNEL, bounded in value size and time.
class SearchSandbox {
public:
    SearchSandbox(sqlite3* db, Deadline& deadline) : m_db(db) {
        sqlite3_set_authorizer(db, searchAuthorizer, nullptr);
        m_oldLength = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kSearchLengthLimit);
        sqlite3_progress_handler(db, 10000, stopAfterDeadline, &deadline);
    }
    ~SearchSandbox() {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, m_oldLength);
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
    }
    SearchSandbox(const SearchSandbox&) = delete;
    SearchSandbox& operator=(const SearchSandbox&) = delete;

private:
    sqlite3* m_db;
    int m_oldLength;
};

}  // namespace

SqliteConnection::SqliteConnection(const std::string& file) {
    sqlite3* db = nullptr;
    // The connection is only ever used under TDatabase's lock, so SQLite's own per-call mutex is not needed.
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw SqlError(message + ": " + file);
    }
    try {
        // A double-quoted text is always a name, never a text value: no statement can turn one into the
        // other by accident.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        if (!TTurkishText::registerWith(db)) throw SqlError(sqlite3_errmsg(db));
        // Reading something is what shows a file that is not a database.
        sqliteExecute(db, "PRAGMA journal_mode=WAL");
        if (sqlite3_db_readonly(db, "main") == 1) throw SqlError(std::string(dbtext::kReadOnlyDatabase) + file);
    } catch (const SqlError&) {
        sqlite3_close(db);
        throw;
    }
    m_db = db;
}

SqliteConnection::~SqliteConnection() {
    if (sqlite3_close(m_db) != SQLITE_OK) {
        // Statements still open: let SQLite free the connection when they go.
        sqlite3_close_v2(m_db);
    }
}

std::unique_ptr<DbStatementImpl> SqliteConnection::prepare(std::string_view sql) {
    return std::make_unique<SqliteStatement>(m_db, sql);
}

void SqliteConnection::executeScript(const std::string& sql) {
    sqliteExecute(m_db, sql.c_str());
}

void SqliteConnection::begin() {
    // IMMEDIATE takes the write lock at once, so a busy database shows up here (after the busy timeout)
    // rather than half-way through the statements.
    sqliteExecute(m_db, "BEGIN IMMEDIATE");
}

void SqliteConnection::commit() {
    sqliteExecute(m_db, "COMMIT");
}

void SqliteConnection::rollback() noexcept {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteConnection::hasTables() {
    SqliteStatement count(m_db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
    count.step();
    return count.integer(0) > 0;
}

int SqliteConnection::schemaVersion() {
    SqliteStatement version(m_db, "PRAGMA user_version");
    version.step();
    return static_cast<int>(version.integer(0));
}

void SqliteConnection::setSchemaVersion(int version) {
    sqliteExecute(m_db, ("PRAGMA user_version = " + std::to_string(version)).c_str());
}

std::optional<int64_t> SqliteConnection::raiseRecordIds(int64_t highest) {
    SqliteStatement current(m_db,
                            "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'RECORD'), 0), "
                            "COALESCE((SELECT MAX(ID) FROM RECORD), 0))");
    current.step();
    const int64_t last = current.integer(0);
    if (last >= highest) return std::nullopt;
    SqliteStatement update(m_db, "UPDATE sqlite_sequence SET seq = ? WHERE name = 'RECORD'");
    update.bind(1, SqlValue(highest));
    if (update.execute() == 0) {
        SqliteStatement insert(m_db, "INSERT INTO sqlite_sequence (name, seq) VALUES ('RECORD', ?)");
        insert.bind(1, SqlValue(highest));
        insert.execute();
    }
    return last + 1;
}

void SqliteConnection::search(const std::string& sql, std::chrono::milliseconds limit,
                              const std::function<void(const DbStatementImpl&)>& row) {
    Deadline deadline{std::chrono::steady_clock::now() + limit};
    try {
        SearchSandbox sandbox(m_db, deadline);
        SqliteStatement q(m_db, sql);
        if (!q.readOnly()) throw SqlError("not authorized");
        while (q.step()) row(q);
    } catch (const SqlError& e) {
        if (deadline.passed) throw SqlError(std::string(dbtext::kSearchTimeLimit));
        throw;
    }
}

void SqliteConnection::checkpoint() {
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace kovan
