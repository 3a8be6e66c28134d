// Record search over 1,000,000 call records: opening a search with its totals, and reading the first, a
// middle and the last block, against the sqlite3 shell running the same COUNT/SUM and reading the first
// block (not printing every id) on the same file in the same run. Prints the ratios; the targets are
// open ≤ 1.5 × shell and a block read < 1 % of the open. Then the same searches over the protocol, from a
// client of the service (kovansvc started on the same database): block reads against the in-process
// ones.
//
// Usage: kovan_bench_db [folder]   (default: bench-db beside the program; the database is made once and
// kept there)

#include <sqlite3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/log/TLogger.h"
#include "common/text/Utils.h"
#include "service/db/TConditionTranslator.h"
#include "service/db/TDatabase.h"
#include "service/db/TKytRecordQuery.h"

namespace {

using namespace kovan;
using Clock = std::chrono::steady_clock;

// databaseReady requires exactly this many rows, so changing the count makes the next run rebuild
// the database.
constexpr int kRecords = 1'000'000;
constexpr int kRepetitions = 5;
// The marker is written in the same transaction as the rows, so a build that stops part way leaves
// no marker and is made again next time.
constexpr const char* kMarker = "BENCH-1";  // SERVER_NAME of a finished benchmark database

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy so the caller's order is kept. For an even count it picks the upper middle value,
// for example index 2 of 4. It needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// SQLITE_DONE and SQLITE_ROW count as success so step results can pass through here. Any other
// code prints the handle's message and ends the program.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Opens read-only after the existence check, so a missing file is reported as not ready instead of
// being created empty.
bool databaseReady(const std::string& file) {
    if (!std::filesystem::exists(file)) return false;
    sqlite3* db = nullptr;
    bool ready = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM RECORD), (SELECT SERVER_NAME FROM SYSPARMS)",
                               -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            // The name is null when SERVER_NAME is NULL. Both the row count and the marker must
            // match.
            ready = sqlite3_column_int(s, 0) == kRecords && name && std::string(name) == kMarker;
        }
        sqlite3_finalize(s);
    }
    // sqlite3_close is called even when the open failed, since a handle may still have been given
    // back.
    sqlite3_close(db);
    return ready;
}

