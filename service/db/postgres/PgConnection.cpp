/*
 * A PostgreSQL connection on top of libpq. The constructor refuses a connection text that holds a
 * password, then connects and sets the session's encoding and search path. The other methods run
 * fixed scripts or single statements through PgStatement. Every failing result goes through
 * pgCheck, which clears it and throws SqlError with its SQLSTATE packed into a number, so code
 * here clears results only on success. The advisory lock of lockSchema, and the role and timeout
 * of search, belong to the current transaction and end with it.
 */
#include "service/db/postgres/PgConnection.h"

#include <libpq-fe.h>

#include "service/db/Texts.h"
#include "service/db/postgres/PgStatement.h"

namespace kovan {

namespace {

// The SQLSTATE of a cancelled statement (the statement timeout), packed as pgCheck packs it.
int packedState(const char* state) {
    // Each character is a base-36 digit, 0-9 then A-Z as 10-35, so "57014" gives 5·36^4 + 7·36^3 +
    // 0·36^2 + 1·36 + 4 = 8724712. The text must have five characters.
    int code = 0;
    for (int k = 0; k < 5; ++k)
        code = code * 36 + (state[k] >= '0' && state[k] <= '9' ? state[k] - '0' : state[k] - 'A' + 10);
    return code;
}

// Doubles each embedded double quote, so a"b becomes "a""b", and the name is then taken literally,
// case included.
std::string quoteName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Rows of a search fetched per round trip.
constexpr int kSearchBatch = 20000;

}  // namespace

// Parses the text with libpq rather than scanning it, and gives "?" when it is unreadable. Only
// non-empty host, hostaddr, port, dbname and user are kept, in libpq's option order and joined by
// single spaces, for example "host=db port=5432 dbname=kovan user=rec".
std::string PgConnection::describe(const std::string& connInfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connInfo.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return "?";
    }
    std::string out;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const std::string key = o->keyword;
        if (!o->val || !*o->val) continue;
        if (key == "host" || key == "hostaddr" || key == "port" || key == "dbname" || key == "user")
            out += (out.empty() ? "" : " ") + key + "=" + o->val;
    }
    PQconninfoFree(options);
    return out;
}

PgConnection::PgConnection(const std::string& connInfo, std::string searchRole)
    : m_searchRole(std::move(searchRole)) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connInfo.c_str(), &error);
    if (!options) {
        const std::string message = error ? error : "unreadable connection text";
        PQfreemem(error);
        throw SqlError(message);
    }
    // The password check runs on the parsed text before any connection, so a password written
    // there never reaches the server.
    bool hasPassword = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val && *o->val) hasPassword = true;
    PQconninfoFree(options);
    if (hasPassword) throw SqlError(std::string(dbtext::kPasswordInConnInfo));

    m_connection = PQconnectdb(connInfo.c_str());
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK) {
        std::string message = m_connection ? PQerrorMessage(m_connection) : "out of memory";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        PQfinish(m_connection);
        m_connection = nullptr;
        throw SqlError(message + " (" + describe(connInfo) + ")");
    }
    try {
        // Texts are UTF-8 on both sides; the schema's names and its LIKE come before the catalog's.
        executeScript(
            "SET client_encoding = 'UTF8'; SET search_path = kovan, pg_catalog; "
            "SET client_min_messages = warning");
    } catch (const SqlError&) {
        // A throwing constructor gets no destructor call, so the connection is finished here
        // before the exception leaves.
        PQfinish(m_connection);
        m_connection = nullptr;
        throw;
    }
}

PgConnection::~PgConnection() {
    PQfinish(m_connection);
}

bool PgConnection::alive() {
    return m_connection && PQstatus(m_connection) == CONNECTION_OK;
}

std::unique_ptr<DbStatementImpl> PgConnection::prepare(std::string_view sql) {
    return std::make_unique<PgStatement>(m_connection, sql);
}

void PgConnection::executeScript(const std::string& sql) {
    // A script's result is that of its last statement; a failing one stops it.
    PGresult* result = PQexec(m_connection, sql.c_str());
    // pgCheck clears a failing result itself before it throws, so only a successful result is
    // cleared here.
    pgCheck(m_connection, result);
    PQclear(result);
}

void PgConnection::begin() {
    executeScript("BEGIN");
}

void PgConnection::commit() {
    executeScript("COMMIT");
}

void PgConnection::rollback() noexcept {
    // Sends ROLLBACK only when a transaction is open or failed. Its result is dropped unchecked,
    // so the call can run inside catch blocks without throwing.
    if (m_connection && PQtransactionStatus(m_connection) != PQTRANS_IDLE) PQclear(PQexec(m_connection, "ROLLBACK"));
}

// The advisory lock is transaction-scoped: it is held from this call until the caller's commit or
// rollback, and outside a transaction it would end with its own statement.
void PgConnection::lockSchema() {
    // Two recorders starting at once against a new database: one creates, the other waits and sees it.
    executeScript("SELECT pg_advisory_xact_lock(5368)");
}

bool PgConnection::hasTables() {
    PgStatement q(m_connection, "SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE schemaname = 'kovan'");
    q.step();
    return q.integer(0) > 0;
}

