/*
 * Wraps one prepared SQLite statement for the backend-neutral statement interface. The constructor
 * prepares exactly one statement and refuses any further text other than blanks and comments. bind
 * and step turn SQLite result codes into SqlError carrying that code, and the column readers read
 * the row the latest step produced. sqliteExecute runs whole scripts with no bound values or rows
 * through sqlite3_exec.
 */
#include "service/db/sqlite/SqliteStatement.h"

#include <sqlite3.h>

#include <limits>

namespace kovan {

namespace {

// With a null db, or a connection whose latest error is about something else, the generic text for
// rc is used.
std::string errorText(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    // After a failed step the connection's message describes it; otherwise take the code's own text.
    if (message && sqlite3_errcode(db) == rc) return message;
    return sqlite3_errstr(rc);
}

// Prepares the leftover text piece by piece: a piece that compiles to a statement, or fails to
// compile, means a second statement, and that statement is finalized without being run. Text that
// is only blanks or comments yields no statement and moves rest past it. For "SELECT 1; -- end"
// the tail " -- end" gives none and rest reaches the end, so the answer is true. A rest that does
// not move ends the loop.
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

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : m_db(db) {
    if (!db) throw SqlError("database is not open", SQLITE_MISUSE);
    // SQLite takes the length as an int, so longer text is refused before the cast.
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw SqlError("statement too long");
    const std::string text(sql);
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        const std::string message = errorText(db, rc);
        // sqlite3_finalize accepts a null handle, so this also covers a failure that prepared
        // nothing.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqlError(message, rc);
    }
    // Text of only blanks or comments prepares with SQLITE_OK but gives no statement.
    if (!m_stmt) throw SqlError("empty statement", SQLITE_MISUSE);
    if (!onlyBlanksAndComments(db, tail)) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqlError("more than one statement", SQLITE_MISUSE);
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::check(int rc, int index) {
    if (rc != SQLITE_OK)
        throw SqlError("cannot bind parameter " + std::to_string(index) + ": " + errorText(m_db, rc), rc);
}

int SqliteStatement::parameterCount() const {
    return sqlite3_bind_parameter_count(m_stmt);
}

// Only the int64 and string alternatives bind values; every other alternative binds NULL.
// SQLITE_TRANSIENT makes SQLite copy the text, so value may go away after the call.
void SqliteStatement::bind(int index, const SqlValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) {
        check(sqlite3_bind_int64(m_stmt, index, *i), index);
    } else if (const auto* t = std::get_if<std::string>(&value)) {
        check(sqlite3_bind_text(m_stmt, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT), index);
    } else {
        check(sqlite3_bind_null(m_stmt, index), index);
    }
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is read before the reset so it describes the failed step; the reset lets the
    // statement run again.
    const std::string message = errorText(m_db, rc);
    sqlite3_reset(m_stmt);
    throw SqlError(message, rc);
}

// Any rows are discarded. raiseRecordIds reads a 0 from its UPDATE as "no RECORD row yet" and
// inserts one.
int SqliteStatement::execute() {
    while (step()) {
    }
    return sqlite3_changes(m_db);
}

void SqliteStatement::reset() {
    sqlite3_reset(m_stmt);
    // Bindings are cleared too, so a reused statement has NULL for every parameter not bound
    // again.
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

std::string SqliteStatement::columnName(int column) const {
    const char* name = sqlite3_column_name(m_stmt, column);
    return name ? name : std::string();
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// The view points into SQLite's buffer for this row and lasts only until the next step or reset; a
// NULL column gives an empty view. The byte count is read after the text call, so it measures the
// text form.
std::string_view SqliteStatement::textView(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data) return {};
    return {data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
}

int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

bool SqliteStatement::readOnly() const {
    return sqlite3_stmt_readonly(m_stmt) != 0;
}

void sqliteExecute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    // sqlite3_exec runs each statement in sql in turn; its error text is SQLite's allocation and
    // is copied before being freed.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqlError(message, rc);
    }
}

}  // namespace kovan
