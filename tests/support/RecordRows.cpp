/*
 * Reads every RECORD row of a database file through a separate read-only SQLite connection,
 * ordered by ID.
 */
#include "support/RecordRows.h"

#include <sqlite3.h>

namespace kovan::test {

std::vector<RecordRow> recordRows(const std::string& database) {
    std::vector<RecordRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to 2000 ms on a locked database instead of failing at once.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT ID, TYPE, NUMBER, STARTDATE, SOUNDFNAME, \"DESC\" FROM RECORD ORDER BY ID", -1,
                &st, nullptr) == SQLITE_OK) {
            auto text = [&](int c) {
                const auto* t = sqlite3_column_text(st, c);
                // NULL columns come back as empty strings.
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), text(2), text(3),
                                text(4), text(5)});
        }
        sqlite3_finalize(st);
    }
    // Runs even when opening failed, since sqlite3_open_v2 can still hand back a handle; closing a
    // null handle does nothing.
    sqlite3_close(db);
    return rows;
}

}  // namespace kovan::test
