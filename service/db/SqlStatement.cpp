/*
 * Checks inputs and hands the work to the connection's backend. A statement is prepared through
 * the connection and keeps the backend's statement object, and each bind wraps its value in an
 * SqlValue. A transaction begins when constructed and rolls back when destroyed unless commit()
 * has run.
 */
#include "service/db/SqlStatement.h"

#include <limits>

namespace kovan {

SqlStatement::SqlStatement(DbConnection* connection, std::string_view sql) {
    if (!connection) throw SqlError("database is not open");
    // Texts longer than the largest int are refused with SqlError before the backend sees them.
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw SqlError("statement too long");
    m_impl = connection->prepare(sql);
}

SqlStatement& SqlStatement::bind(int index, int64_t value) {
    m_impl->bind(index, SqlValue(value));
    return *this;
}

// The text is copied into a std::string inside the SqlValue, so the view need not outlive the
// call.
SqlStatement& SqlStatement::bind(int index, std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw SqlError("text too long");
    m_impl->bind(index, SqlValue(std::string(text)));
    return *this;
}

SqlStatement& SqlStatement::bindNull(int index) {
    m_impl->bind(index, SqlValue(nullptr));
    return *this;
}

SqlStatement& SqlStatement::bindValue(int index, const SqlValue& value) {
    m_impl->bind(index, value);
    return *this;
}

SqlStatement& SqlStatement::bindAll(const std::vector<SqlValue>& values) {
    // The count must match exactly: for a statement with 3 parameters, 2 or 4 values throw before
    // any value is bound.
    if (static_cast<int>(values.size()) != m_impl->parameterCount())
        throw SqlError("statement takes " + std::to_string(m_impl->parameterCount()) + " values, " +
                       std::to_string(values.size()) + " given");
    for (size_t i = 0; i < values.size(); ++i) bindValue(static_cast<int>(i) + 1, values[i]);
    return *this;
}

void sqlExecute(DbConnection* connection, const std::string& sql) {
    if (!connection) throw SqlError("database is not open");
    connection->executeScript(sql);
}

// Throwing here, before begin(), leaves no object, so no destructor runs a rollback for a
// transaction that never began.
SqlTransaction::SqlTransaction(DbConnection* connection) : m_connection(connection) {
    if (!connection) throw SqlError("database is not open");
    connection->begin();
}

SqlTransaction::~SqlTransaction() {
    if (m_open) m_connection->rollback();
}

void SqlTransaction::commit() {
    // m_open is cleared only after commit() returns, so if commit throws, the destructor still
    // rolls back.
    m_connection->commit();
    m_open = false;
}

}  // namespace kovan
