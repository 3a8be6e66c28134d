// Arbitrary search conditions, as a client sends them, through the record search: translation, then the
// statement the search prepares under its read-only authorizer, on a database with every table present.
//
// The invariant: whatever the search lets through touches only RECORD and CHANNEL, for reading. The
// search's connection reports each statement it starts running; that text is prepared again on a second,
// read-only connection whose authorizer aborts on any other action (a write, another table, the schema,
// a pragma, attach, a transaction). A statement the search runs must also be a read-only statement, and
// the whole translated text (nothing after it dropped).

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/log/LogLevel.h"
#include "common/log/TLogger.h"
#include "common/model/TKytRecord.h"
#include "service/db/TConditionTranslator.h"
#include "service/db/TDatabase.h"
#include "service/db/TKytRecordQuery.h"

namespace {

using namespace kovan;

bool isSearchTable(const char* name) {
    return name && (sqlite3_stricmp(name, "RECORD") == 0 || sqlite3_stricmp(name, "CHANNEL") == 0);
}

// Aborts on every action other than selecting, reading RECORD or CHANNEL of the main database, and
// calling a function.
int checkingAuthorizer(void*, int action, const char* a, const char* b, const char* database, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
            return SQLITE_OK;
        case SQLITE_READ:
            if (isSearchTable(a) && (!database || sqlite3_stricmp(database, "main") == 0)) return SQLITE_OK;
            break;
        default:
            break;
    }
    std::fprintf(stderr, "search statement reaches beyond RECORD/CHANNEL: action %d (%s, %s, %s)\n", action,
                 a ? a : "-", b ? b : "-", database ? database : "-");
    std::abort();
}

struct Harness {
    std::filesystem::path folder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDatabase> database;
    sqlite3* checker = nullptr;  // read-only second connection with the checking authorizer
    std::string lastRun;         // the text of the last statement the search started
    int statementsRun = 0;

    Harness() {
        char pattern[] = "/tmp/kovan-fuzz-condition-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        logger = std::make_unique<TLogger>("", kLogNothing);
        database = std::make_unique<TDatabase>(*logger, folder.string());
        database->ExecuteStatement(
            "INSERT INTO CHANNEL (ID, DEVICE_ID, CH_NUMBER, CAPTION) VALUES (1, '123456', 1, 'Hat'), "
            "(2, '123456', 2, 'Mikrofon')");
        database->ExecuteStatement("INSERT INTO PHONEBOOK (PB_NAME) VALUES ('Ayşe')");
        for (int i = 1; i <= 4; ++i) {
            TKytRecord r;
            r.CH_ID = i % 2 + 1;
            r.TYPE = i % 4;
            r.NUMBER = "0212555000" + std::to_string(i);
            r.STARTDATE = "2024/01/3" + std::to_string(i % 2);
            r.STARTTIME = "10:0" + std::to_string(i) + ":00";
            r.DURATION = "00:00:1" + std::to_string(i);
            r.DESC = i == 2 ? "acil" : "";
            r.SoundFName = ".wav";
            if (!database->AddRecord(r)) std::abort();
        }
        if (sqlite3_open_v2(database->databaseFile().c_str(), &checker, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            std::abort();
        sqlite3_set_authorizer(checker, checkingAuthorizer, nullptr);

        auto lock = database->lockConnection();
        sqlite3_trace_v2(database->connection(), SQLITE_TRACE_STMT, &Harness::onStatement, this);
    }

    ~Harness() {
        {
            auto lock = database->lockConnection();
            sqlite3_trace_v2(database->connection(), 0, nullptr, nullptr);
        }
        sqlite3_close(checker);
        database.reset();
        logger.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // A statement of the search starts running: it got past the search's authorizer.
    static int onStatement(unsigned, void* context, void* statement, void*) {
        auto* self = static_cast<Harness*>(context);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        if (!sqlite3_stmt_readonly(stmt)) {
            std::fprintf(stderr, "search runs a statement that writes: %s\n", sqlite3_sql(stmt));
            std::abort();
        }
        self->lastRun = sqlite3_sql(stmt);
        ++self->statementsRun;
        return 0;
    }

    // Prepares the text on the checking connection: its authorizer aborts on anything beyond reading.
    void check(const std::string& sql) const {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(checker, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
        sqlite3_finalize(stmt);
    }
};

Harness* harness = nullptr;

void closeHarness() {
    delete harness;
    harness = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    std::atexit(closeHarness);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string condition(reinterpret_cast<const char*>(data), size);
    const auto translated = TConditionTranslator::translate(condition);

    TKytRecordQuery query(*harness->database);
    query.setTimeLimit(std::chrono::milliseconds(200));
    harness->statementsRun = 0;
    query.SetCriteria(condition);
    if (!translated.ok() && harness->statementsRun != 0) std::abort();  // a refused condition never runs
    if (harness->statementsRun > 0) {
        harness->check(harness->lastRun);
        // The statement that ran is the whole translated condition: nothing after it was dropped.
        if (!harness->lastRun.ends_with(translated.sql)) {
            std::fprintf(stderr, "search ran only part of its text: %s\n", harness->lastRun.c_str());
            std::abort();
        }
    }
    if (query.isOpen()) (void)query.FirstBlock();
    return 0;
}
