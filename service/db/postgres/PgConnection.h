#pragma once
// The shared backend: a libpq connection to a PostgreSQL database that several recorders use at once.
// Tables live in the schema "kovan", every text column compares by bytes (COLLATE "C", as SQLite does),
// and the schema's own LIKE operator folds letters as TTurkishText does, so a statement reads and
// matches the same rows as on SQLite. The session's search path puts "kovan" before the system
// catalog, which is what makes that LIKE the one a statement gets.
//
// A search runs in a read-only transaction as the search role (default "kovan_search"), which may read
// RECORD and CHANNEL only, under a statement timeout; its rows are fetched through a cursor in batches.
//
// The password never appears in the connection text of Kovan.INI: libpq reads it from the file named by
// "passfile" there, or by PGPASSFILE, or ~/.pgpass.
//
// Threads: used under TDatabase's lock.

#include <string>

#include "service/db/DbConnection.h"

struct pg_conn;

namespace kovan {

class PgConnection final : public DbConnection {
public:
    // Connects; throws SqlError with libpq's message (which never holds the password). A connection
    // text that carries a password itself is refused.
    PgConnection(const std::string& connInfo, std::string searchRole);
    ~PgConnection() override;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // "host=… port=… dbname=… user=…" of a connection text, for the log: nothing else of it.
    static std::string describe(const std::string& connInfo);

    SqlDialect dialect() const override { return SqlDialect::PostgreSQL; }
    std::unique_ptr<DbStatementImpl> prepare(std::string_view sql) override;
    void executeScript(const std::string& sql) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    void lockSchema() override;
    bool hasTables() override;
    int schemaVersion() override;
    void setSchemaVersion(int version) override;
    std::optional<int64_t> raiseRecordIds(int64_t highest) override;
    void search(const std::string& sql, std::chrono::milliseconds limit,
                const std::function<void(const DbStatementImpl&)>& row) override;
    bool alive() override;

    // Creates the search role when it is missing and this login may, and lets it read RECORD and
    // CHANNEL. Called after the schema is in place.
    void prepareSearchRole();
    const std::string& searchRole() const { return m_searchRole; }

private:
    pg_conn* m_connection = nullptr;
    std::string m_searchRole;
};

}  // namespace kovan