int PgConnection::schemaVersion() {
    // to_regclass yields NULL for a missing table, so existence is checked first instead of
    // letting the SELECT fail. Booleans arrive as the text "t" or "f".
    PgStatement exists(m_connection, "SELECT to_regclass('kovan.schema_version') IS NOT NULL");
    exists.step();
    if (exists.textView(0) != "t") return 0;
    PgStatement q(m_connection, "SELECT COALESCE(MAX(version), 0) FROM kovan.schema_version");
    q.step();
    return static_cast<int>(q.integer(0));
}

void PgConnection::setSchemaVersion(int version) {
    executeScript("CREATE TABLE IF NOT EXISTS kovan.schema_version (version INTEGER NOT NULL)");
    executeScript("DELETE FROM kovan.schema_version");
    executeScript("INSERT INTO kovan.schema_version (version) VALUES (" + std::to_string(version) + ")");
}

std::optional<int64_t> PgConnection::raiseRecordIds(int64_t highest) {
    // The sequence's next value without taking one: last_value, or last_value itself when never used.
    PgStatement current(m_connection,
                        "SELECT GREATEST(CASE WHEN is_called THEN last_value ELSE last_value - 1 END, "
                        "COALESCE((SELECT MAX(id) FROM kovan.record), 0)) FROM kovan.record_id_seq");
    current.step();
    const int64_t last = current.integer(0);
    // The value compared is the larger of two: the sequence's last id handed out (last_value - 1
    // when nextval was never called) and the highest RECORD id. Example: last 100 and highest 150
    // set the sequence so the next id is 151, and 101 is returned; a highest at or below last
    // changes nothing.
    if (last >= highest) return std::nullopt;
    PgStatement set(m_connection, "SELECT setval('kovan.record_id_seq', ?, true)");
    set.bind(1, SqlValue(highest));
    set.step();
    return last + 1;
}

void PgConnection::prepareSearchRole() {
    if (m_searchRole.empty()) return;
    PgStatement exists(m_connection, "SELECT COUNT(*) FROM pg_catalog.pg_roles WHERE rolname = ?");
    exists.bind(1, SqlValue(m_searchRole));
    exists.step();
    const std::string role = quoteName(m_searchRole);
    if (exists.integer(0) == 0) {
        try {
            executeScript("CREATE ROLE " + role + " NOLOGIN");
        } catch (const SqlError&) {
            // Another recorder made it meanwhile, or this login may not create roles: the checks below
            // tell which.
        }
    }
    // Membership is what lets search run SET LOCAL ROLE. If the role still does not exist here,
    // this query fails and its SqlError leaves the method.
    PgStatement member(m_connection, "SELECT pg_has_role(current_user, ?, 'MEMBER')");
    member.bind(1, SqlValue(m_searchRole));
    member.step();
    if (member.textView(0) != "t") executeScript("GRANT " + role + " TO CURRENT_USER");
    PgStatement granted(m_connection,
                        "SELECT has_table_privilege(?, 'kovan.record', 'SELECT') AND "
                        "has_table_privilege(?, 'kovan.channel', 'SELECT') AND "
                        "has_schema_privilege(?, 'kovan', 'USAGE')");
    for (int k = 1; k <= 3; ++k) granted.bind(k, SqlValue(m_searchRole));
    granted.step();
    if (granted.textView(0) != "t")
        executeScript("GRANT USAGE ON SCHEMA kovan TO " + role + "; GRANT SELECT ON kovan.record, kovan.channel TO " +
                      role);
}

void PgConnection::search(const std::string& sql, std::chrono::milliseconds limit,
                          const std::function<void(const DbStatementImpl&)>& row) {
    try {
        executeScript("BEGIN READ ONLY");
        // The role switch and the timeout end with the transaction.
        executeScript("SET LOCAL ROLE " + quoteName(m_searchRole) + "; SET LOCAL statement_timeout = " +
                      std::to_string(std::max<int64_t>(1, limit.count())));
        const std::string declare = "DECLARE kovan_search NO SCROLL CURSOR FOR " + sql;
        // One statement with no parameters, so a second statement in the text is refused by the server.
        PGresult* declared = PQexecParams(m_connection, declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        pgCheck(m_connection, declared);
        PQclear(declared);
        // The server timeout covers each statement. This deadline covers the whole fetch loop but
        // is checked only after a full batch, so a search can overrun it by up to one batch.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string fetch = "FETCH " + std::to_string(kSearchBatch) + " FROM kovan_search";
            PGresult* result = PQexec(m_connection, fetch.c_str());
            pgCheck(m_connection, result);
            const int n = PQntuples(result);
            // Each row is a PgResultRow pointing into this batch's result, so the callback must
            // copy what it keeps before the result is cleared.
            for (int r = 0; r < n; ++r) row(PgResultRow(result, r));
            PQclear(result);
            if (n < kSearchBatch) break;
            if (std::chrono::steady_clock::now() > deadline) throw SqlError(std::string(dbtext::kSearchTimeLimit));
        }
        rollback();
    } catch (const SqlError& e) {
        rollback();
        // This catch also gets the deadline error from the loop. The transaction is always ended
        // first; a server cancel is then reported with the time-limit message, and other errors
        // pass on unchanged.
        if (e.code() == packedState("57014")) throw SqlError(std::string(dbtext::kSearchTimeLimit));
        throw;
    }
}

}  // namespace kovan
