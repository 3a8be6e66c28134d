#pragma once
// A call record: one recording (incoming, outgoing, answering-machine call or microphone) or an unanswered
// call without recording; and a block of records with the six-number header of a search page.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovan {

// Record id that stands for "the latest microphone recording" wherever an id is expected.
inline constexpr int32_t kLatestMicrophoneRecord = 2147483647;

enum TCallType : int32_t {
    ctIncoming = 0,
    ctOutgoing = 1,
    ctMicrophone = 2,
    ctUnanswered = 3,
    ctAnsweringMachine = 4,
    // A recording filed again from its file alone (its database was lost): what call it was is not known.
    ctUnknown = 5,
};

class TKytRecord {
public:
    std::string toText() const;
    // Repeats the whole field sequence while the text has fields left, so trailing extra fields overwrite.
    void fromText(const std::string& text);
    bool operator==(const TKytRecord&) const = default;

    int32_t ID = 0;
    int32_t CH_ID = 0;
    int32_t TYPE = 0;
    std::string NUMBER;
    std::string STARTDATE;
    std::string ENDDATE;
    std::string STARTTIME;
    std::string ENDTIME;
    std::string DURATION;
    std::string DESC;
    std::string SoundFName;
    bool FLAG = false;
    bool reserved = false;
    std::vector<std::string> notes;
};

class TKytRecordList {
public:
    static constexpr int32_t kDefaultBlockSize = 20;

    void add(std::unique_ptr<TKytRecord> record) { m_records.push_back(std::move(record)); }
    std::string toText() const;
    void fromText(const std::string& text);

    int count() const { return static_cast<int>(m_records.size()); }
    TKytRecord& at(int index) const { return *m_records.at(static_cast<size_t>(index)); }
    void resetIteration() { m_iter = -1; }
    bool hasNext() const { return m_iter + 1 < count(); }
    TKytRecord* next() { return hasNext() ? m_records[static_cast<size_t>(++m_iter)].get() : nullptr; }

    int32_t pageIndex = 0;
    int32_t recordCount = 0;
    int32_t blockSize = kDefaultBlockSize;
    int32_t recordCount2 = 0;
    int32_t totalDuration = 0;  // seconds
    int32_t unansweredCount = 0;

private:
    std::vector<std::unique_ptr<TKytRecord>> m_records;
    int m_iter = -1;
};

}  // namespace kovan
