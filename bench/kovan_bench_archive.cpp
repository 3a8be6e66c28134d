// The shared archive at scale: the same call records (10,000,000 by default) in SQLite and in PostgreSQL,
// and on each the client's searches opened with their totals and read in blocks, against the engine's own
// shell (sqlite3, psql) running the best form of the same query (the date range on STARTDATE, the mark,
// the count, the duration sum and the first block) in the same run. Targets: open ≤ 1.0 × the shell,
// block reads < 1 ms. Then filing calls from 2 recorders × 16 lines at once on each backend, against the
// shell filing the same number of rows one statement each.
//
// PostgreSQL: a private server started for the run (as the tests start it), or the database named by
// KOVAN_BENCH_PG (a connection text) when set.
//
// Usage: kovan_bench_archive [--records N] [folder]   (default folder: bench-archive beside the program;
// the databases are made once per record count and kept there)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log/TLogger.h"
#include "service/db/DbConnection.h"
#include "service/db/TConditionTranslator.h"
#include "service/db/TDatabase.h"
#include "service/db/TKytRecordQuery.h"
#include "tests/support/PgTestServer.h"

namespace {

using namespace kovan;
using Clock = std::chrono::steady_clock;
constexpr int kRepetitions = 3;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command with its output thrown away; milliseconds, or -1 when it failed.
double timed(const std::string& command) {
    const auto start = Clock::now();
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc == 0 ? msSince(start) : -1;
}

// A year of calls from 2023/02/01 on, in id order, as one statement of the backend's own dialect; every
// 33rd marked, every 10th a microphone recording, two recorders taking turns.
std::string fillStatement(SqlDialect dialect, long long n) {
    const long long perDay = n / 365 + 1;
    const std::string N = std::to_string(n), P = std::to_string(perDay);
    if (dialect == SqlDialect::PostgreSQL)
        return "INSERT INTO record (id, ch_id, type, number, startdate, enddate, starttime, endtime, duration, "
               "\"desc\", soundfname, flag, recorder) SELECT i, CASE WHEN i % 10 = 7 THEN 2 ELSE 1 END, "
               "(i * 7) % 5, '0532' || lpad(((i * 7919) % 10000000)::text, 7, '0'), "
               "to_char(date '2023-02-01' + (i / " + P + ")::int, 'YYYY/MM/DD'), "
               "to_char(date '2023-02-01' + (i / " + P + ")::int, 'YYYY/MM/DD'), "
               "to_char(make_interval(secs => (i % " + P + ") * 86000 / " + P + "), 'HH24:MI:SS'), "
               "to_char(make_interval(secs => (i % " + P + ") * 86000 / " + P + "), 'HH24:MI:SS'), "
               "to_char(make_interval(secs => (i * 13) % 1800), 'HH24:MI:SS'), '', i || '.wav', "
               "CASE WHEN i % 33 = 0 THEN 1 ELSE 0 END, CASE WHEN i % 2 = 0 THEN 'a' ELSE 'b' END "
               "FROM generate_series(1, " + N + ") AS i; "
               "SELECT setval('kovan.record_id_seq', " + N + "); ANALYZE record";
    return "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + N + ") "
           "INSERT INTO RECORD (ID, CH_ID, TYPE, NUMBER, STARTDATE, ENDDATE, STARTTIME, ENDTIME, DURATION, "
           "\"DESC\", SOUNDFNAME, FLAG, RECORDER) SELECT i, CASE WHEN i % 10 = 7 THEN 2 ELSE 1 END, (i * 7) % 5, "
           "'0532' || printf('%07d', (i * 7919) % 10000000), "
           "replace(date('2023-02-01', '+' || (i / " + P + ") || ' days'), '-', '/'), "
           "replace(date('2023-02-01', '+' || (i / " + P + ") || ' days'), '-', '/'), "
           "time((i % " + P + ") * 86000 / " + P + ", 'unixepoch'), time((i % " + P + ") * 86000 / " + P +
           ", 'unixepoch'), time((i * 13) % 1800, 'unixepoch'), '', i || '.wav', "
           "CASE WHEN i % 33 = 0 THEN 1 ELSE 0 END, CASE WHEN i % 2 = 0 THEN 'a' ELSE 'b' END FROM s; ANALYZE";
}

