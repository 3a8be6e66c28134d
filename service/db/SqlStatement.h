#pragma once
// A prepared statement with its values bound by position, on whichever backend the connection has, and
// the write transaction around statements. Nothing here logs: TDatabase's operations catch SqlError, roll
// back and log.
//
// Threads: a statement belongs to the connection it was prepared on and is used under that connection's
// lock (TDatabase's lock).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/DbConnection.h"
#include "service/db/SqlError.h"

namespace kovan {

class SqlStatement {
public:
    // Prepares exactly one statement; text after it other than blanks and comments is refused, so a
    // statement text can never carry a second one. Throws SqlError.
    SqlStatement(DbConnection* connection, std::string_view sql);
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Parameters are numbered from 1. Each returns *this for chaining.
    SqlStatement& bind(int index, int64_t value);
    SqlStatement& bind(int index, std::string_view text);
    SqlStatement& bindNull(int index);
    SqlStatement& bindValue(int index, const SqlValue& value);
    SqlStatement& bindAll(const std::vector<SqlValue>& values);

    // True while a row is available; false when done. Throws SqlError.
    bool step() { return m_impl->step(); }
    // Runs a statement that returns no rows; returns the number of rows it changed.
    int execute() { return m_impl->execute(); }
    // Makes the statement ready to run again with other values.
    void reset() { m_impl->reset(); }

    int columnCount() const { return m_impl->columnCount(); }
    std::string columnName(int column) const { return m_impl->columnName(column); }
    bool isNull(int column) const { return m_impl->isNull(column); }
    // NULL reads as an empty text and as 0.
    std::string text(int column) const { return std::string(m_impl->textView(column)); }
    std::string_view textView(int column) const { return m_impl->textView(column); }  // until the next step
    int64_t integer(int column) const { return m_impl->integer(column); }
    bool readOnly() const { return m_impl->readOnly(); }

    const DbStatementImpl& impl() const { return *m_impl; }

private:
    std::unique_ptr<DbStatementImpl> m_impl;
};

// Runs statements that take no values and return no rows (schema, transaction control).
void sqlExecute(DbConnection* connection, const std::string& sql);

// Begins a write transaction on construction; rolls it back on destruction unless committed.
class SqlTransaction {
public:
    explicit SqlTransaction(DbConnection* connection);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    void commit();

private:
    DbConnection* m_connection;
    bool m_open = true;
};

}  // namespace kovan
