#pragma once
// Files a call record for every recording in the day folders that no record names: after the database was
// lost, replaced or restored from an older copy, the recordings beside it come back into search.
//
// A recording is a day folder's "<number>.wav" ("yyyy/mm/dd/" under the data folder). Its record takes the
// date from the day folder, the duration from the file, and the start time from the file's last change
// less the duration (the recorder writes a file until the call ends). A call-details file left beside it
// ("Kovan_<line>_<date>_<time>_....call", kept while a call is recorded) that started within a few
// seconds of that time gives the line, the type and the number, and the exact start; otherwise the type is
// "unknown" (ctUnknown) and the number empty. The note is "Yeniden dizinlendi". The record takes a new id
// above every recording on disk, and its file the matching name "<id>.wav", as every recording's does
// (TDatabase::AddRecord with a place step). A file that does not read as sound is left alone (logged).
// Running it again adds nothing.
//
// The database calls are TDatabase's own (OpenSelect for the names already filed, RaiseRecordIdsAbove,
// AddRecord). Threads: the caller's; not to be run while the recorder files recordings into the same
// data folder from another process.

#include <string>

#include "common/log/TLogger.h"

namespace kovan {

class TDatabase;

class TReindexer {
public:
    // How far apart a leftover call-details file's start and a recording's own start may be.
    static constexpr int kDetailsMatchSeconds = 5;

    struct Result {
        bool ok = false;  // the records already filed could be read
        int filed = 0;    // records added
        int unreadable = 0;  // files left alone
    };

    TReindexer(TLogger& logger, TDatabase& database, std::string dataFolder);

    Result run();

private:
    TLogger& m_logger;
    TDatabase& m_database;
    const std::string m_dataFolder;
};

}  // namespace kovan