struct Search {
    const char* label;
    std::string d1, d2;
    bool markedOnly;
    std::string condition() const {
        return " ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2))  AND ((STARTDATE+STARTTIME >= \"" + d1 +
               "\"+\"00:00:00\" ) AND (STARTDATE+STARTTIME <= \"" + d2 + "\"+\"23:59:59\"))" +
               (markedOnly ? " AND ( (FLAG = True))" : "") + " ORDER BY RECORD.ID DESC";
    }
    // The best form a person would write at the shell: the range on the indexed STARTDATE.
    std::string shellSql(int block) const {
        const std::string where = "FROM RECORD, CHANNEL WHERE CHANNEL.ID = RECORD.CH_ID AND CHANNEL.CH_NUMBER IN "
                                  "(1, 2) AND STARTDATE >= '" + d1 + "' AND STARTDATE <= '" + d2 + "'" +
                                  (markedOnly ? " AND FLAG = 1" : "");
        return "SELECT COUNT(*), SUM(RECORD.TYPE = 3) " + where + "; SELECT RECORD.ID " + where +
               " ORDER BY RECORD.ID DESC LIMIT " + std::to_string(block) + ";";
    }
};

void benchSearches(TDatabase& db, const std::string& shell, SqlDialect dialect) {
    const std::vector<Search> searches = {{"today, marked only", "2024/01/31", "2024/01/31", true},
                                          {"last week", "2024/01/25", "2024/01/31", false},
                                          {"last month, marked only", "2024/01/01", "2024/01/31", true}};
    for (const Search& s : searches) {
        TKytRecordQuery query(db);
        std::vector<double> open, ref, block;
        for (int rep = 0; rep <= kRepetitions; ++rep) {
            auto start = Clock::now();
            query.SetCriteria(s.condition());
            const double openMs = msSince(start);
            if (!query.isOpen()) {
                std::printf("  %s: the search did not open\n", s.label);
                return;
            }
            std::vector<double> blocks;
            for (int b = 0; b < 3; ++b) {
                start = Clock::now();
                query.NextBlock(b == 0);
                blocks.push_back(msSince(start));
            }
            std::string sql = s.shellSql(query.blockSize());
            if (dialect == SqlDialect::PostgreSQL) {
                // SUM over a boolean is not PostgreSQL's; the same count another way.
                const size_t at = sql.find("SUM(RECORD.TYPE = 3)");
                sql.replace(at, 20, "COUNT(*) FILTER (WHERE RECORD.TYPE = 3)");
            }
            const double shellMs = timed(shell + " " + shellQuoted(sql));
            if (rep == 0) continue;  // warms the caches
            open.push_back(openMs);
            ref.push_back(shellMs);
            block.push_back(*std::max_element(blocks.begin(), blocks.end()));
        }
        const double o = median(open), r = median(ref), b = median(block);
        std::printf("  %-26s %8d rows  open %8.1f ms  shell %8.1f ms  ratio %.2f (target <= 1.00)  block %.3f ms "
                    "(target < 1 ms)\n",
                    s.label, query.recordCount(), o, r, r > 0 ? o / r : 0.0, b);
    }
}

