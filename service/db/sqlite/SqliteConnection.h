#pragma once
// The embedded backend: one SQLite file (Kovan.db in the data folder), opened read-write in WAL mode,
// with the Turkish LIKE and collation installed. A search runs under an authorizer that lets it read
// RECORD and CHANNEL only, with a bounded value length and a progress handler that stops it in time.
//
// Threads: used under TDatabase's lock; the handle is opened without SQLite's own mutex.

#include <string>

#include "service/db/DbConnection.h"

struct sqlite3;

namespace kovan {

class SqliteConnection final : public DbConnection {
public:
    // Opens (creating when missing) the file. Throws SqlError with the failure's message.
    explicit SqliteConnection(const std::string& file);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    SqlDialect dialect() const override { return SqlDialect::SQLite; }
    std::unique_ptr<DbStatementImpl> prepare(std::string_view sql) override;
    void executeScript(const std::string& sql) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    bool hasTables() override;
    int schemaVersion() override;
    void setSchemaVersion(int version) override;
    std::optional<int64_t> raiseRecordIds(int64_t highest) override;
    void search(const std::string& sql, std::chrono::milliseconds limit,
                const std::function<void(const DbStatementImpl&)>& row) override;

    // Moves everything committed into the main file, so a copy of the file alone is complete.
    void checkpoint();
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace kovan
