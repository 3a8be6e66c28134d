#pragma once
// One recording in progress: where its file lies (day folder and temporary name), the channel that
// records, the call record begun when the recording started, and the stream the channel writes into.
// Freeing the item closes the stream, which completes the file's header and closes the file; the file
// keeps its temporary name until the file handler renames or deletes it.
//
// Threads: owned and used by TFileHandler under its lock; only the stream is shared with the channel.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/model/TKytRecord.h"
#include "service/storage/IRecordingChannel.h"
#include "service/storage/RecordingStream.h"

namespace kovan {

class TCompressorItem {
public:
    TCompressorItem(std::string folder, std::string temporaryName, IRecordingChannel& channel,
                    std::chrono::system_clock::time_point started, std::shared_ptr<RecordingStream> stream);
    ~TCompressorItem();
    TCompressorItem(const TCompressorItem&) = delete;
    TCompressorItem& operator=(const TCompressorItem&) = delete;

    const std::string& folder() const { return m_folder; }
    const std::string& temporaryName() const { return m_temporaryName; }
    std::string temporaryPath() const { return m_folder + m_temporaryName; }
    IRecordingChannel& channel() const { return m_channel; }
    TKytRecord& record() { return *m_record; }
    int32_t channelId() const { return m_channelId; }
    const std::string& startDate() const { return m_record->STARTDATE; }
    const std::string& startTime() const { return m_record->STARTTIME; }
    std::chrono::system_clock::time_point started() const { return m_started; }
    const std::shared_ptr<RecordingStream>& stream() const { return m_stream; }

    // Closes the file now (the item stays); true when its header was completed.
    bool close();
    // Hands the stream over, open: freeing the item then leaves the file open for the new owner.
    std::shared_ptr<RecordingStream> releaseStream() { return std::move(m_stream); }

private:
    std::string m_folder;         // day folder of the start date, ends in a separator
    std::string m_temporaryName;  // file name inside m_folder
    IRecordingChannel& m_channel;
    int32_t m_channelId;                   // the line's id when the recording started
    std::unique_ptr<TKytRecord> m_record;  // STARTDATE and STARTTIME set at creation
    std::chrono::system_clock::time_point m_started;
    std::shared_ptr<RecordingStream> m_stream;  // also held by the channel while attached
};

}  // namespace kovan
