#include "service/db/TKytRecordQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>

#include "common/text/Utils.h"
#include "service/db/Schema.h"
#include "service/db/TConditionTranslator.h"
#include "service/db/Texts.h"

namespace kovan {

namespace {

// The part of the search statement before the caller's condition: the ids in result order, and what the
// totals need.
constexpr std::string_view kSearchHead =
    "SELECT RECORD.ID, RECORD.DURATION, RECORD.TYPE FROM RECORD, CHANNEL WHERE (CHANNEL.ID = RECORD.CH_ID) "
    "AND ";

// Longest text or row a search may produce; stops conditions that blow texts up.
constexpr int kSearchLengthLimit = 1 << 20;

bool isSearchableTable(const char* table) {
    return table && (sqlite3_stricmp(table, "RECORD") == 0 || sqlite3_stricmp(table, "CHANNEL") == 0);
}

// Functions a condition may call: reading and comparing only, none that makes large values.
bool isAllowedFunction(const char* name) {
    static constexpr std::array<const char*, 31> names = {
        "like",  "glob",  "lower",    "upper",     "length",   "substr",  "substring", "trim",
        "ltrim", "rtrim", "instr",    "abs",       "coalesce", "ifnull",  "nullif",    "iif",
        "min",   "max",   "count",    "sum",       "total",    "avg",     "round",     "typeof",
        "date",  "time",  "datetime", "julianday", "strftime", "replace", "unicode"};
    if (!name) return false;
    for (const char* n : names)
        if (sqlite3_stricmp(name, n) == 0) return true;
    return false;
}

// Allows a statement to read RECORD and CHANNEL and nothing else: no writes, no other tables, no
// schema, pragma, attach or transaction, no recursive queries.
int searchAuthorizer(void*, int action, const char* a, const char* b, const char* database, const char*) {
    switch (action) {
        case SQLITE_SELECT:
            return SQLITE_OK;
        case SQLITE_READ:
            // A table used without reading a column comes with an empty column and no database name.
            return isSearchableTable(a) && (!database || sqlite3_stricmp(database, "main") == 0)
                       ? SQLITE_OK
                       : SQLITE_DENY;
        case SQLITE_FUNCTION:
            return isAllowedFunction(b) ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
};

int stopAfterDeadline(void* data) {
    auto* d = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < d->at) return 0;
    d->passed = true;
    return 1;
}

// While it lives, statements prepared and run on the connection are a search's: read-only over RECORD
// and CHANNEL, bounded in value size and time. Taken and given back under the connection lock.
class SearchSandbox {
public:
    SearchSandbox(sqlite3* db, Deadline& deadline) : m_db(db) {
        sqlite3_set_authorizer(db, searchAuthorizer, nullptr);
        m_oldLength = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kSearchLengthLimit);
        sqlite3_progress_handler(db, 10000, stopAfterDeadline, &deadline);
    }
    ~SearchSandbox() {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, m_oldLength);
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
    }
    SearchSandbox(const SearchSandbox&) = delete;
    SearchSandbox& operator=(const SearchSandbox&) = delete;

private:
    sqlite3* m_db;
    int m_oldLength;
};

int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

TKytRecordQuery::TKytRecordQuery(TDatabase& database) : m_database(database) {}

TKytRecordQuery::~TKytRecordQuery() {
    close();
}

void TKytRecordQuery::close() {
    if (m_open) m_database.closeDataSet();
    m_open = false;
    m_ids.clear();
    m_ids.shrink_to_fit();
    m_position = -1;
    m_totalDuration = 0;
    m_unansweredCount = 0;
    m_lastBlockCount = 0;
}

void TKytRecordQuery::SetCriteria(const std::string& condition) {
    close();
    if (GetRecords(condition) && !m_ids.empty()) m_position = 0;
}

bool TKytRecordQuery::GetRecords(const std::string& condition) {
    close();
    const auto translated = TConditionTranslator::translate(condition);
    if (!translated.ok()) {
        m_database.logger().error(std::string(dbtext::kGetRecords) + translated.error);
        return false;
    }
    const std::string sql = std::string(kSearchHead) + translated.sql;

    auto g = m_database.lockConnection();
    Deadline deadline{std::chrono::steady_clock::now() + m_timeLimit};
    try {
        sqlite3* db = m_database.connection();
        if (!db) throw SqlError("database is not open");
        std::vector<int32_t> ids;
        int64_t total = 0;
        int32_t unanswered = 0;
        {
            SearchSandbox sandbox(db, deadline);
            SqlStatement q(db, sql);
            if (!sqlite3_stmt_readonly(q.handle())) throw SqlError("not authorized");
            while (q.step()) {
                ids.push_back(static_cast<int32_t>(q.integer(0)));
                total += timeTextToSeconds(q.textView(1));
                if (q.integer(2) == ctUnanswered) ++unanswered;
            }
        }
        m_ids = std::move(ids);
        m_totalDuration = total;
        m_unansweredCount = unanswered;
        m_position = -1;
        m_open = true;
        m_database.openDataSet();
        return true;
    } catch (const std::exception& e) {
        const std::string message =
            deadline.passed ? std::string(dbtext::kSearchTimeLimit) : std::string(e.what());
        m_database.logger().error(std::string(dbtext::kGetRecords) + message);
        return false;
    }
}

