#pragma once
// An open search over the call records, walked in blocks. Opening runs the condition once and keeps, in
// memory, the matching record ids in result order together with the totals (count, duration, unanswered
// calls); a block reads its records by id. A million matches take 4 MB; a block costs a few lookups.
//
// The condition comes from a client (or the service's reports) in the Access dialect; it is translated
// (TConditionTranslator) and runs under an authorizer that lets it read RECORD and CHANNEL only. A
// condition that is not valid, writes, or reaches another table leaves the search without a result.
//
// The position follows a cursor over the result: before the first record, on one, or after the last.
//
// Threads: used by the one thread that owns it (a connection thread, or the events thread for reports).
// Every database access takes the database's connection lock. A search must not outlive its database.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/model/TKytRecord.h"
#include "service/db/TDatabase.h"

namespace kovan {

class TKytRecordQuery {
public:
    explicit TKytRecordQuery(TDatabase& database);
    ~TKytRecordQuery();
    TKytRecordQuery(const TKytRecordQuery&) = delete;
    TKytRecordQuery& operator=(const TKytRecordQuery&) = delete;

    // Frees the previous result and opens a new one; the position is then on the first record.
    void SetCriteria(const std::string& condition);
    // Runs the condition; false (logged) when it fails or is refused, leaving no result.
    bool GetRecords(const std::string& condition);

    // Each returns the block's record-list text, or an empty text without a result.
    std::string FirstBlock();
    // withTotals: the first block of a new search, whose header carries the totals of the whole result.
    std::string NextBlock(bool withTotals);
    std::string PreviousBlock();
    std::string LastBlock();
    std::string GetRecordBlock(bool backward, int32_t count, int32_t size);

    // Stores the record's DESC and FLAG when it belongs to the result; true when written.
    bool UpdateNote(const TKytRecord& record);

    // Frees the result (the connection's data set).
    void close();

    bool isOpen() const { return m_open; }
    int32_t blockSize() const { return m_blockSize; }
    void setBlockSize(int32_t size) { m_blockSize = size; }
    int32_t recordCount() const { return static_cast<int32_t>(m_ids.size()); }
    int32_t lastBlockCount() const { return m_lastBlockCount; }
    int64_t totalDuration() const { return m_totalDuration; }
    int32_t unansweredCount() const { return m_unansweredCount; }

    // A search running longer than this is stopped (a condition can ask for far more work than any real
    // search, e.g. a join of RECORD with itself); the default suits a million records many times over.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

private:
    TDatabase& m_database;
    int32_t m_blockSize = TKytRecordList::kDefaultBlockSize;
    int32_t m_lastBlockCount = 0;
    std::chrono::milliseconds m_timeLimit{std::chrono::minutes(2)};

    // The result: ids in result order, the cursor and the totals.
    bool m_open = false;
    std::vector<int32_t> m_ids;
    int64_t m_position = -1;  // -1 before the first record, m_ids.size() after the last
    int64_t m_totalDuration = 0;
    int32_t m_unansweredCount = 0;
};

}  // namespace kovan
