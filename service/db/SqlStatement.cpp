#include "service/db/SqlStatement.h"

#include <sqlite3.h>

#include <limits>

namespace kovan {

namespace {

std::string errorText(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    // After a failed step the connection's message describes it; otherwise take the code's own text.
    if (message && sqlite3_errcode(db) == rc) return message;
    return sqlite3_errstr(rc);
}

bool onlyBlanksAndComments(sqlite3* db, const char* tail) {
    while (tail && *tail) {
        sqlite3_stmt* next = nullptr;
        const char* rest = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, -1, &next, &rest);
        if (next) {
            sqlite3_finalize(next);
            return false;
        }
        if (rc != SQLITE_OK) return false;
        if (rest == tail) break;
        tail = rest;
    }
    return true;
}

}  // namespace

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) : m_db(db) {
    if (!db) throw SqlError("database is not open", SQLITE_MISUSE);
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw SqlError("statement too long");
    const std::string text(sql);
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        const std::string message = errorText(db, rc);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqlError(message, rc);
    }
    if (!m_stmt) throw SqlError("empty statement", SQLITE_MISUSE);
    if (!onlyBlanksAndComments(db, tail)) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqlError("more than one statement", SQLITE_MISUSE);
    }
}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(m_stmt);
}

void SqlStatement::check(int rc, int index) {
    if (rc != SQLITE_OK)
        throw SqlError("cannot bind parameter " + std::to_string(index) + ": " + errorText(m_db, rc), rc);
}

SqlStatement& SqlStatement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(m_stmt, index, value), index);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw SqlError("text too long");
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
          index);
    return *this;
}

SqlStatement& SqlStatement::bindNull(int index) {
    check(sqlite3_bind_null(m_stmt, index), index);
    return *this;
}

SqlStatement& SqlStatement::bindValue(int index, const SqlValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return bind(index, *i);
    if (const auto* t = std::get_if<std::string>(&value)) return bind(index, std::string_view(*t));
    return bindNull(index);
}

SqlStatement& SqlStatement::bindAll(const std::vector<SqlValue>& values) {
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(m_stmt))
        throw SqlError("statement takes " + std::to_string(sqlite3_bind_parameter_count(m_stmt)) +
                       " values, " + std::to_string(values.size()) + " given");
    for (size_t i = 0; i < values.size(); ++i) bindValue(static_cast<int>(i) + 1, values[i]);
    return *this;
}

bool SqlStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string message = errorText(m_db, rc);
    sqlite3_reset(m_stmt);
    throw SqlError(message, rc);
}

int SqlStatement::execute() {
    while (step()) {
    }
    return sqlite3_changes(m_db);
}

void SqlStatement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int SqlStatement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

std::string SqlStatement::columnName(int column) const {
    const char* name = sqlite3_column_name(m_stmt, column);
    return name ? name : std::string();
}

bool SqlStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::string_view SqlStatement::textView(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data) return {};
    return {data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
}

std::string SqlStatement::text(int column) const {
    return std::string(textView(column));
}

int64_t SqlStatement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

void sqlExecute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqlError(message, rc);
    }
}

SqlTransaction::SqlTransaction(sqlite3* db) : m_db(db) {
    // IMMEDIATE takes the write lock at once, so a busy database shows up here (after the busy timeout)
    // rather than half-way through the statements.
    sqlExecute(db, "BEGIN IMMEDIATE");
}

SqlTransaction::~SqlTransaction() {
    if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqlTransaction::commit() {
    sqlExecute(m_db, "COMMIT");
    m_open = false;
}

}  // namespace kovan