// A year of calls, 2023/02/01 to 2024/01/31, in id order: the mix of a busy office line plus a microphone.
void makeDatabase(TLogger& logger, const std::string& dataFolder) {
    std::error_code ec;
    // The error_code form keeps a missing folder from throwing. The folder is then rebuilt from
    // nothing.
    std::filesystem::remove_all(dataFolder, ec);
    { TDatabase created(logger, dataFolder); }  // the schema and first rows, as the service makes them
    // This path must match the one main computes for databaseReady and TDatabase.
    const std::string file = dataFolder + "/Kovan.db";
    std::printf("making %d records in %s ...\n", kRecords, file.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open");
    // synchronous=OFF and one open transaction make the million inserts a single commit instead of
    // one per row.
    check(
        sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; BEGIN;"
                     "INSERT INTO CHANNEL (ID, DEVICE_ID, CH_NUMBER, CAPTION) VALUES (1, '123456', 1, 'Hat'),"
                     " (2, '123456', 2, 'Mikrofon');",
                     nullptr, nullptr, nullptr),
        db, "begin");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO RECORD (ID, CH_ID, TYPE, NUMBER, STARTDATE, ENDDATE, STARTTIME, ENDTIME, "
              "DURATION, \"DESC\", SOUNDFNAME, FLAG) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
              -1, &insert, nullptr),
          db, "prepare");
    // The fixed seed gives the same numbers, types and flags on every rebuild.
    std::mt19937 rng(1234);
    const char* prefixes[] = {"0212", "0216", "0532", "0544"};
    // perDay is 1000000/365+1 = 2740, so the last record falls on day 999999/2740 = 364.
    const int perDay = kRecords / 365 + 1;
    for (int i = 0; i < kRecords; ++i) {
        const int day = i / perDay;  // 0..364
        std::tm date{};
        date.tm_year = 2023 - 1900;
        date.tm_mon = 1;
        date.tm_mday = 1 + day;
        date.tm_hour = 12;
        // mktime normalises the day past the end of February. For example, day 28 gives tm_mday 29
        // of February, which becomes 1 March, and day 364 becomes 2024/01/31. Noon keeps a
        // daylight-saving change from moving the date.
        std::mktime(&date);
        const std::string dateText = kovan::dateToText(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
        // Spreads a day's records over 0..85999 seconds. For example, slot 1370 gives
        // 1370*86000/2740 = 43000.
        const int second = static_cast<int>(static_cast<int64_t>(i % perDay) * 86000 / perDay);
        const int roll = static_cast<int>(rng() % 100);
        // The roll from 0 to 99 gives 40 % type 0, 30 % type 1, 10 % type 2, 15 % type 3 and 5 %
        // type 4.
        const int type = roll < 40 ? 0 : roll < 70 ? 1 : roll < 80 ? 2 : roll < 95 ? 3 : 4;
        // Type 3 rows have zero duration, and benchSearch counts them with SUM(RECORD.TYPE = 3).
        const int duration = type == 3 ? 0 : static_cast<int>(rng() % 1800);
        std::string number;
        // Type 2 rows get no number and go to channel 2.
        if (type != 2) {
            number = prefixes[rng() % 4];
            for (int d = 0; d < 7; ++d) number += static_cast<char>('0' + rng() % 10);
        }
        const std::string start = kovan::secondsToTimeText(second);
        // The end time is clamped to 86399 so it stays inside the day. For example, 85999 + 1799
        // would reach 87798.
        const std::string end = kovan::secondsToTimeText(std::min(second + duration, 86399));
        const std::string dur = kovan::secondsToTimeText(duration);
        const std::string note = rng() % 20 == 0 ? "acil geri ara" : "";
        const std::string file = std::to_string(i + 1) + ".wav";
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int(insert, 2, type == 2 ? 2 : 1);
        sqlite3_bind_int(insert, 3, type);
        sqlite3_bind_text(insert, 4, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, dateText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, dateText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, start.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 8, end.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 9, dur.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 10, note.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 11, file.c_str(), -1, SQLITE_TRANSIENT);
        // About one record in 33 is flagged.
        sqlite3_bind_int(insert, 12, rng() % 33 == 0 ? 1 : 0);
        check(sqlite3_step(insert), db, "insert");
        // The reset lets the same statement run again. Every parameter is bound anew on each row.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The marker update and the COMMIT run in one exec, so either the rows and the marker are both
    // stored or neither is.
    check(sqlite3_exec(db,
                       ("UPDATE SYSPARMS SET SERVER_NAME = '" + std::string(kMarker) + "'; COMMIT;").c_str(),
                       nullptr, nullptr, nullptr),
          db, "commit");
    // After the commit, the checkpoint folds any write-ahead log into the main file and ANALYZE
    // stores planner statistics, so later timed queries start from the same file state.
    check(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr), db,
          "checkpoint");
    sqlite3_close(db);
    std::printf("made in %.1f s\n", msSince(start) / 1000);
}

// Runs the sqlite3 shell on the file with the statements, its output thrown away; milliseconds, or -1.
double runShell(const std::string& file, const std::string& sql) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null, so writing the result rows is not part of the timed run.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"sqlite3", "-batch", "-readonly", file, sql};
    std::vector<char*> argv;
    // argv points into args, which must outlive the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The timing includes starting the shell process, not only its queries.
    const auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error code instead of setting errno.
    const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(start);
    // A nonzero exit or death by signal gives -1, which benchSearch treats as no reference.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::string shellOutput(const std::string& file, const std::string& sql) {
    // Runs the statements through a shell to capture output. The shell's default '|' separator
    // makes one row read as "count|sum|unanswered".
    std::string command = "sqlite3 -batch -readonly '" + file + "' \"" + sql + "\"";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

struct Search {
    const char* label;
    std::string condition;  // as the client's search page builds it
};

// Compares date and time joined as text. "YYYY/MM/DD" followed by "HH:MM:SS" sorts the same as
// time, for example "2024/01/3100:00:00" up to "2024/01/3123:59:59".
std::string dateRange(const std::string& d1, const std::string& d2) {
    return " AND ((STARTDATE+STARTTIME >= \"" + d1 + "\"+\"00:00:00\" ) AND (STARTDATE+STARTTIME <= \"" + d2 +
           "\"+\"23:59:59\"))";
}