// 2 recorders × 16 lines filing `each` calls per line at once, against the shell filing the same number
// of rows one statement (and one commit) each.
void benchFiling(const std::function<std::unique_ptr<TDatabase>(const std::string&)>& open, const std::string& shell,
                 SqlDialect dialect) {
    constexpr int kLines = 16, kEach = 20;
    auto a = open("a"), b = open("b");
    std::vector<std::thread> lines;
    const auto start = Clock::now();
    for (TDatabase* db : {a.get(), b.get()})
        for (int l = 0; l < kLines; ++l)
            lines.emplace_back([db, l] {
                for (int k = 0; k < kEach; ++k) {
                    TKytRecord r;
                    r.CH_ID = 1;
                    r.NUMBER = "05320000" + std::to_string(l);
                    r.STARTDATE = r.ENDDATE = "2024/02/01";
                    r.STARTTIME = r.ENDTIME = "10:00:00";
                    r.DURATION = "00:01:00";
                    r.SoundFName = ".wav";
                    db->AddRecord(r);
                }
            });
    for (auto& t : lines) t.join();
    const double ours = msSince(start);
    const int total = 2 * kLines * kEach;
    std::string sql;
    for (int i = 0; i < total; ++i)
        sql += std::string("INSERT INTO RECORD (CH_ID, TYPE, NUMBER, STARTDATE, STARTTIME, DURATION, SOUNDFNAME) "
                           "VALUES (1, 0, '0532', '2024/02/02', '10:00:00', '00:01:00', 'x.wav');");
    (void)dialect;
    const double ref = timed(shell + " " + shellQuoted(sql));
    std::printf("  filing %d calls from 2 recorders x %d lines: %.1f ms (%.2f ms a call); shell, one statement "
                "each: %.1f ms; ratio %.2f\n",
                total, kLines, ours, ours / total, ref, ref > 0 ? ours / ref : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    long long records = 10'000'000;
    fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "bench-archive";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--records" && i + 1 < argc) records = std::atoll(argv[++i]);
        else folder = a;
    }
    fs::create_directories(folder);
    TLogger logger((folder / "bench.log").string(), kovan::kLogInformation);
    logger.open(true);
    std::printf("the shared archive with %lld records, median of %d runs\n", records, kRepetitions);

    // SQLite: one file per record count, made once.
    const std::string sqliteFolder = (folder / ("sqlite-" + std::to_string(records))).string();
    const bool made = fs::exists(sqliteFolder + "/Kovan.db");
    {
        DatabaseSettings s;
        s.recorderName = "a";
        TDatabase db(logger, sqliteFolder, ScramblerKeys{}, s);
        if (!made) {
            const auto start = Clock::now();
            db.ExecuteStatement("INSERT INTO CHANNEL (ID, DEVICE_ID, CH_NUMBER) VALUES (1, 'KV1', 1), (2, 'KV1', 2)");
            auto lock = db.lockConnection();
            db.backend()->executeScript(fillStatement(SqlDialect::SQLite, records));
            std::printf("sqlite: made in %.1f s\n", msSince(start) / 1000);
        }
        std::printf("sqlite (%s)\n", (sqliteFolder + "/Kovan.db").c_str());
        benchSearches(db, "sqlite3 -batch -readonly " + shellQuoted(sqliteFolder + "/Kovan.db"), SqlDialect::SQLite);
    }
    benchFiling(
        [&](const std::string& name) {
            DatabaseSettings s;
            s.recorderName = name;
            return std::make_unique<TDatabase>(logger, sqliteFolder, ScramblerKeys{}, s);
        },
        "sqlite3 -batch " + shellQuoted(sqliteFolder + "/Kovan.db"), SqlDialect::SQLite);

    // PostgreSQL.
    std::string connInfo = std::getenv("KOVAN_BENCH_PG") ? std::getenv("KOVAN_BENCH_PG") : "";
    kovan::test::PgTestServer* server = nullptr;
    if (connInfo.empty()) {
        std::string why;
        server = kovan::test::PgTestServer::shared(&why);
        if (!server) {
            std::printf("postgresql: no server (%s)\n", why.c_str());
            return 0;
        }
        connInfo = server->createDatabase();
    }
    DatabaseSettings s;
    s.driver = DatabaseSettings::kPostgres;
    s.connInfo = connInfo;
    s.recorderName = "a";
    {
        TDatabase db(logger, (folder / "pg").string(), ScramblerKeys{}, s);
        auto count = db.OpenSelect("SELECT COUNT(*) AS N FROM RECORD");
        if (!count || count->value(0, "N") != std::to_string(records)) {
            const auto start = Clock::now();
            db.ExecuteStatement("DELETE FROM RECORD");
            db.ExecuteStatement("INSERT INTO CHANNEL (ID, DEVICE_ID, CH_NUMBER) VALUES (1, 'KV1', 1), (2, 'KV1', 2)");
            auto lock = db.lockConnection();
            db.backend()->executeScript(fillStatement(SqlDialect::PostgreSQL, records));
            std::printf("postgresql: made in %.1f s\n", msSince(start) / 1000);
        }
        std::printf("postgresql (%s)\n", connInfo.c_str());
        benchSearches(db, "psql -X -q -o /dev/null " + shellQuoted(connInfo + " options='-csearch_path=kovan'"),
                      SqlDialect::PostgreSQL);
    }
    benchFiling(
        [&](const std::string& name) {
            DatabaseSettings r = s;
            r.recorderName = name;
            return std::make_unique<TDatabase>(logger, (folder / "pg").string(), ScramblerKeys{}, r);
        },
        "psql -X -q -o /dev/null " + shellQuoted(connInfo + " options='-csearch_path=kovan'"), SqlDialect::PostgreSQL);
    return 0;
}