std::string TKytRecordQuery::FirstBlock() {
    if (!m_open) return {};
    m_position = m_ids.empty() ? -1 : 0;
    return GetRecordBlock(false, 0, m_blockSize);
}

std::string TKytRecordQuery::NextBlock(bool withTotals) {
    if (!m_open) return {};
    return GetRecordBlock(false, withTotals ? 1 : 0, m_blockSize);
}

std::string TKytRecordQuery::PreviousBlock() {
    if (!m_open) return {};
    const int64_t count = int64_t{m_blockSize} + m_lastBlockCount;
    return GetRecordBlock(true, clampToInt32(count), m_blockSize);
}

std::string TKytRecordQuery::LastBlock() {
    if (!m_open) return {};
    const int64_t n = static_cast<int64_t>(m_ids.size());
    m_position = n - 1;  // -1 for an empty result: before the first record, as for any empty result
    // (n - 1) mod size, as the block walk defines it; size 0 is left to GetRecordBlock to refuse.
    const int32_t count = m_blockSize != 0 ? static_cast<int32_t>((n - 1) % m_blockSize) : 0;
    return GetRecordBlock(true, count, m_blockSize);
}

std::string TKytRecordQuery::GetRecordBlock(bool backward, int32_t count, int32_t size) {
    if (!m_open || size < 0) return {};
    try {
        if (size == 0) throw SqlError(std::string(dbtext::kDivisionByZero));
        const int64_t n = static_cast<int64_t>(m_ids.size());
        TKytRecordList list;
        list.recordCount = list.recordCount2 = static_cast<int32_t>(n);
        if (backward)
            for (int32_t k = 0; k < count && m_position >= 0; ++k) --m_position;
        if (count == 1 && !backward && n > 0) {
            list.totalDuration = clampToInt32(m_totalDuration);
            list.unansweredCount = m_unansweredCount;
        }
        if (m_position < 0 && n > 0) m_position = 0;
        list.blockSize = size;
        const int64_t place = m_position + 1;  // 1-based; 0 for an empty result
        list.pageIndex = static_cast<int32_t>(std::max<int64_t>(0, place / size - (size == 1 ? 1 : 0)));

        int32_t read = 0;
        {
            auto g = m_database.lockConnection();
            sqlite3* db = m_database.connection();
            if (!db) throw SqlError("database is not open");
            SqlStatement q(db,
                           std::string("SELECT ") + dbschema::kRecordColumns + " FROM RECORD WHERE ID = ?");
            while (read < size && m_position >= 0 && m_position < n) {
                // A record deleted since the search opened is skipped, but keeps its place in the walk.
                if (q.bind(1, int64_t{m_ids[static_cast<size_t>(m_position)]}).step()) {
                    auto record = std::make_unique<TKytRecord>();
                    TDatabase::readRecord(q, *record);
                    list.add(std::move(record));
                }
                q.reset();
                ++m_position;
                ++read;
            }
        }
        m_lastBlockCount = read;
        return list.toText();
    } catch (const std::exception& e) {
        m_database.logger().error(std::string(dbtext::kGetRecordBlock) + e.what());
        return {};
    }
}

bool TKytRecordQuery::UpdateNote(const TKytRecord& record) {
    if (!m_open) return false;
    if (std::find(m_ids.begin(), m_ids.end(), record.ID) == m_ids.end()) return false;
    auto g = m_database.lockConnection();
    try {
        sqlite3* db = m_database.connection();
        if (!db) throw SqlError("database is not open");
        SqlTransaction t(db);
        SqlStatement update(db, "UPDATE RECORD SET [DESC] = ?, FLAG = ? WHERE ID = ?");
        const int changed = update.bind(1, record.DESC)
                                .bind(2, int64_t{record.FLAG ? 1 : 0})
                                .bind(3, int64_t{record.ID})
                                .execute();
        t.commit();
        return changed > 0;
    } catch (const std::exception& e) {
        m_database.logger().error(std::string(dbtext::kUpdateNote) + e.what());
        return false;
    }
}

}  // namespace kovan
