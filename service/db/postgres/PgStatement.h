#pragma once
// A statement on a PostgreSQL connection (the PostgreSQL backend's side of SqlStatement). The common
// statement form is turned into PostgreSQL's: `?` becomes $1, $2 …, and a quoted name ([NAME] or
// "NAME") becomes its lower-case quoted form, as unquoted names fold to lower case there. Values travel
// as text and take their types from where they are used. Running it fetches the whole result.
//
// Threads: used under its connection's lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/DbConnection.h"

struct pg_conn;
struct pg_result;

namespace kovan {

class PgStatement final : public DbStatementImpl {
public:
    PgStatement(pg_conn* connection, std::string_view sql);
    ~PgStatement() override;
    PgStatement(const PgStatement&) = delete;
    PgStatement& operator=(const PgStatement&) = delete;

    // The common form in PostgreSQL's dialect; parameters counts the `?`s.
    static std::string toPostgres(std::string_view sql, int* parameters = nullptr);

    int parameterCount() const override { return m_parameterCount; }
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

private:
    void run() const;

    pg_conn* m_connection;
    std::string m_sql;
    int m_parameterCount = 0;
    std::vector<std::optional<std::string>> m_values;
    // A statement runs on its first step, or when its columns are asked for before that.
    mutable pg_result* m_result = nullptr;
    mutable int m_row = -1;
};

// A result row of a search, read the same way as a statement's.
class PgResultRow final : public DbStatementImpl {
public:
    PgResultRow(pg_result* result, int row) : m_result(result), m_row(row) {}
    int parameterCount() const override { return 0; }
    void bind(int, const SqlValue&) override {}
    bool step() override { return false; }
    int execute() override { return 0; }
    void reset() override {}
    int columnCount() const override;
    std::string columnName(int column) const override;
    bool isNull(int column) const override;
    std::string_view textView(int column) const override;
    int64_t integer(int column) const override;
    bool readOnly() const override { return true; }

private:
    pg_result* m_result;
    int m_row;
};

// Throws SqlError with the server's message unless the result is one of the good ones; clears a bad one.
void pgCheck(pg_conn* connection, pg_result* result);

}  // namespace kovan
