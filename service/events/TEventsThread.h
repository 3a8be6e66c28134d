#pragma once
// The service's housekeeper. Its own thread runs a message loop with a one-minute timer: every tick it
// mails the daily or weekly report at 12:00, checks the data folder's free space every three hours and
// deletes the recordings past their keeping time once a day. Every new recording (message 1135) goes
// through the e-mail rules; copied announcements (message 1138) are converted into the device playback
// format; log events become system-event mails. It owns the mailer and hands it every mail it wants sent.
//
// EMAIL_RULES positions (counting from 1; a position beyond the end counts as "0"):
//   1 call information of recorded calls       2 the same with the recording attached
//   3 answering-machine recordings (off only when "0")   4 daily report   5 weekly report
//   6 system events                            7 microphone recordings
//
// Threads: start, stop and destruction by the owner (the main thread). postNewRecord, ConvertAnnouncement,
// SystemEventMail and flush from any thread. The housekeeping operations (ScheduledWork and the steps it
// runs, AfterCall, MakeReportFile) run on the events thread; they are public so the service's tests can
// drive them, and m_workLock keeps a direct call from meeting the thread's own work.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/platform/MessageQueue.h"
#include "service/events/TDatabaseMailRecords.h"
#include "service/events/TMailerThread.h"

namespace kovan {

class TDatabase;
class TZelIni;

struct TDiskSpace {
    std::uint64_t freeBytes = 0;   // available to the service
    std::uint64_t totalBytes = 0;  // size of the file system
};

class TEventsThread {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // The day folder of a "yyyy/mm/dd" date (ends in the separator), or empty when there is none.
    using DayFolderSource = std::function<std::string(const std::string& date)>;
    // Converts an announcement file into the device playback format next to it; true when done.
    using Conversion = std::function<bool(const std::string& path)>;
    // Free and total space of the file system holding a folder; nothing when it cannot be asked.
    using DiskSpaceQuery = std::function<std::optional<TDiskSpace>(const std::string& folder)>;

    static constexpr std::uint32_t kScheduleTimer = 1;
    static constexpr std::chrono::milliseconds kTickInterval{60000};
    static constexpr std::chrono::hours kDiskCheckInterval{3};
    static constexpr std::chrono::hours kDeletionInterval{24};
    static constexpr int kMaxDaysPerDeletion = 31;
    static constexpr int kReportBlockSize = 20;

    struct Setup {
        TLogger* logger = nullptr;      // required
        TDatabase* database = nullptr;  // required
        // A copy of the general parameters as they are now (SERVER_NAME, FILE_KEEPING_DURATION,
        // NOTIFY_TO, EMAIL_RULES, EMAIL_NUMBERS, the data folder and the mail settings). Required.
        std::function<TGeneralParms()> parms;
        TZelIni* ini = nullptr;                 // MinDiskSpace, CleanShutDown; null: neither
        const TPhoneBook* phoneBook = nullptr;  // names of numbers; null: no names
        Clock clock;                            // empty: the system clock
        DayFolderSource dayFolder;              // empty: the data folder + "yyyy/mm/dd/"
        Conversion convert;                     // empty: TConverter
        DiskSpaceQuery diskSpace;               // empty: statvfs (queryDiskSpace)
        // Where report files are made; empty: a private folder of the events thread in the system's
        // temporary folder, removed with the thread.
        std::string reportFolder;
        std::chrono::milliseconds tickInterval = kTickInterval;
        // The mailer's own settings. generalParms, records and phoneBook are filled from the above when
        // empty.
        TMailerSetup mailer;
    };

    // Throws std::invalid_argument when a required part of the setup is missing.
    explicit TEventsThread(Setup setup);
    // Stops (see stop()).
    ~TEventsThread();
    TEventsThread(const TEventsThread&) = delete;
    TEventsThread& operator=(const TEventsThread&) = delete;

    // Starts the thread: timer, mailer, CleanShutDown = 0, DeleteOldRecordings, then the message loop.
    // False when it already ran.
    bool start();
    // Posts 1144 behind what is already queued and waits for the thread to leave; it writes
    // CleanShutDown = 1 and stops the mailer. Idempotent.
    void stop();
    bool running() const;

    // A recording was stored (message 1135). Id 0 stands for a recording that could not be stored and is
    // ignored when handled. False when the thread's queue no longer takes messages.
    bool postNewRecord(int32_t recordId);
    // The file handler's copy of an announcement: the path becomes the conversion path and message 1138
    // asks for its conversion. Each request carries its own path along, so two copies made in quick
    // succession are both converted.
    bool ConvertAnnouncement(const std::string& path);
    bool post(std::uint32_t number, std::uint64_t wParam = 0, std::uint64_t lParam = 0,
              std::any payload = {});
    // Waits until every message posted before has been handled; false on time-out or when the thread does
    // not run.
    bool flush(std::chrono::milliseconds timeout);

