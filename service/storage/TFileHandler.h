#pragma once
// The service's keeper of recording files. A channel starts a recording here when a call or a microphone
// recording begins: the file handler makes a temporary file in the day folder of the start date, wraps it
// in a GSM 6.10 WAVE writer and hands the channel a stream to write its encoded audio into. When the
// recording ends it completes the call record, stores it, renames the file to "<record id>.wav" and tells
// the events thread (message 1135). It also serves the client commands that delete a recording, fetch a
// recording file, fetch the service log and list the codecs.
//
// Temporary files are named "Kovan_<channel id>_<yyyymmdd>_<hhnnss>_<unique>.tmp", so a file that a crash
// (power loss, kill -9) leaves behind still tells its line and start; beside it a details file
// (CallDetailsFile) keeps the call's type and number as the line learns them. At creation the file
// handler turns every such leftover into a call record of its own ("Kurtarılan kayıt"), its header
// repaired; on destruction it closes the recordings still in progress under their temporary names, so the
// next start recovers them. No recorded audio is lost silently.
//
// A full disk: the free space is checked before each recording starts and whenever the file refuses
// audio (a log line with the free space and the folder, and the housekeeping's disk-space event, at most
// once an hour). A recording whose file was refused still becomes its record with the audio written. A
// record that the database cannot take (its file is on the same full disk) waits, complete, in the
// pending list (and in its details file); the file handler's own thread files it as soon as the database
// takes it again, without a restart.
//
// Record ids never name a file the record did not make: at creation ids are raised above the highest
// "<id>.wav" found in the day folders (a lost or new database beside old recordings), and a record is
// committed only once its file has taken the final name (TDatabase::AddRecord with a place step).
//
// Threads: channel threads call StartRecording and FinishRecording, connection threads the other
// operations, the main thread creates and frees the object; every public operation runs under m_lock, and
// so at most one runs at a time, including the database calls made inside. The channel's encoder writes
// into a RecordingStream without this lock (the stream has its own). UpdateCallDetails and the streams'
// failure reports only queue work (m_workLock) for the file handler's worker thread, which also retries
// the pending records every retryInterval.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/audio/CodecRegistry.h"
#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/platform/OleDate.h"
#include "common/text/Utils.h"
#include "service/storage/CallDetailsFile.h"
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
    struct DiskSpace {
        std::uint64_t freeBytes = 0;   // available to the service
        std::uint64_t totalBytes = 0;  // size of the file system
    };
    // Free and total space of the file system holding a folder; nothing when it cannot be asked.
    using DiskSpaceQuery = std::function<std::optional<DiskSpace>(const std::string& folder)>;

    static constexpr int kDefaultMinDiskSpaceMb = 1024;
    static constexpr std::chrono::milliseconds kRetryInterval{10000};
    // Pending records are tried again only while the data folder's disk has at least this much room.
    static constexpr std::uint64_t kRetryMinFreeBytes = 256 * 1024;
    // The disk-space event (a system-event mail) of a starting recording or a refused write, at most
    // this often for each of the two.
    static constexpr std::chrono::minutes kSpaceEventInterval{60};

    struct Setup {
        TLogger* logger = nullptr;      // required
        TDatabase* database = nullptr;  // required
        ParmsSource parms;              // required
        // The line settings: a recovered microphone recording gets TYPE 2. May be null (TYPE 0 then).
        const TChannelPropertyList* channelProperties = nullptr;
        NewRecordHandler onNewRecord;  // may be empty; see setNewRecordHandler
        Clock clock;                   // empty: the system clock
        // [General] MinDiskSpace (MB) as it is now; empty: kDefaultMinDiskSpaceMb.
        std::function<int()> minDiskSpaceMb;
        DiskSpaceQuery diskSpace;  // empty: statvfs
        // How often the worker tries the pending records again.
        std::chrono::milliseconds retryInterval = kRetryInterval;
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
    // MIN_RECORD_LENGTH; kept in the pending list when the database refuses its record. A stream that is
    // not a recording in progress is ignored.
    void FinishRecording(IRecordingChannel& channel, const RecordingStream* stream);
    // The channel's number (or type) changed during its recording: its details file is rewritten by the
    // worker. Any thread; never waits for the file handler's lock (a device reader calls it).
    void UpdateCallDetails(IRecordingChannel& channel);
    // Files the pending records the database now takes; returns how many. The worker runs it every
    // retryInterval.
    int RetryPending();
    int pendingCount() const;
    // Waits until the worker has done the work queued before the call; false on time-out.
    bool waitForWorker(std::chrono::milliseconds timeout);

    // Data folder + "yyyy/mm/dd/". With `create` the folder and its missing parents are made. Empty when
    // the data folder is not set, the date does not exist, or the folder cannot be made.
    std::string DayFolder(bool create, const DateParts& date);
    // The same for a "yyyy/mm/dd" text (a record's STARTDATE).
    std::string DayFolder(bool create, std::string_view dateText);
    // The day folder of a record's recording. On a shared database a record of another recorder lies in
    // that recorder's data folder beside ours (shared storage mounted at the same path on every recorder:
    // <root>/<recorder>/Data): its day folder there, when it can be reached. Empty when it cannot; then
    // `otherRecorder` names the recorder whose recording it is (empty for one of our own).
    std::string RecordDayFolder(int32_t id, std::string_view startDate, std::string* otherRecorder = nullptr);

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

    // The call a line was recording when the service last stopped without finishing it (a crash, kill -9),
    // as its details file told it: given once, to the line's first call after the start, which is that
    // same call going on when the line is still off hook. Nothing when there was none (or it was given).
    std::optional<CallDetails> TakeInterruptedCall(int32_t channelId);

    // Turns every leftover temporary recording file in the day folders (except those of recordings in
    // progress) into a call record, as its details file tells when there is one; returns how many were
    // stored. Raises the record ids above the highest "<id>.wav" found. Run by the constructor.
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
    // The record's TYPE by the live state: answering machine, microphone (CH_NUMBER 2), outgoing ("+"
    // first), else incoming.
    static int32_t callTypeOf(const rChannelState& state, int32_t chNumber);
    // statvfs of the folder.
    static std::optional<DiskSpace> queryDiskSpace(const std::string& folder);

private:
    using ActiveList = std::map<const RecordingStream*, std::unique_ptr<TCompressorItem>>;

    // A finished recording whose record the database did not take yet, or whose last audio still waits
    // for room on the disk; its file keeps its temporary name.
    struct PendingRecording {
        std::string folder;         // day folder of the temporary file
        std::string temporaryName;  // file name inside folder
        TKytRecord record;          // complete but for ID and SOUNDFNAME
        // Still open while audio of its backlog waits for room: written and closed before filing.
        std::shared_ptr<RecordingStream> stream;
    };
    // Work for the worker thread.
    struct Work {
        enum class Kind { Details, WriteRefused, Marker } kind = Kind::Marker;
        const IRecordingChannel* channel = nullptr;  // Details: identity only, never used
        std::string digits;                          // Details
        int32_t type = 0;                            // Details
        std::string folder;                          // WriteRefused: where the file is
        int error = 0;                               // WriteRefused: errno
        std::uint64_t marker = 0;                    // Marker: waitForWorker's ticket
    };

    std::string dayFolderLocked(bool create, const DateParts& date, std::string* error) const;
    // Fills every field of the record but ID and SOUNDFNAME; false when it is shorter than the minimum.
    bool FillCallRecord(TCompressorItem& item, const std::string& description,
                        std::chrono::system_clock::time_point now,
                        std::chrono::system_clock::time_point start, const TGeneralParms& parms);
    // Stores the record and gives the file at folder + temporaryName its final name in the day folder of
    // STARTDATE, as one step (AddRecord with a place step); a final name that is taken raises the ids
    // and tries again. False when the record was not stored (the file keeps its name).
    bool fileRecording(TKytRecord& record, const std::string& folder, const std::string& temporaryName);
    void discard(ActiveList::iterator it);
    // Closes a finished recording's stream and logs the audio the disk refused for good.
    void closeStream(RecordingStream& stream, const std::string& path);
    void keepPending(PendingRecording pending, const std::string& digits, const char* why);
    void notifyNewRecord(int32_t id);
    bool recoverFile(const std::string& folder, const std::string& name);
    int32_t callTypeOfLine(int32_t channelId) const;
    void logError(const std::string& text) const { m_logger.error(text); }
    static std::string detailsPath(const std::string& folder, const std::string& temporaryName);
    void writeDetails(const TCompressorItem& item, const std::string& digits, int32_t type);
    // The free-space check; writeError 0 for a recording about to start, else the errno of a refusal.
    void checkFreeSpace(const std::string& folder, int writeError);
    void queueWork(Work work);
    void runWorker(std::stop_token stop);
    void doWork(const Work& work);

    TLogger& m_logger;
    TDatabase& m_database;
    const ParmsSource m_parms;
    const TChannelPropertyList* const m_channelProperties;
    const Clock m_clock;
    const audio::CodecRegistry& m_codecs;  // immutable, shared by every thread
    const std::function<int()> m_minDiskSpaceMb;
    const DiskSpaceQuery m_diskSpace;
    const std::chrono::milliseconds m_retryInterval;

    mutable std::mutex m_lock;
    ActiveList m_active;                       // guarded by m_lock; keyed by the stream's identity
    NewRecordHandler m_onNewRecord;            // guarded by m_lock
    std::vector<int32_t> m_pendingNewRecords;  // guarded by m_lock; ids waiting for a handler
    std::vector<PendingRecording> m_pending;   // guarded by m_lock; oldest first
    // Unfinished calls recovered at creation, by channel id: the latest one of each line. Guarded by m_lock.
    std::map<int32_t, std::pair<OleDateParts, CallDetails>> m_interrupted;

    // Last disk-space events (steady clock), each kind at most once per kSpaceEventInterval.
    std::mutex m_spaceLock;
    std::optional<std::chrono::steady_clock::time_point> m_lastLowSpaceEvent;  // guarded by m_spaceLock
    std::optional<std::chrono::steady_clock::time_point> m_lastRefusalEvent;   // guarded by m_spaceLock

    // Never held while taking m_lock's callers' locks; m_lock may be taken after it is released.
    std::mutex m_workLock;
    std::condition_variable_any m_workReady;
    std::deque<Work> m_work;          // guarded by m_workLock
    std::uint64_t m_markersDone = 0;  // guarded by m_workLock
    std::uint64_t m_nextMarker = 0;   // guarded by m_workLock
    std::condition_variable m_markerDone;
    std::jthread m_worker;  // last member: starts once everything it uses exists
};

}  // namespace kovan
