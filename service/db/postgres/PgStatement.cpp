/*
 * Runs statements through libpq. The constructor translates the common SQL form, and bind stores
 * each value as text or as an empty slot. The first step, or a column query before it, runs the
 * statement with PQexecParams and keeps the whole result, which is then stepped row by row. Column
 * reads go through a PgResultRow over the kept result and current row, the same type search hands
 * out for cursor rows.
 */
#include "service/db/postgres/PgStatement.h"

#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cstring>

namespace kovan {

namespace {

// Lower-cases byte by byte and doubles embedded quotes, so [RecordId] and "RecordId" both become
// "recordid".
std::string lowerName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out + "\"";
}

// from_chars stops at the first character that does not belong to an integer, so "12.5" already
// reads as 12. The real-number parse is reached only when no integer can be read at all: ".5"
// gives 0, and so does "t".
int64_t parseInteger(const char* text) {
    if (!text) return 0;
    while (*text == ' ') ++text;
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc()) return value;
    // A real number reads as its whole part, as SQLite reads it.
    double real = 0;
    auto r = std::from_chars(text, end, real);
    return r.ec == std::errc() ? static_cast<int64_t>(real) : 0;
}

}  // namespace

// Single-quoted literals, with '' inside them, are copied unchanged, so a ? inside them is no
// parameter, and an unclosed literal or name is copied to the end. Example: SELECT [Name] FROM t
// WHERE id = ? AND note = 'a?' becomes SELECT "name" FROM t WHERE id = $1 AND note = 'a?' with a
// count of 1.
std::string PgStatement::toPostgres(std::string_view sql, int* parameters) {
    std::string out;
    out.reserve(sql.size() + 16);
    int count = 0;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            const size_t start = i++;
            while (i < sql.size()) {
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            i = std::min(i + 1, sql.size());
            out.append(sql.substr(start, i - start));
        } else if (c == '"' || c == '[') {
            const char close = c == '"' ? '"' : ']';
            const size_t end = sql.find(close, i + 1);
            if (end == std::string_view::npos) {
                out.append(sql.substr(i));
                break;
            }
            out += lowerName(sql.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '?') {
            out += "$" + std::to_string(++count);
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    if (parameters) *parameters = count;
    return out;
}

PgStatement::PgStatement(pg_conn* connection, std::string_view sql) : m_connection(connection) {
    if (!connection) throw SqlError("database is not open");
    m_sql = toPostgres(sql, &m_parameterCount);
    // Every slot starts empty, so a parameter never bound is sent as NULL.
    m_values.resize(static_cast<size_t>(m_parameterCount));
}

PgStatement::~PgStatement() {
    PQclear(m_result);
}

void PgStatement::bind(int index, const SqlValue& value) {
    if (index < 1 || index > m_parameterCount)
        throw SqlError("cannot bind parameter " + std::to_string(index) + ": column index out of range");
    auto& slot = m_values[static_cast<size_t>(index - 1)];
    // Integers travel as decimal text and strings as they are; any other kind of value makes the
    // slot NULL.
    if (const auto* i = std::get_if<int64_t>(&value))
        slot = std::to_string(*i);
    else if (const auto* t = std::get_if<std::string>(&value))
        slot = *t;
    else
        slot.reset();
}

void PgStatement::run() const {
    PQclear(m_result);
    m_result = nullptr;
    std::vector<const char*> values;
    values.reserve(m_values.size());
    // An empty slot becomes a null pointer, which libpq sends as SQL NULL.
    for (const auto& v : m_values) values.push_back(v ? v->c_str() : nullptr);
    // Text values never carry a NUL byte into the server: a text stops at its first NUL, as SQLite's
    // text functions treat it.
    PGresult* result = PQexecParams(m_connection, m_sql.c_str(), m_parameterCount, nullptr, values.data(),
                                    nullptr, nullptr, 0);
    pgCheck(m_connection, result);
    m_result = result;
    m_row = -1;
}

bool PgStatement::step() {
    if (!m_result) run();
    // Once the rows are used up, step keeps returning false without running again; only reset
    // drops the result so that the next step reruns.
    if (m_row + 1 >= PQntuples(m_result)) return false;
    ++m_row;
    return true;
}

int PgStatement::execute() {
    // Runs again on every call. PQcmdTuples is empty for commands without a row count, which gives
    // 0.
    run();
    const char* changed = PQcmdTuples(m_result);
    return changed && *changed ? static_cast<int>(parseInteger(changed)) : 0;
}

void PgStatement::reset() {
    PQclear(m_result);
    m_result = nullptr;
    m_row = -1;
    // Bound values are dropped too, so after reset every parameter needs binding again.
    for (auto& v : m_values) v.reset();
}

int PgStatement::columnCount() const {
    if (!m_result) run();
    return PgResultRow(m_result, m_row).columnCount();
}
std::string PgStatement::columnName(int column) const {
    if (!m_result) run();
    return PgResultRow(m_result, m_row).columnName(column);
}
// Before a run the result is null, so every column reads as NULL: empty text and 0.
bool PgStatement::isNull(int column) const {
    return PgResultRow(m_result, m_row).isNull(column);
}
std::string_view PgStatement::textView(int column) const {
    return PgResultRow(m_result, m_row).textView(column);
}
int64_t PgStatement::integer(int column) const {
    return PgResultRow(m_result, m_row).integer(column);
}

bool PgStatement::readOnly() const {
    size_t i = 0;
    while (i < m_sql.size() && (std::isspace(static_cast<unsigned char>(m_sql[i])) || m_sql[i] == '(')) ++i;
    auto startsWith = [&](const char* word) {
        const size_t n = std::strlen(word);
        if (m_sql.size() - i < n) return false;
        for (size_t k = 0; k < n; ++k)
            if (std::toupper(static_cast<unsigned char>(m_sql[i + k])) != word[k]) return false;
        return m_sql.size() - i == n || !std::isalnum(static_cast<unsigned char>(m_sql[i + n]));
    };
    return startsWith("SELECT") || startsWith("VALUES");
}

int PgResultRow::columnCount() const {
    return m_result ? PQnfields(m_result) : 0;
}
std::string PgResultRow::columnName(int column) const {
    const char* name = m_result ? PQfname(m_result, column) : nullptr;
    return name ? name : std::string();
}
bool PgResultRow::isNull(int column) const {
    if (!m_result || m_row < 0 || m_row >= PQntuples(m_result) || column < 0 || column >= PQnfields(m_result))
        return true;
    return PQgetisnull(m_result, m_row, column) != 0;
}
std::string_view PgResultRow::textView(int column) const {
    if (isNull(column)) return {};
    // The view points into the libpq result and lasts only until that result is cleared.
    return {PQgetvalue(m_result, m_row, column), static_cast<size_t>(PQgetlength(m_result, m_row, column))};
}
int64_t PgResultRow::integer(int column) const {
    if (isNull(column)) return 0;
    return parseInteger(PQgetvalue(m_result, m_row, column));
}

void pgCheck(pg_conn* connection, pg_result* result) {
    // A null result is treated as fatal. The result's own message is preferred, and the
    // connection's is used when the result has none.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty()) message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    int code = 0;
    if (state && std::strlen(state) == 5) {
        // SQLSTATE packed into a number: five base-36 characters.
        for (int k = 0; k < 5; ++k) code = code * 36 + (std::isdigit(state[k]) ? state[k] - '0' : state[k] - 'A' + 10);
    }
    // The bad result is cleared here, so callers must not clear it again after the throw.
    PQclear(result);
    throw SqlError(message, code);
}

}  // namespace kovan
