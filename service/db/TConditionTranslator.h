#pragma once
// Turns a search condition written for the Access dialect (as the client's search page and the reports
// build it) into SQLite's: "text" literals become 'text', + between texts becomes ||, & becomes ||,
// True/False become 1/0, SELECT TOP n becomes LIMIT n, #date# becomes 'yyyy/mm/dd', [name] and a column
// called DESC become quoted names, and Len/Mid/UCase/LCase become their SQLite names.
//
// For PostgreSQL the same condition comes out in its dialect: quoted names in lower case (as the tables
// name their columns there), and only the functions a search needs may be called (checked here, as the
// SQLite authorizer checks them there); LIKE … ESCAPE is refused there, as that LIKE has no escape.
//
// The result is still untrusted SQL: it must run in the record search's sandbox (read-only, RECORD and
// CHANNEL only).
// The translator only makes sure that it is one statement's text without comments or parameters: a ";"
// before the end, "?", ":", "@", "$" or an unterminated literal is refused.
//
// Threads: stateless; any thread.

#include <string>
#include <string_view>

#include "service/db/DbConnection.h"

namespace kovan {

class TConditionTranslator {
public:
    struct Result {
        std::string sql;    // the SQLite text, when error is empty
        std::string error;  // why the condition was refused
        bool ok() const { return error.empty(); }
    };

    // Conditions longer than this are refused (a search page builds a few hundred characters).
    static constexpr size_t kMaxLength = 64 * 1024;

    static Result translate(std::string_view condition, SqlDialect dialect = SqlDialect::SQLite);
};

}  // namespace kovan