// Each search's in-process medians are passed to overProtocol, which compares the protocol figures
// against them.
struct InProcess {
    double openMs = 0;
    double blockMs = 0;
};

InProcess benchSearch(TDatabase& db, const std::string& file, const Search& search) {
    const auto translated = TConditionTranslator::translate(search.condition);
    const std::string where = "FROM RECORD, CHANNEL WHERE (CHANNEL.ID = RECORD.CH_ID) AND " + translated.sql;
    // ORDER BY is cut off for the totals query, since order does not change them. Without ORDER
    // BY, rfind gives npos and substr keeps the whole text.
    std::string unordered = translated.sql.substr(0, translated.sql.rfind(" ORDER BY"));
    TKytRecordQuery query(db);
    const std::string aggregate =
        "SELECT COUNT(*), SUM(CAST(substr(DURATION, 1, 2) AS INTEGER) * 3600 + CAST(substr(DURATION, 4, 2) "
        "AS "
        "INTEGER) * 60 + CAST(substr(DURATION, 7, 2) AS INTEGER)), SUM(RECORD.TYPE = 3) FROM RECORD, CHANNEL "
        "WHERE "
        "(CHANNEL.ID = RECORD.CH_ID) AND " +
        unordered;
    // The shell does the same work as an open plus the first block: the totals, then one block of
    // ids.
    const std::string shellSql = aggregate + "; SELECT RECORD.ID " + where + " LIMIT " +
                                 std::to_string(query.blockSize()) + ";";

    std::vector<double> ours, shell, first, middle, last;
    for (int rep = 0; rep <= kRepetitions; ++rep) {  // the first round only warms the caches
        auto start = Clock::now();
        // The open's time covers setting the criteria, which includes computing the totals.
        query.SetCriteria(search.condition);
        const double open = msSince(start);
        if (!query.isOpen()) {
            std::printf("  search failed to open: %s\n", search.condition.c_str());
            return {};
        }
        start = Clock::now();
        query.NextBlock(true);
        const double firstMs = msSince(start);
        // With 10 blocks, the untimed loop steps b = 1..4, so the timed read is the sixth block.
        const int blocks = query.recordCount() / query.blockSize();
        for (int b = 1; b < blocks / 2; ++b) query.NextBlock(false);
        start = Clock::now();
        query.NextBlock(false);
        const double middleMs = msSince(start);
        start = Clock::now();
        query.LastBlock();
        const double lastMs = msSince(start);
        // The shell runs inside each repetition so both figures are taken while the machine is in
        // the same state.
        const double shellMs = runShell(file, shellSql);
        if (shellMs < 0) {
            std::printf("  the sqlite3 shell did not run: no reference\n");
            return {};
        }
        // Round 0 is skipped only after the shell has run, so the warm-up covers the shell's reads
        // too.
        if (rep == 0) continue;
        ours.push_back(open);
        shell.push_back(shellMs);
        first.push_back(firstMs);
        middle.push_back(middleMs);
        last.push_back(lastMs);
    }

    // The reference is compared with the totals from the last repetition's open.
    const std::string reference = shellOutput(file, aggregate);
    const std::string mine = std::to_string(query.recordCount()) + "|" +
                             std::to_string(query.totalDuration()) + "|" +
                             std::to_string(query.unansweredCount());
    const double openMs = median(ours);
    const double shellMs = median(shell);
    // The block figure is the slowest of the three medians and is judged against the open.
    const double blockMs = std::max({median(first), median(middle), median(last)});
    std::printf("%s: %d records, totals %s%s\n", search.label, query.recordCount(), mine.c_str(),
                mine == reference ? " (same as the shell)" : (" (SHELL SAYS " + reference + ")").c_str());
    std::printf("  open with totals %8.1f ms   sqlite3 shell %8.1f ms   ratio %.2f (target <= 1.50)\n",
                openMs, shellMs, openMs / shellMs);
    std::printf(
        "  blocks: first %.3f ms, middle %.3f ms, last %.3f ms   largest = %.3f %% of the open (target < 1 "
        "%%)\n",
        median(first), median(middle), median(last), 100.0 * blockMs / openMs);
    // The last-block median is left out of the figure handed to overProtocol.
    return {openMs, std::max(median(first), median(middle))};
}

