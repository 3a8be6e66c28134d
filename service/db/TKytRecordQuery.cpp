/*
 * Runs a record search once and then serves it block by block. GetRecords translates the client's
 * condition, runs it under the connection lock, and keeps only the matching ids in result order,
 * plus the total duration and the unanswered count gathered in the same pass. The block calls move
 * m_position over m_ids and then read just those rows by id. While a result is open, the
 * database's data-set counter stays raised so that a reopen is refused; close() lowers it exactly
 * once.
 */
#include "service/db/TKytRecordQuery.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "common/text/Utils.h"
#include "service/db/Schema.h"
#include "service/db/TConditionTranslator.h"
#include "service/db/Texts.h"
#include "service/db/DbConnection.h"

namespace kovan {

namespace {

// The part of the search statement before the caller's condition: the ids in result order, and what the
// totals need.
constexpr std::string_view kSearchHead =
    "SELECT RECORD.ID, RECORD.DURATION, RECORD.TYPE FROM RECORD, CHANNEL WHERE (CHANNEL.ID = RECORD.CH_ID) "
    "AND ";

// Ids per statement when a block is read (well under every engine's limit on parameters).
constexpr size_t kIdsPerRead = 500;

// Negative values become 0 and anything above INT32_MAX becomes INT32_MAX, so header fields never
// wrap.
int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

TKytRecordQuery::TKytRecordQuery(TDatabase& database) : m_database(database) {}

TKytRecordQuery::~TKytRecordQuery() {
    close();
}

void TKytRecordQuery::close() {
    // Only an open result lowers the counter, so calling close() twice or on a fresh search keeps
    // openDataSets() balanced.
    if (m_open) m_database.closeDataSet();
    m_open = false;
    m_ids.clear();
    // Frees the memory of a large result rather than only emptying it.
    m_ids.shrink_to_fit();
    m_position = -1;
    m_totalDuration = 0;
    m_unansweredCount = 0;
    m_lastBlockCount = 0;
}

void TKytRecordQuery::SetCriteria(const std::string& condition) {
    close();
    // An empty or failed result leaves the position at -1.
    if (GetRecords(condition) && !m_ids.empty()) m_position = 0;
}

bool TKytRecordQuery::GetRecords(const std::string& condition) {
    close();
    // Translation happens before the lock is taken; a refused condition is logged with the
    // translator's error and leaves the search closed, because close() already ran.
    const auto translated = TConditionTranslator::translate(condition, m_database.dialect());
    if (!translated.ok()) {
        m_database.logger().error(std::string(dbtext::kGetRecords) + translated.error);
        return false;
    }
    const std::string sql = std::string(kSearchHead) + translated.sql;

    auto g = m_database.lockConnection();
    try {
        if (!m_database.reachable()) throw SqlError(m_database.unreachableText());
        DbConnection* db = m_database.backend();
        std::vector<int32_t> ids;
        int64_t total = 0;
        int32_t unanswered = 0;
        // The callback reads the columns in kSearchHead's order: the id, the duration text and the
        // type.
        db->search(sql, m_timeLimit, [&](const DbStatementImpl& row) {
            ids.push_back(static_cast<int32_t>(row.integer(0)));
            total += timeTextToSeconds(row.textView(1));
            if (row.integer(2) == ctUnanswered) ++unanswered;
        });
        // Members change only after the whole search succeeded, so a throw leaves the closed state
        // that close() set.
        m_ids = std::move(ids);
        m_totalDuration = total;
        m_unansweredCount = unanswered;
        m_position = -1;
        m_open = true;
        m_database.openDataSet();
        return true;
    } catch (const std::exception& e) {
        m_database.logger().error(std::string(dbtext::kGetRecords) + e.what());
        return false;
    }
}

std::string TKytRecordQuery::FirstBlock() {
    if (!m_open) return {};
    m_position = m_ids.empty() ? -1 : 0;
    // The count of 0 keeps the totals out of the header.
    return GetRecordBlock(false, 0, m_blockSize);
}

std::string TKytRecordQuery::NextBlock(bool withTotals) {
    if (!m_open) return {};
    // A forward count of 1 is only the flag that makes GetRecordBlock fill in the totals; it does
    // not move the position.
    return GetRecordBlock(false, withTotals ? 1 : 0, m_blockSize);
}

std::string TKytRecordQuery::PreviousBlock() {
    if (!m_open) return {};
    // After a forward read the position sits past the block just read, so stepping back by that
    // block plus one more lands on the previous block. For example, with size 10 the block 20..29
    // leaves the position at 30, and 10+10 steps bring it back to 10.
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
    // A negative size gives an empty text without a log line; a size of 0 goes on to the logged
    // failure.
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
        // A 0-based page number. With size 10 and the position at 20, place 21/10 gives 2; with
        // size 1 and the position at 4, 5/1-1 gives 4.
        list.pageIndex = static_cast<int32_t>(std::max<int64_t>(0, place / size - (size == 1 ? 1 : 0)));

        int32_t read = 0;
        {
            auto g = m_database.lockConnection();
            DbConnection* db = m_database.backend();
            if (!db) throw SqlError("database is not open");
            // The block's records in one statement (a round trip per record would dominate on a server),
            // then put in the block's order. A record deleted since the search opened is skipped, but
            // keeps its place in the walk.
            std::vector<int32_t> wanted;
            // Leaves the position just past the block, which may be n (after the last record),
            // ready for the next forward call.
            while (read < size && m_position >= 0 && m_position < n) {
                wanted.push_back(m_ids[static_cast<size_t>(m_position)]);
                ++m_position;
                ++read;
            }
            std::unordered_map<int32_t, std::unique_ptr<TKytRecord>> found;
            for (size_t at = 0; at < wanted.size(); at += kIdsPerRead) {
                const size_t count = std::min(kIdsPerRead, wanted.size() - at);
                std::string sql = std::string("SELECT ") + dbschema::kRecordColumns + " FROM RECORD WHERE ID IN (?";
                for (size_t k = 1; k < count; ++k) sql += ", ?";
                SqlStatement q(db, sql + ")");
                for (size_t k = 0; k < count; ++k) q.bind(static_cast<int>(k) + 1, int64_t{wanted[at + k]});
                while (q.step()) {
                    auto record = std::make_unique<TKytRecord>();
                    TDatabase::readRecord(q, *record);
                    const int32_t id = record->ID;
                    // A repeated id keeps one row in the map; the loop below copies it for each
                    // place it holds.
                    found[id] = std::move(record);
                }
            }
            // An id may stand in the result more than once (a condition can join a record twice).
            for (int32_t id : wanted)
                if (auto it = found.find(id); it != found.end()) list.add(std::make_unique<TKytRecord>(*it->second));
        }
        // Counts positions walked, including those of deleted records, so PreviousBlock steps back
        // over the same span.
        m_lastBlockCount = read;
        return list.toText();
    } catch (const std::exception& e) {
        m_database.logger().error(std::string(dbtext::kGetRecordBlock) + e.what());
        return {};
    }
}

bool TKytRecordQuery::UpdateNote(const TKytRecord& record) {
    if (!m_open) return false;
    // A linear scan of the result: only records of this search can be written through it.
    if (std::find(m_ids.begin(), m_ids.end(), record.ID) == m_ids.end()) return false;
    auto g = m_database.lockConnection();
    try {
        DbConnection* db = m_database.backend();
        if (!db) throw SqlError("database is not open");
        SqlTransaction t(db);
        SqlStatement update(db, "UPDATE RECORD SET [DESC] = ?, FLAG = ? WHERE ID = ?");
        const int changed = update.bind(1, record.DESC)
                                .bind(2, int64_t{record.FLAG ? 1 : 0})
                                .bind(3, int64_t{record.ID})
                                .execute();
        t.commit();
        // Zero changed rows, because the record was deleted since the search, counts as not
        // written.
        return changed > 0;
    } catch (const std::exception& e) {
        m_database.logger().error(std::string(dbtext::kUpdateNote) + e.what());
        return false;
    }
}

}  // namespace kovan
