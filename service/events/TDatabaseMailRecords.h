#pragma once
// The mailer's records from the service's database: GetRecord (with the latest-microphone-recording id)
// and the recording's path in the day folder of its start date inside the database's current data
// folder, which follows a data-folder move.
//
// Threads: the mail thread; TDatabase serialises the calls.

#include "service/db/TDatabase.h"
#include "service/events/IMailRecords.h"

namespace kovan {

class TDatabaseMailRecords final : public IMailRecords {
public:
    explicit TDatabaseMailRecords(TDatabase& database) : m_database(database) {}

    // Throws EDatabaseError (a std::exception) on a database failure.
    std::unique_ptr<TKytRecord> getRecord(int32_t id) override { return m_database.GetRecord(id); }
    std::string recordingPath(const TKytRecord& record) const override {
        return recordingFile(m_database.dataFolder(), record);
    }

private:
    TDatabase& m_database;  // not owned
};

}  // namespace kovan
