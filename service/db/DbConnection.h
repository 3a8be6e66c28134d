#pragma once
// One open connection to the database, whichever engine keeps it: the calls TDatabase, the record search
// and the schema migrations make, and nothing engine-specific above them. Statements are written once, in
// the common form (`?` for values, [NAME] or "NAME" for a quoted name); a backend turns them into its own
// dialect. What cannot be written in common (the schema itself, ids, the search's sandbox) sits behind
// the calls here.
//
// Threads: a connection is used under its owner's lock (TDatabase's lock), one call at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/db/SqlError.h"

namespace kovan {

enum class SqlDialect { SQLite, PostgreSQL };

// A value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

// One prepared statement of a backend; SqlStatement is its face.
class DbStatementImpl {
public:
    virtual ~DbStatementImpl() = default;
    virtual int parameterCount() const = 0;
    virtual void bind(int index, const SqlValue& value) = 0;
    virtual bool step() = 0;
    virtual int execute() = 0;
    virtual void reset() = 0;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    virtual std::string_view textView(int column) const = 0;
    virtual int64_t integer(int column) const = 0;
    // True when running the statement cannot change the database.
    virtual bool readOnly() const = 0;
};

class DbConnection {
public:
    virtual ~DbConnection() = default;
    virtual SqlDialect dialect() const = 0;

    // Exactly one statement; a second one after it is refused. Throws SqlError.
    virtual std::unique_ptr<DbStatementImpl> prepare(std::string_view sql) = 0;
    // Statements without values or rows (schema, transaction control); several may follow each other.
    virtual void executeScript(const std::string& sql) = 0;

    // A write transaction. A backend's begin waits for other writers as its engine does.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    // Keeps other connections out of schema changes until the transaction ends.
    virtual void lockSchema() {}
    // Whether the database has any table yet (a new database has none).
    virtual bool hasTables() = 0;
    // The schema version stored in the database (0 before the first), and storing it (in the open
    // transaction).
    virtual int schemaVersion() = 0;
    virtual void setSchemaVersion(int version) = 0;

    // Makes record ids continue above `highest`; returns the id the next record would have had when it
    // had to be raised. In a transaction.
    virtual std::optional<int64_t> raiseRecordIds(int64_t highest) = 0;

    // Runs one search statement the caller cannot vouch for, in a sandbox that lets it read RECORD and
    // CHANNEL only, bounded in time; `row` sees each result row. Throws SqlError (kSearchTimeLimit's text
    // when the limit stopped it).
    virtual void search(const std::string& sql, std::chrono::milliseconds limit,
                        const std::function<void(const DbStatementImpl&)>& row) = 0;

    // False once the connection to a server is lost; TDatabase then opens a new one.
    virtual bool alive() { return true; }
};

}  // namespace kovan
