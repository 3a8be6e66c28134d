#pragma once
// The service's keeper of recording files. A channel starts a recording here when a call or a microphone
// recording begins: the file handler makes a temporary file in the day folder of the start date, wraps it
// in a GSM 6.10 WAVE writer and hands the channel a stream to write its encoded audio into. When the
// recording ends it completes the call record, stores it, renames the file to "<record id>.wav" and tells
// the events thread (message 1135). It also serves the client commands that delete a recording, fetch a
// recording file, fetch the service log and list the codecs.
//
// Temporary files are named "Kovan_<channel id>_<yyyymmdd>_<hhnnss>_<unique>.tmp", so a file that a crash
// (power loss, kill -9) leaves behind still tells its line and start. At creation the file handler turns
// every such leftover into a call record of its own ("Kurtarılan kayıt"), its header repaired; on
// destruction it closes the recordings still in progress under their temporary names, so the next start
// recovers them. No recorded audio is lost silently.
//
// Threads: channel threads call StartRecording and FinishRecording, connection threads the other
// operations, the main thread creates and frees the object; every public operation runs under m_lock, and
// so at most one runs at a time, including the database calls made inside. The channel's encoder writes
// into a RecordingStream without this lock (the stream has its own).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/audio/CodecRegistry.h"
#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/platform/OleDate.h"
#include "common/text/Utils.h"
#include "service/storage/IRecordingChannel.h"
#include "service/storage/RecordingStream.h"
#include "service/storage/TCompressorItem.h"

namespace kovan {

class TDatabase;

class TFileHandler {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Receives the id of every stored recording (0 when a finished recording could not be stored); the
    // events thread posts it to itself as message 1135. Called under the file handler's lock: must not
    // block and must not call back into the file handler.
    using NewRecordHandler = std::function<void(int32_t recordId)>;
    // A copy of the general parameters as they are now (data folder, MIN_RECORD_LENGTH, EXT_LINE_NO,
    // SERVICE_NO); taken under the owner's lock.
    using ParmsSource = std::function<TGeneralParms()>;

    struct Setup {
        TLogger* logger = nullptr;      // required
        TDatabase* database = nullptr;  // required
        ParmsSource parms;              // required
        // The line settings: a recovered microphone recording gets TYPE 2. May be null (TYPE 0 then).
        const TChannelPropertyList* channelProperties = nullptr;
        NewRecordHandler onNewRecord;  // may be empty; see setNewRecordHandler
        Clock clock;                   // empty: the system clock
    };

    struct RecordingFile {
        std::string soundFName;  // "<id>.wav"
        std::string content;     // the whole file
    };

    // What a temporary recording file's name tells.
    struct TemporaryName {
        int32_t channelId = 0;
        OleDateParts start;  // to the second
    };

    static constexpr std::string_view kTemporaryPrefix = "Kovan";
    static constexpr std::string_view kTemporarySuffix = ".tmp";
    static constexpr std::string_view kLogFileName = "Kovan.LOG";
    static constexpr std::string_view kRecordingExtension = ".wav";
    // Ids of stored recordings kept while no new-record handler is connected yet (the events thread is
    // created after the file handler, and recovery at creation already stores records).
    static constexpr std::size_t kMaxPendingNewRecords = 1000;

    // Recovers the recordings left unfinished by an earlier run (RecoverLeftovers). Throws
    // std::invalid_argument when a required part of the setup is missing.
    explicit TFileHandler(Setup setup);
    // Closes every recording still in progress under its temporary name, for the next start to recover.
    ~TFileHandler();
    TFileHandler(const TFileHandler&) = delete;
    TFileHandler& operator=(const TFileHandler&) = delete;

    // Connects (or, with an empty function, disconnects) the receiver of new record ids; ids stored while
    // none was connected are handed over at once, oldest first.
    void setNewRecordHandler(NewRecordHandler handler);

    // A recording begins on the channel: on success the channel has a stream attached (mode 4) and writes
    // into it. Failures are logged ("Dosya yaratılırken hata oluştu: ...") and leave the channel without a
    // stream.
    void StartRecording(IRecordingChannel& channel);
    // The recording written into `stream` ends: stored and renamed, or deleted when shorter than
    // MIN_RECORD_LENGTH. A stream that is not a recording in progress is ignored.
    void FinishRecording(IRecordingChannel& channel, const RecordingStream* stream);

    // Data folder + "yyyy/mm/dd/". With `create` the folder and its missing parents are made. Empty when
    // the data folder is not set, the date does not exist, or the folder cannot be made.
    std::string DayFolder(bool create, const DateParts& date);
    // The same for a "yyyy/mm/dd" text (a record's STARTDATE).
    std::string DayFolder(bool create, std::string_view dateText);

    // Command 80: deletes the recording file and the record. False when the id text is not a number, the
    // record does not exist, its file exists but cannot be deleted (record and file stay), or the record
    // cannot be deleted.
    bool DeleteRecording(std::string_view idText);
    // Command 96: the record's file name and the whole file; nothing on any failure.
    std::optional<RecordingFile> ReadRecordingFile(int32_t id);
    // Command 98: the whole service log; nothing when it does not exist or cannot be read.
    std::optional<std::string> ReadLogFile();
    // Command 91: the codec listing; empty (and logged) on failure.
    std::string GetCodecInfo();

    // Turns every leftover temporary recording file in the day folders (except those of recordings in
    // progress) into a call record; returns how many were stored. Run by the constructor.
    int RecoverLeftovers();

    // The codec manager shared by the recording writers and the playback streams.
    const audio::CodecRegistry& codecManager() const { return m_codecs; }
    int activeCount() const;

    // Removes the outside-line access number (EXT_LINE_NO) and then the service number (SERVICE_NO) from
    // the front of a dialled number, each cleaned of ",", "#" and "*" first.
    static std::string StripDialPrefixes(const std::string& number, const TGeneralParms& parms);
    // The temporary file name's fixed part for mkstemps: "Kovan_<id>_<yyyymmdd>_<hhnnss>_XXXXXX.tmp".
    static std::string temporaryNameTemplate(int32_t channelId, const OleDateParts& start);
    // Reads a name made from temporaryNameTemplate; nothing for any other name.
    static std::optional<TemporaryName> parseTemporaryName(std::string_view name);

private:
    enum class FillResult { Stored, TooShort, NotStored };
    using ActiveList = std::map<const RecordingStream*, std::unique_ptr<TCompressorItem>>;

    std::string dayFolderLocked(bool create, const DateParts& date, std::string* error) const;
    FillResult FillCallRecord(TCompressorItem& item, const std::string& description,
                              std::chrono::system_clock::time_point now,
                              std::chrono::system_clock::time_point start, const TGeneralParms& parms);
    void discard(ActiveList::iterator it);
    void notifyNewRecord(int32_t id);
    bool recoverFile(const std::string& folder, const std::string& name);
    int32_t callTypeOfLine(int32_t channelId) const;
    void logError(const std::string& text) const { m_logger.error(text); }

    TLogger& m_logger;
    TDatabase& m_database;
    const ParmsSource m_parms;
    const TChannelPropertyList* const m_channelProperties;
    const Clock m_clock;
    const audio::CodecRegistry& m_codecs;  // immutable, shared by every thread

    mutable std::mutex m_lock;
    ActiveList m_active;                       // guarded by m_lock; keyed by the stream's identity
    NewRecordHandler m_onNewRecord;            // guarded by m_lock
    std::vector<int32_t> m_pendingNewRecords;  // guarded by m_lock; ids waiting for a handler
};

}  // namespace kovan
