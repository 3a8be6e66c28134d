#pragma once
// What the mailer needs of the call records: a record by id and where its recording file lies. The
// database stands behind it in the service; tests give their own records.
//
// Threads: called on the mail thread only; an implementation takes whatever lock its store needs.

#include <cstdint>
#include <memory>
#include <string>

#include "common/model/TKytRecord.h"

namespace kovan {

class IMailRecords {
public:
    virtual ~IMailRecords() = default;

    // The record with this id (kLatestMicrophoneRecord: the microphone recording with the highest id),
    // or null when there is none. A failure of the store is thrown (std::exception) to the caller.
    virtual std::unique_ptr<TKytRecord> getRecord(int32_t id) = 0;

    // Full path of the record's recording file: the day folder of its STARTDATE followed by SOUNDFNAME.
    virtual std::string recordingPath(const TKytRecord& record) const = 0;

    // The day folder of a "yyyy/mm/dd" date inside the data folder: "<data folder>/yyyy/mm/dd/"; empty
    // when the date text is not a date or the data folder is empty.
    static std::string dayFolder(const std::string& dataFolder, const std::string& startDate);
    // The day folder of the record's STARTDATE followed by its SOUNDFNAME; empty when there is no day
    // folder (a relative name must never find some file in the working folder).
    static std::string recordingFile(const std::string& dataFolder, const TKytRecord& record);
};

}  // namespace kovan
