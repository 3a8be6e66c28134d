#pragma once
// A prepared SQLite statement with its values bound by position, and the error every database helper of
// this unit throws internally. Operations of TDatabase catch SqlError, roll back and log; nothing here
// logs.
//
// Threads: a statement belongs to the connection it was prepared on and is used under that connection's
// lock (TDatabase's lock).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kovan {

// A value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

class SqlError : public std::runtime_error {
public:
    explicit SqlError(const std::string& text, int code = 0) : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

class SqlStatement {
public:
    // Prepares exactly one statement; text after it other than blanks and comments is refused, so a
    // statement text can never carry a second one. Throws SqlError.
    SqlStatement(sqlite3* db, std::string_view sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Parameters are numbered from 1, as SQLite numbers them. Each returns *this for chaining.
    SqlStatement& bind(int index, int64_t value);
    SqlStatement& bind(int index, std::string_view text);
    SqlStatement& bindNull(int index);
    SqlStatement& bindValue(int index, const SqlValue& value);
    SqlStatement& bindAll(const std::vector<SqlValue>& values);

    // True while a row is available; false when done. Throws SqlError.
    bool step();
    // Runs a statement that returns no rows; returns the number of rows it changed.
    int execute();
    // Makes the statement ready to run again with other values.
    void reset();

    int columnCount() const;
    std::string columnName(int column) const;
    bool isNull(int column) const;
    // NULL reads as an empty text and as 0.
    std::string text(int column) const;
    std::string_view textView(int column) const;  // valid until the next step
    int64_t integer(int column) const;

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    void check(int rc, int index);

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs statements that take no values and return no rows (schema, pragmas, transaction control).
void sqlExecute(sqlite3* db, const char* sql);

// Begins a write transaction on construction; rolls it back on destruction unless committed.
class SqlTransaction {
public:
    explicit SqlTransaction(sqlite3* db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    void commit();

private:
    sqlite3* m_db;
    bool m_open = true;
};

}  // namespace kovan
