#pragma once
// Brings a database to the schema this program works with, on either backend. An empty database gets
// version 1 (the tables, the parameters row, the user "admin") and then every later step; a database of
// an older version gets the steps it lacks. Each step runs in its own transaction together with the new
// version number, so a failed step leaves the database at the version before it.
//
// Adding a step: write one function that takes the connection and issues its statements (use
// textType() for a new text column, so it compares as every other text does on that backend), and
// append it to the list in SchemaMigrations.cpp with the next version number.
//
// Threads: called while the connection is opened, under TDatabase's lock.

#include <functional>
#include <string>

#include "service/db/DbConnection.h"

namespace kovan::dbschema {

// The newest version, the one upgrade() leaves.
int latestVersion();

// `initialRows` fills a new database's first rows (inside version 1's transaction). Throws SqlError.
void upgrade(DbConnection& connection, const std::function<void(DbConnection&)>& initialRows);

// The column type of a text column on this backend.
std::string textType(const DbConnection& connection);

// PostgreSQL: the functions and the LIKE operator that fold letters as TTurkishText does.
std::string turkishTextFunctions();

}  // namespace kovan::dbschema
