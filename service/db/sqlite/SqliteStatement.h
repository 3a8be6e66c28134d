#pragma once
// A prepared SQLite statement (the SQLite backend's side of SqlStatement).
//
// Threads: used under its connection's lock.

#include <string_view>

#include "service/db/DbConnection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kovan {

class SqliteStatement final : public DbStatementImpl {
public:
    // Exactly one statement: text after it other than blanks and comments is refused. Throws SqlError.
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement() override;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    int parameterCount() const override;
    void bind(int index, const SqlValue& value) override;
    bool step() override;
    int execute() override;
    void reset() override;
    int columnCount() const override;
    std::string columnName(int column) const override;
    bool isNull(int column) const override;
    std::string_view textView(int column) const override;
    int64_t integer(int column) const override;
    bool readOnly() const override;

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    void check(int rc, int index);

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs statements without values or rows on a SQLite connection. Throws SqlError.
void sqliteExecute(sqlite3* db, const char* sql);

}  // namespace kovan