// The searches over the protocol: open (with the first block) and next blocks, from a client of the
// service on the same database, against the in-process figures of the same run.
void overProtocol(const std::filesystem::path& folder, const std::vector<Search>& searches,
                  const std::vector<InProcess>& inProcess) {
    using kovan::bench::Client;
    using kovan::bench::Process;
    using kovan::bench::waitUntil;
    const kovan::bench::ScratchHome log;  // the service's output
    const int port = kovan::bench::freePort();
    // The INI goes into the folder given as --home, so kovansvc serves this same database on a
    // free port.
    std::ofstream(folder / "Kovan.INI") << "[General]\nLogLevel=0\nListenPort=" << port << "\n";
    Process service({(kovan::bench::buildFolder() / "service" / "kovansvc").string(), "-S", "--home", folder.string()},
                    log.file("svc.out"));
    std::unique_ptr<Client> client;
    waitUntil([&] {
        client = std::make_unique<Client>(port);
        return client->ok();
    });
    if (!client || !client->ok() || !client->login()) {
        std::printf("over the protocol: no connection to the service\n");
        return;
    }
    std::printf("the same searches over the protocol (kovansvc on this database, median of %d runs)\n",
                kRepetitions);
    // Searches and in-process figures are paired by index and stop at the shorter list.
    for (std::size_t i = 0; i < searches.size() && i < inProcess.size(); ++i) {
        std::vector<double> open, next;
        for (int rep = 0; rep <= kRepetitions; ++rep) {
            auto start = Clock::now();
            const auto opened = client->request(cmdQueryOpen, searches[i].condition);
            const double openMs = msSince(start);
            std::vector<double> blocks;
            // Asks for up to five further blocks. An empty reply stops the loop, but the time of
            // that last request is still kept.
            for (int b = 0; b < 5; ++b) {
                start = Clock::now();
                const auto block = client->request(cmdQueryNext);
                blocks.push_back(msSince(start));
                if (!block) break;
            }
            // A missing open reply ends the whole protocol part, not just this search.
            if (!opened) {
                std::printf("  %s: no reply\n", searches[i].label);
                return;
            }
            if (rep == 0) continue;
            open.push_back(openMs);
            // Each round keeps the median of its block times, and the printed figure is the median
            // of those medians.
            next.push_back(median(blocks));
        }
        const double blockMs = median(next);
        std::printf("%s\n  open %.1f ms (in-process %.1f ms: %.2f x); next block %.3f ms (in-process %.3f ms, "
                    "%.2f ms more), %.3f %% of the open (target < 1 %%)\n",
                    searches[i].label, median(open), inProcess[i].openMs, median(open) / inProcess[i].openMs,
                    blockMs, inProcess[i].blockMs, blockMs - inProcess[i].blockMs,
                    100.0 * blockMs / median(open));
    }
    client->close();
    service.stop();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Without an argument, the folder sits beside the program, found through /proc/self/exe.
    const fs::path folder =
        argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path() / "bench-db";
    fs::create_directories(folder);
    const std::string dataFolder = (folder / "Data").string();
    const std::string file = dataFolder + "/Kovan.db";
    TLogger logger((folder / "bench.log").string(), kovan::kLogInformation);
    logger.open(true);
    // The database is built only when the row count or the marker does not match.
    if (!databaseReady(file)) makeDatabase(logger, dataFolder);

    TDatabase db(logger, dataFolder);
    const std::string both = " ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2)) ";
    const std::vector<Search> searches = {
        {"last year, all types (every record)",
         both + dateRange("2023/01/31", "2024/01/31") + " ORDER BY RECORD.ID DESC"},
        {"last month, 0532X, outgoing and incoming",
         " (CHANNEL.CH_NUMBER=1) AND (NUMBER LIKE \"0532%\")  AND ( TYPE = 1 OR TYPE = 0)" +
             dateRange("2023/12/31", "2024/01/31") + " ORDER BY RECORD.ID DESC"},
        {"today, marked only",
         both + dateRange("2024/01/31", "2024/01/31") + " AND ( (FLAG = True)) ORDER BY RECORD.ID DESC"},
    };
    std::printf("record search over %d records, median of %d runs\n", kRecords, kRepetitions);
    std::vector<InProcess> inProcess;
    for (const auto& s : searches) inProcess.push_back(benchSearch(db, file, s));
    // The service is started on this same database while db is still open in this process.
    overProtocol(folder, searches, inProcess);
    return 0;
}