    // The logger's event output (any thread): queues a system-event mail when position 6 is "1".
    void SystemEventMail(const std::string& text, const std::string& subject);

    // ---- housekeeping (the events thread; see the header comment) ----
    // Each tick: SendReports, CheckDiskSpace, DeleteOldRecordings; a failure ends the tick and is logged.
    void ScheduledWork();
    // Once a day: clears the recordings of up to 31 days on or before today - FILE_KEEPING_DURATION.
    void DeleteOldRecordings();
    // Every three hours: a log event when the data folder's free space is below MinDiskSpace MB.
    void CheckDiskSpace();
    // Each tick while [General] MinFreePercent is set: when the data disk's free space is below it, deletes
    // the oldest unmarked recordings of this recorder until it is above again (their records stay, with the
    // file name emptied and a note); never one younger than 24 hours (then it only warns). Logs and mails
    // once per episode.
    void FreeDiskSpace();
    // At 12:00: the weekly report on Mondays when position 5 is set, else the daily one (position 4).
    // Throws when the report file cannot be made.
    void SendReports();
    // The CSV report of today (days <= 1) or of today - 7 .. today; returns its path. Throws KytException
    // ("Dosya yaratılamıyor" + path) when the file cannot be made.
    std::string MakeReportFile(int days);
    // The e-mail rules for a new recording.
    void AfterCall(int32_t recordId);
    // Whether a recording passes the EMAIL_NUMBERS filter (`list`); `type` is the record's TYPE.
    bool NumberMatches(const std::string& number, const std::string& list, int32_t type) const;
    static bool NumberMatches(const std::string& number, const std::string& list, int32_t type,
                              const TPhoneBook* book);
    // The record details of a mail, with the phone-book name of the record's number.
    std::string RecordDetails(const TKytRecord& record) const;

    // The conversion path: the announcement converted by the next 1138 without a path of its own.
    std::string conversionPath() const;
    void setConversionPath(const std::string& path);

    TMailerThread& mailer() { return *m_mailer; }

    // statvfs of the folder.
    static std::optional<TDiskSpace> queryDiskSpace(const std::string& folder);

private:
    using TimePoint = std::chrono::system_clock::time_point;

    void run();
    void handle(const Message& message);
    void convertAt(const std::string& path);
    void deleteOldRecordingsLocked(TimePoint now);
    void checkDiskSpaceLocked(TimePoint now);
    void freeDiskSpaceLocked(TimePoint now);
    std::optional<int> freePercent(const std::string& folder) const;
    void sendReportsLocked(TimePoint now);
    // Clears one day; false when the repetition has to end.
    bool clearOneDay(const std::string& cutoff, std::int64_t& files, std::uintmax_t& bytes,
                     std::int64_t& folders);
    std::string dayFolderOf(const std::string& date, const TGeneralParms& parms) const;
    std::string bookName(const std::string& number) const;
    std::string reportFolder();
    void writeCleanShutDown(int value);
    void logQueued(TimePoint now);
    TimePoint now() const { return m_setup.clock(); }

    Setup m_setup;
    TLogger& m_logger;
    TDatabase& m_database;
    TDatabaseMailRecords m_records;           // the mailer's records (command 84)
    std::unique_ptr<TMailerThread> m_mailer;  // created with the thread object; runs while the thread runs

    std::recursive_mutex m_workLock;           // serialises the housekeeping operations
    std::optional<TimePoint> m_lastDeletion;   // guarded by m_workLock; none before the first run
    std::optional<TimePoint> m_lastDiskCheck;  // guarded by m_workLock
    bool m_freeingEpisode = false;             // guarded by m_workLock; below MinFreePercent since last told
    bool m_youngWarned = false;                // guarded by m_workLock; warned that only young ones are left
    std::string m_lastReportMinute;            // guarded by m_workLock; "yyyy/mm/dd hh:nn" of the last report
    std::filesystem::path m_ownReportFolder;   // guarded by m_workLock; made by us, removed with us

    mutable std::mutex m_pathLock;
    std::string m_conversionPath;  // guarded by m_pathLock

    MessageQueue m_queue;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};  // the loop runs
    std::jthread m_thread;               // owner only
};

}  // namespace kovan
