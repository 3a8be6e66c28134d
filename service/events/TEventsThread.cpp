/*
 * Runs a background worker that takes messages from a queue (timer ticks, new record ids,
 * conversion requests and flush probes) and owns a TMailerThread that it starts and stops along
 * with itself. Each tick does housekeeping in a fixed order: noon reports mailed as CSV files, a
 * low-disk warning, freeing space by dropping this recorder's oldest recordings, and deleting
 * records older than the keeping duration. m_workLock serialises that work with conversions and
 * the public entry points, and the *Locked methods expect the caller to hold it. start() works
 * only once. stop() queues the stop behind pending messages, joins, and then stops the mailer. The
 * ini's clean-shutdown value is 0 while the loop runs and 1 after it ends.
 */
#include "service/events/TEventsThread.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "common/log/KytException.h"
#include "common/text/Utils.h"
#include "service/db/TDatabase.h"
#include "service/db/TKytRecordQuery.h"
#include "service/events/IMailRecords.h"
#include "service/events/RecordDetails.h"
#include "service/events/Texts.h"
#include "service/host/TZelIni.h"
#include "service/storage/TConverter.h"

namespace kovan {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// Bytes are divided by this into whole megabytes, truncated: 1572864 bytes count as 1 MB.
constexpr std::uint64_t kMegabyte = 1048576;
// Answered by the loop so that flush() knows everything posted before has been handled.
constexpr std::uint32_t kMsgFlush = 0x7F01;
// A keeping duration beyond this reaches before the first year: nothing is that old.
constexpr std::int64_t kMaxKeepingDays = 365LL * 9000;

// printf-like filling of the system's texts: each "%s" or "%d" takes the next value, "%%" is "%". The
// texts are our own; the values are never read as patterns.
std::string fill(const char* pattern, std::initializer_list<std::string> values) {
    // For example, fill("%s files, %%%d", {"3", "50"}) gives "3 files, %50". A "%" before any
    // other character, including a final "%", is copied as it is. A placeholder with no value left
    // adds nothing, and extra values are unused.
    std::string out;
    auto next = values.begin();
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '%' && (p[1] == 's' || p[1] == 'd')) {
            if (next != values.end()) out += *next++;
            ++p;
        } else if (*p == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The tm is zeroed first, so a failed conversion yields zeros rather than garbage; localtime_r
// avoids the shared static buffer of localtime.
std::tm localTime(system_clock::time_point t) {
    const std::time_t seconds = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

int milliseconds(system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    // The % of a negative count is negative, so 1000 is added: a time 1 ms before the epoch gives
    // -1, which becomes 999.
    return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

// The local date `days` before the date of `tm`, by the calendar (no clock arithmetic, so summer time
// cannot shift it); nothing before the year 1.
std::optional<DateParts> daysBefore(const std::tm& tm, std::int64_t days) {
    using namespace std::chrono;
    // Larger values return nothing before any chrono arithmetic, which keeps the subtraction
    // within the years year_month_day can hold.
    if (days > kMaxKeepingDays) return std::nullopt;
    const sys_days today = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                           day{static_cast<unsigned>(tm.tm_mday)};
    // Subtracting whole days from sys_days follows the calendar: 2009/03/01 minus 1 day gives
    // 2009/02/28.
    const year_month_day back{today - std::chrono::days{days}};
    if (!back.ok() || static_cast<int>(back.year()) < 1) return std::nullopt;
    return DateParts{static_cast<int>(back.year()), static_cast<int>(static_cast<unsigned>(back.month())),
                     static_cast<int>(static_cast<unsigned>(back.day()))};
}

std::string dateText(const DateParts& d) {
    return dateToText(d.year, d.month, d.day);
}

// The system's short date form.
std::string shortDate(const DateParts& d) {
    return paddedNumber(d.day, 2) + "." + paddedNumber(d.month, 2) + "." + paddedNumber(d.year, 4);
}

// "d mmmm yyyy dddd, hh:nn:ss" with Turkish month and day names.
std::string longDateTime(const std::tm& tm) {
    // An out-of-range month or weekday falls back to index 0, so the name tables are never read
    // outside their bounds.
    const int month = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    const int weekDay = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    return std::to_string(tm.tm_mday) + " " + eventtext::kMonthNames[month] + " " +
           std::to_string(tm.tm_year + 1900) + " " + eventtext::kDayNames[weekDay] + ", " + timeToText(tm);
}

// Position `position` (from 1) of EMAIL_RULES; '0' beyond the end.
char ruleAt(const std::string& rules, std::size_t position) {
    // Positions count from 1. With rules "1101", position 3 gives '0', position 4 gives '1', and
    // position 9 gives '0'.
    return position >= 1 && position <= rules.size() ? rules[position - 1] : '0';
}
bool ruleSet(const std::string& rules, std::size_t position) {
    return ruleAt(rules, position) == '1';
}

// An empty text counts as dial text, since no character fails the test.
bool isDialText(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) return false;
    return true;
}

// A CSV field in double quotes; quotes inside are doubled so the field cannot end early.
std::string csvField(std::string_view text) {
    // For example, ab"c becomes "ab""c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A lone "/" is kept, so the root never becomes empty: "/data/2009/03/27/" gives
// "/data/2009/03/27".
std::string withoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The events thread runs one step below normal priority, as the mail thread does.
void lowerOwnPriority() {
    // With a thread id, get/setpriority on Linux act on this thread only. Since -1 is a valid
    // priority, errno is cleared and checked instead of the return value, and the lowering is
    // skipped if the read failed.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, current + 1);
}

}  // namespace

// A missing logger or database throws from the member initialisers, before m_records is bound to
// the database; a missing parms source throws next. An unset clock, disk-space query or converter
// gets the real default.
TEventsThread::TEventsThread(Setup setup)
    : m_setup(std::move(setup)),
      m_logger(m_setup.logger ? *m_setup.logger : throw std::invalid_argument("TEventsThread: no logger")),
      m_database(m_setup.database ? *m_setup.database
                                  : throw std::invalid_argument("TEventsThread: no database")),
      m_records(m_database) {
    if (!m_setup.parms) throw std::invalid_argument("TEventsThread: no general parameters");
    if (!m_setup.clock) m_setup.clock = [] { return system_clock::now(); };
    if (!m_setup.diskSpace) m_setup.diskSpace = queryDiskSpace;
    if (!m_setup.convert) {
        // The default converter captures this and uses m_logger, so it is valid only while this
        // object lives.
        m_setup.convert = [this](const std::string& path) { return TConverter(path, &m_logger).Convert(); };
    }
    // The mailer gets its own copy of the mail setup. Each unset field is filled from this
    // object's parameter source, record source and phone book.
    TMailerSetup mail = m_setup.mailer;
    if (!mail.generalParms) mail.generalParms = m_setup.parms;
    if (mail.records == nullptr) mail.records = &m_records;
    if (mail.phoneBook == nullptr) mail.phoneBook = m_setup.phoneBook;
    m_mailer = std::make_unique<TMailerThread>(m_logger, std::move(mail));
}

TEventsThread::~TEventsThread() {
    stop();
    m_mailer.reset();  // deletes the report files that were still waiting
    // Only a folder this object created with mkdtemp is removed; a configured reportFolder is
    // never touched.
    if (!m_ownReportFolder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_ownReportFolder, ignored);
    }
}

bool TEventsThread::start() {
    // The exchange lets only the first call go on. A queue already stopped, for example by stop()
    // before start(), also refuses to start.
    if (m_started.exchange(true) || m_queue.stopped()) return false;
    m_running = true;
    // m_running is set before the thread exists, so a flush() right after start() is not refused.
    m_thread = std::jthread([this] { run(); });
    return true;
}

void TEventsThread::stop() {
    // Joining from the worker itself would deadlock, so a stop() called inside run() only stops
    // the queue. If the stop message cannot be queued, stopping the queue makes waitNext return
    // false so the join still ends.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        // Behind what is queued: recordings announced before the stop still go through the rules.
        if (!m_queue.post(WM_STOP_THREAD)) m_queue.stop();
        m_thread.join();
    }
    // After this, every post is refused. The mailer is stopped even if the thread never started.
    m_queue.stop();
    m_mailer->stop();
}

bool TEventsThread::running() const {
    return m_running.load();
}

bool TEventsThread::postNewRecord(int32_t recordId) {
    // The id is sign-extended: -1 becomes 0xFFFFFFFFFFFFFFFF, which handle() rejects as above
    // INT32_MAX.
    return m_queue.post(kMsgNewRecord, 0, static_cast<std::uint64_t>(static_cast<std::int64_t>(recordId)));
}

bool TEventsThread::ConvertAnnouncement(const std::string& path) {
    // The path travels in the message and is also stored. handle() prefers the message's copy and
    // falls back to the stored one for a kMsgConvertRecord posted through post() without a string
    // payload.
    setConversionPath(path);
    return m_queue.post(kMsgConvertRecord, 0, 0, path);
}

bool TEventsThread::post(std::uint32_t number, std::uint64_t wParam, std::uint64_t lParam, std::any payload) {
    return m_queue.post(number, wParam, lParam, std::move(payload));
}

bool TEventsThread::flush(std::chrono::milliseconds timeout) {
    // Gives false at once when the loop is not running, since nothing would answer.
    if (!m_running) return false;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> handled = done->get_future();
    if (!m_queue.post(kMsgFlush, 0, 0, done)) return false;
    done.reset();  // the message holds the only promise: a dropped message breaks it
    // Because the queue is handled in order, a set value means every message posted before the
    // probe was handled. A timeout returns false even though the probe may still be handled later.
    if (handled.wait_for(timeout) != std::future_status::ready) return false;
    // get() throws future_error (broken promise) when the message was destroyed unhandled, for
    // example after the loop ended.
    try {
        handled.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

std::string TEventsThread::conversionPath() const {
    std::lock_guard g(m_pathLock);
    return m_conversionPath;
}

void TEventsThread::setConversionPath(const std::string& path) {
    std::lock_guard g(m_pathLock);
    m_conversionPath = path;
}

// ---- the thread ----------------------------------------------------------------------------------------

void TEventsThread::run() {
    // Startup order: lower the priority, arm the tick timer, start the mailer, and mark the
    // shutdown as not clean. Then a deletion pass runs at once instead of waiting for the first
    // tick.
    lowerOwnPriority();
    m_queue.setTimer(kScheduleTimer, m_setup.tickInterval);
    m_mailer->start();
    writeCleanShutDown(0);
    {
        std::lock_guard g(m_workLock);
        try {
            deleteOldRecordingsLocked(now());
        } catch (const std::exception& e) {
            m_logger.debug(eventtext::kScheduledFailed + std::string(e.what()));
        }
    }
    Message message;
    // The loop ends on the stop message or when the queue is stopped. An exception from one
    // message is logged and the loop goes on.
    while (m_queue.waitNext(message)) {
        if (message.number == WM_STOP_THREAD) break;
        try {
            handle(message);
        } catch (const std::exception& e) {
            m_logger.debug(eventtext::kScheduledFailed + std::string(e.what()));
        } catch (...) {
            m_logger.debug(eventtext::kScheduledFailed);
        }
    }
    m_queue.killTimer(kScheduleTimer);
    writeCleanShutDown(1);
    m_mailer->stop();
    // Drops whatever payload the last message still holds before the thread reports itself
    // stopped.
    message = Message{};
    m_running = false;
}

void TEventsThread::handle(const Message& message) {
    switch (message.number) {
        case WM_TIMER:
            if (message.wParam == kScheduleTimer) ScheduledWork();
            break;
        // Timer ticks with another id and unknown message numbers are ignored.
        case kMsgNewRecord:
            // Ids are 32-bit; anything else is not a record of ours (0 is a recording that was not stored).
            if (message.lParam > 0 && message.lParam <= static_cast<std::uint64_t>(INT32_MAX))
                AfterCall(static_cast<int32_t>(message.lParam));
            break;
        case kMsgConvertRecord: {
            // The pointer form of any_cast gives null instead of throwing when the payload is not
            // a string.
            const auto* own = std::any_cast<std::string>(&message.payload);
            convertAt(own != nullptr ? *own : conversionPath());
            break;
        }
        case kMsgFlush:
            // Setting the value wakes the flush() waiting on the matching future.
            if (const auto* done = std::any_cast<std::shared_ptr<std::promise<void>>>(&message.payload))
                (*done)->set_value();
            break;
        default:
            break;
    }
}

void TEventsThread::convertAt(const std::string& path) {
    // An empty path only logs. Otherwise the conversion runs under m_workLock, so it never
    // overlaps scheduled work.
    if (path.empty()) {
        m_logger.debug(eventtext::kConvertNoPath);
        return;
    }
    std::lock_guard g(m_workLock);
    m_setup.convert(path);  // a failure is logged by the conversion
}

void TEventsThread::writeCleanShutDown(int value) {
    // Without an ini, the clean-shutdown value is simply not recorded.
    if (m_setup.ini != nullptr) m_setup.ini->writeInteger(ini::kGeneral, ini::kCleanShutDown, value);
}

// ---- scheduled work ------------------------------------------------------------------------------------

void TEventsThread::ScheduledWork() {
    // The four steps share one time stamp, and each throttles itself by its own interval. An
    // exception skips the remaining steps of this tick only.
    std::lock_guard g(m_workLock);
    const TimePoint t = now();
    try {
        sendReportsLocked(t);
        checkDiskSpaceLocked(t);
        freeDiskSpaceLocked(t);
        deleteOldRecordingsLocked(t);
    } catch (const std::exception& e) {
        m_logger.debug(eventtext::kScheduledFailed + std::string(e.what()));
    } catch (...) {
        m_logger.debug(eventtext::kScheduledFailed);
    }
}

// The public wrappers take m_workLock and then call the matching *Locked step with the current
// time.
void TEventsThread::DeleteOldRecordings() {
    std::lock_guard g(m_workLock);
    deleteOldRecordingsLocked(now());
}

void TEventsThread::CheckDiskSpace() {
    std::lock_guard g(m_workLock);
    checkDiskSpaceLocked(now());
}

void TEventsThread::FreeDiskSpace() {
    std::lock_guard g(m_workLock);
    freeDiskSpaceLocked(now());
}

void TEventsThread::SendReports() {
    std::lock_guard g(m_workLock);
    sendReportsLocked(now());
}

void TEventsThread::deleteOldRecordingsLocked(TimePoint t) {
    // The first call always runs. The time is recorded before the work, so a failing pass is not
    // retried until kDeletionInterval has passed.
    if (m_lastDeletion && t - *m_lastDeletion < kDeletionInterval) return;
    m_lastDeletion = t;
    const TGeneralParms parms = m_setup.parms();
    // A keeping duration of zero or less disables deletion.
    if (parms.FILE_KEEPING_DURATION <= 0) return;
    const std::optional<DateParts> cutoff = daysBefore(localTime(t), parms.FILE_KEEPING_DURATION);
    if (!cutoff) return;
    m_logger.information(fill(eventtext::kDeletingBefore, {shortDate(*cutoff)}));

    std::int64_t files = 0;
    std::uintmax_t bytes = 0;
    std::int64_t folders = 0;
    const std::string cutoffText = dateText(*cutoff);
    // Each clearOneDay removes one start date, oldest first, so a pass handles at most
    // kMaxDaysPerDeletion dates and ends early when no record is at or before the cutoff. A
    // database error ends the pass.
    for (int run = 0; run < kMaxDaysPerDeletion; ++run) {
        try {
            if (!clearOneDay(cutoffText, files, bytes, folders)) break;
        } catch (const std::exception& e) {
            m_logger.error(eventtext::kExecuteStatementFailed + std::string(e.what()));
            break;
        }
    }
    if (files > 0 || folders > 0) {
        m_logger.information(
            fill(eventtext::kDeleted,
                 {std::to_string(files), std::to_string(bytes / kMegabyte), std::to_string(folders)}));
    }
}

bool TEventsThread::clearOneDay(const std::string& cutoff, std::int64_t& files, std::uintmax_t& bytes,
                                std::int64_t& folders) {
    // On a shared database only this recorder's records: the others' recordings are on their disks.
    const bool shared = m_database.dialect() == SqlDialect::PostgreSQL;
    // The PostgreSQL dialect is treated as a database shared by several recorders, so both queries
    // are limited to this recorder's name.
    const std::string own = shared ? " AND RECORDER = ?" : "";
    std::vector<SqlValue> values{cutoff};
    if (shared) values.emplace_back(m_database.recorderName());
    const auto oldest = m_database.OpenSelect(
        "SELECT STARTDATE FROM RECORD WHERE STARTDATE <= ?" + own + " ORDER BY STARTDATE LIMIT 1", values);
    if (!oldest || oldest->rows.empty()) return false;
    const std::string day = oldest->value(0, "STARTDATE");

    const std::string folder = withoutTrailingSeparator(dayFolderOf(day, m_setup.parms()));
    std::error_code ec;
    // A day folder that is a link is not ours to empty: whatever it points at stays.
    if (!folder.empty() && fs::is_directory(fs::symlink_status(folder, ec))) {
        std::vector<fs::directory_entry> entries;
        // Entries are collected before any removal, so deleting does not disturb the iteration. A
        // listing error leaves allDeleted false and keeps the folder.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        bool allDeleted = !ec;
        for (const fs::directory_entry& entry : entries) {
            std::error_code fileError;
            // Subfolders and links are skipped, and they then keep the folder from being removed.
            if (!fs::is_regular_file(entry.symlink_status(fileError))) continue;  // ordinary files only
            std::error_code sizeError;
            // The size is read before removal. A file whose size cannot be read is still counted,
            // but it adds no bytes.
            const std::uintmax_t size = entry.file_size(sizeError);
            if (fs::remove(entry.path(), fileError) && !fileError) {
                ++files;
                if (!sizeError) bytes += size;
            } else {
                allDeleted = false;
            }
        }
        // Removing a folder succeeds only when it is empty: month and year go with their last day.
        if (allDeleted && fs::remove(folder, ec)) {
            ++folders;
            // For ".../2009/03/27", the parent is the month folder and its parent is the year
            // folder. The year is tried only after its month went.
            const fs::path month = fs::path(folder).parent_path();
            if (fs::remove(month, ec)) fs::remove(month.parent_path(), ec);
        }
    }
    // The cutoff is replaced by the found day while the recorder name, when present, stays second,
    // so the delete covers exactly the rows of that date. The rows go even when some files could
    // not be removed.
    values[0] = day;
    m_database.ExecuteStatement("DELETE FROM RECORD WHERE STARTDATE = ?" + own, values);
    return true;
}

void TEventsThread::checkDiskSpaceLocked(TimePoint t) {
    // The first call always checks, and later ones wait kDiskCheckInterval.
    if (m_lastDiskCheck && t - *m_lastDiskCheck < kDiskCheckInterval) return;
    m_lastDiskCheck = t;
    const std::string folder = m_setup.parms().dataFolder;
    if (folder.empty()) return;
    const std::optional<TDiskSpace> space = m_setup.diskSpace(folder);
    if (!space) return;
    const std::uint64_t freeMb = space->freeBytes / kMegabyte;
    if (freeMb == 0) return;
    const int minimum = m_setup.ini != nullptr ? m_setup.ini->readInteger(ini::kGeneral, ini::kMinDiskSpace,
                                                                          ini::kDefaultMinDiskSpace)
                                               : ini::kDefaultMinDiskSpace;
    // A minimum of zero or less disables the warning. With a minimum of 500 MB and 300 MB free,
    // the event is raised.
    if (minimum <= 0 || freeMb >= static_cast<std::uint64_t>(minimum)) return;
    const std::uint64_t totalMb = space->totalBytes / kMegabyte;
    // Whole percent, truncated: 300 MB free of 10000 MB gives 3. An unknown total gives 0.
    const std::uint64_t percent = totalMb > 0 ? freeMb * 100 / totalMb : 0;
    m_logger.event(fill(eventtext::kLowDiskSpace, {std::to_string(freeMb), std::to_string(percent)}),
                   eventtext::kLowDiskSpaceSubject);
}

// Integer percent of free space: 15 GB free of 100 GB gives 15. It is empty when the query fails
// or reports no total.
std::optional<int> TEventsThread::freePercent(const std::string& folder) const {
    const std::optional<TDiskSpace> space = m_setup.diskSpace(folder);
    if (!space || space->totalBytes == 0) return std::nullopt;
    return static_cast<int>(space->freeBytes * 100 / space->totalBytes);
}

void TEventsThread::freeDiskSpaceLocked(TimePoint t) {
    // The limit comes from the ini, and its default of 0 disables freeing.
    const int minimum =
        m_setup.ini != nullptr ? m_setup.ini->readInteger(ini::kGeneral, ini::kMinFreePercent, 0) : 0;
    const TGeneralParms parms = m_setup.parms();
    if (minimum <= 0 || parms.dataFolder.empty()) return;
    std::optional<int> percent = freePercent(parms.dataFolder);
    if (!percent) return;
    // Being back at or above the limit ends the episode and clears the young warning, so a later
    // shortage warns again.
    if (*percent >= minimum) {
        m_freeingEpisode = false;
        m_youngWarned = false;
        return;
    }
    // An episode lasts from the first tick below the limit until space recovers. Only its first
    // tick logs the warning and sends the freed-space summary as an event mail.
    const bool newEpisode = !m_freeingEpisode;
    m_freeingEpisode = true;
    if (newEpisode) m_logger.warning(fill(eventtext::kFreeingSpace, {std::to_string(*percent), std::to_string(minimum)}));

    // Only this recorder's recordings: the others' are theirs to free (and on their own disks).
    const std::string recorder = m_database.recorderName();
    const bool shared = m_database.dialect() == SqlDialect::PostgreSQL;
    // Recordings that started within the last day are spared. The bound is yesterday's date text
    // followed by the current time text, compared as text against each row's STARTDATE plus
    // STARTTIME.
    const std::optional<DateParts> dayBefore = daysBefore(localTime(t), 1);
    if (!dayBefore) return;
    const std::tm nowTm = localTime(t);
    const std::string youngest = dateText(*dayBefore) + timeToText(nowTm.tm_hour, nowTm.tm_min, nowTm.tm_sec);
    std::int64_t files = 0;
    std::uintmax_t bytes = 0;
    bool onlyYoung = false;
    while (percent && *percent < minimum) {
        // Up to 20 of this recorder's oldest rows with FLAG 0 and a file name, in start order,
        // with ID breaking ties.
        const auto oldest = m_database.OpenSelect(
            std::string("SELECT ID, STARTDATE, STARTTIME, SOUNDFNAME FROM RECORD WHERE FLAG = 0 AND SOUNDFNAME <> '' ") +
                (shared ? "AND RECORDER = ? " : "") + "ORDER BY STARTDATE, STARTTIME, ID LIMIT 20",
            shared ? std::vector<SqlValue>{recorder} : std::vector<SqlValue>{});
        if (!oldest || oldest->rows.empty()) {
            onlyYoung = true;
            break;
        }
        bool progress = false;
        for (std::size_t r = 0; r < oldest->rows.size() && *percent < minimum; ++r) {
            const std::string date = oldest->value(r, "STARTDATE");
            // Rows are oldest first, so the first row newer than the bound means every following
            // row is too; freeing stops there.
            if (date + oldest->value(r, "STARTTIME") > youngest) {
                onlyYoung = true;
                break;
            }
            const std::string name = oldest->value(r, "SOUNDFNAME");
            const fs::path file = fs::path(dayFolderOf(date, parms)) / name;
            std::error_code ec;
            // The size is taken before removal so the freed bytes can be counted.
            const std::uintmax_t size = fs::file_size(file, ec);
            // A name with a separator is not a recording of a day folder: never followed.
            if (name.find('/') == std::string::npos && fs::is_regular_file(fs::symlink_status(file, ec))) {
                if (fs::remove(file, ec)) {
                    ++files;
                    bytes += size;
                }
            }
            // The row loses its file name even when no file was removed, so the next select cannot
            // return it again and the loop always moves on.
            m_database.ExecuteStatement("UPDATE RECORD SET SOUNDFNAME = '', \"DESC\" = ? WHERE ID = ?",
                                        {std::string(eventtext::kFreedNote),
                                         static_cast<std::int64_t>(std::stoll(oldest->value(r, "ID")))});
            progress = true;
            // Free space is measured again after each row, so freeing stops as soon as the limit
            // is reached.
            percent = freePercent(parms.dataFolder);
        }
        // It stops when only young rows remain or a batch changed nothing, so the loop cannot
        // spin.
        if (onlyYoung || !progress) break;
    }
    if (files > 0) {
        const std::string text = fill(eventtext::kFreedSpace, {std::to_string(files), std::to_string(bytes / kMegabyte),
                                                               std::to_string(percent.value_or(0))});
        if (newEpisode) m_logger.event(text, eventtext::kFreeSpaceSubject);
        else m_logger.information(text);
    }
    // Reaching the limit within this tick ends the episode at once.
    if (percent && *percent >= minimum) {
        m_freeingEpisode = false;
        m_youngWarned = false;
    }
    // The warning that only young recordings are left is given once per episode.
    if (onlyYoung && percent && *percent < minimum && !m_youngWarned) {
        m_youngWarned = true;
        m_logger.warning(fill(eventtext::kOnlyYoungLeft, {std::to_string(*percent), std::to_string(minimum)}));
    }
}

std::optional<TDiskSpace> TEventsThread::queryDiskSpace(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // statvfs block counts are in f_frsize units, with f_bsize as the fallback. f_bavail counts
    // only the blocks an unprivileged user may use.
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return TDiskSpace{static_cast<std::uint64_t>(info.f_bavail) * unit,
                      static_cast<std::uint64_t>(info.f_blocks) * unit};
}

void TEventsThread::sendReportsLocked(TimePoint t) {
    const TGeneralParms parms = m_setup.parms();
    // Reports need recipients and rule position 4 (daily) or 5 (weekly).
    if (trim(parms.NOTIFY_TO).empty()) return;
    const bool daily = ruleSet(parms.EMAIL_RULES, 4);
    const bool weekly = ruleSet(parms.EMAIL_RULES, 5);
    if (!daily && !weekly) return;
    const std::tm tm = localTime(t);
    // Reports go only in the 12:00 minute, so a day whose ticks all miss that minute gets no
    // report.
    if (tm.tm_hour != 12 || tm.tm_min != 0) return;
    // One report per day: a second tick inside the same minute (a clock set back) sends nothing more.
    const std::string minute = dateToText(tm) + " 12:00";
    if (minute == m_lastReportMinute) return;

    std::string file;
    const char* name = nullptr;
    // On Monday (tm_wday 1) with weekly set, a 7-day report replaces the daily one. On other days
    // with only weekly set, nothing is sent.
    if (weekly && tm.tm_wday == 1) {
        file = MakeReportFile(7);
        name = eventtext::kWeeklyReport;
    } else if (daily) {
        file = MakeReportFile(0);
        name = eventtext::kDailyReport;
    } else {
        return;
    }
    // The minute is marked only after the file was made, so a report that failed to build is
    // retried on a later tick of the same minute.
    m_lastReportMinute = minute;
    const std::string subject = eventtext::kSubjectHead + parms.SERVER_NAME + eventtext::kSubjectNameOpen +
                                name + eventtext::kSubjectNameClose;
    if (!m_mailer->QueueMail(parms.NOTIFY_TO, subject, {}, true, file, std::string())) {
        std::error_code ignored;
        fs::remove(file, ignored);  // refused (and logged by the mailer): nobody else will delete it
        return;
    }
    logQueued(t);
}

std::string TEventsThread::reportFolder() {
    // A configured folder is used as it is. Otherwise one mkdtemp folder is created and reused,
    // and it is made again if it has disappeared.
    if (!m_setup.reportFolder.empty()) return m_setup.reportFolder;
    std::error_code ec;
    if (m_ownReportFolder.empty() || !fs::is_directory(m_ownReportFolder, ec)) {
        // Private (0700) and freshly named: nobody else can plant a file or a link under a report's name.
        std::string pattern = (fs::temp_directory_path(ec) / "kovan-reports-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return pattern;  // the open below fails and says where
        m_ownReportFolder = pattern;
    }
    return m_ownReportFolder.string();
}

std::string TEventsThread::MakeReportFile(int days) {
    std::lock_guard g(m_workLock);
    const TimePoint t = now();
    const std::tm tm = localTime(t);
    // The name is the local time down to milliseconds: 2009-03-27 14:05:09.042 gives
    // "20090327140509042" plus the extension, so reports made in the same second still differ.
    const std::string name = paddedNumber(tm.tm_year + 1900, 4) + paddedNumber(tm.tm_mon + 1, 2) +
                             paddedNumber(tm.tm_mday, 2) + paddedNumber(tm.tm_hour, 2) +
                             paddedNumber(tm.tm_min, 2) + paddedNumber(tm.tm_sec, 2) +
                             paddedNumber(milliseconds(t), 3) + eventtext::kReportExtension;
    const std::string path = (fs::path(reportFolder()) / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw KytException(eventtext::kCannotCreateFile + path);
    // A report that could not be finished is not left behind.
    struct RemoveUnlessDone {
        const std::string& path;
        bool done = false;
        // Runs on every exit after the open, including an exception thrown by a query, and deletes
        // the file unless done was set.
        ~RemoveUnlessDone() {
            std::error_code ignored;
            if (!done) fs::remove(path, ignored);
        }
    } cleanup{path};

    std::string header;
    for (const char* column : eventtext::kReportHeader)
        header += (header.empty() ? "" : ",") + csvField(column);
    out << header << "\r\n";

    // With 0 the range starts today. With 7 on a Monday 2009/03/30 it starts at 2009/03/23. If no
    // start date can be computed, today is used for both ends.
    const std::optional<DateParts> from = daysBefore(tm, days > 0 ? days : 0);
    const std::string to = dateToText(tm);
    const std::string condition =
        fill(eventtext::kReportCondition, {from ? dateText(*from) : to, to}) + eventtext::kReportOrder;
    TKytRecordQuery query(m_database);
    query.setBlockSize(kReportBlockSize);
    query.SetCriteria(condition);
    if (!query.isOpen()) throw std::runtime_error(eventtext::kReportReadFailed);

    auto writeBlock = [&](const std::string& text) {
        TKytRecordList block;
        block.fromText(text);
        for (int i = 0; i < block.count(); ++i) {
            const TKytRecord& r = block.at(i);
            const std::string number = trim(r.NUMBER);
            // The number is put in brackets inside its quoted field. Date, time, duration and file
            // name are written unquoted.
            const std::string line = csvField(callTypeName(r.TYPE)) + "," + csvField("[" + number + "]") +
                                     "," + csvField(bookName(number)) + "," + r.STARTDATE + "," +
                                     r.STARTTIME + "," + r.DURATION + "," + csvField(r.DESC) + "," +
                                     r.SoundFName;
            out << trim(line) << "\r\n";
        }
    };
    writeBlock(query.FirstBlock());
    // The first block comes from FirstBlock and then recordCount / kReportBlockSize more follow:
    // 250 records in blocks of 100 give 1 + 2 blocks.
    for (int32_t n = query.recordCount() / kReportBlockSize; n > 0; --n) writeBlock(query.NextBlock(false));
    out.close();
    // A write error that appears only at close throws as well, and the guard then removes the
    // half-written file.
    if (!out) throw KytException(eventtext::kCannotCreateFile + path);
    cleanup.done = true;
    return path;
}

// ---- mails ---------------------------------------------------------------------------------------------

void TEventsThread::AfterCall(int32_t recordId) {
    try {
        const std::unique_ptr<TKytRecord> record = m_database.GetRecord(recordId);
        if (!record) return;
        const TGeneralParms parms = m_setup.parms();
        if (trim(parms.NOTIFY_TO).empty()) return;
        const std::string& rules = parms.EMAIL_RULES;
        bool mailed = false;
        // Rule positions: 7 mails microphone recordings; 3 mails answering-machine recordings when
        // it is not '0'; 1 or 2 mails other calls whose number passes EMAIL_NUMBERS.
        switch (record->TYPE) {
            case ctMicrophone:
                mailed = ruleSet(rules, 7);
                break;
            case ctAnsweringMachine:
                mailed = ruleAt(rules, 3) != '0';
                break;
            case ctUnanswered:  // missed calls have no recording
                break;
            default:
                mailed = (ruleSet(rules, 1) || ruleSet(rules, 2)) &&
                         NumberMatches(trim(record->NUMBER), parms.EMAIL_NUMBERS, record->TYPE);
                break;
        }
        if (!mailed) return;

        std::string attachment;
        // The recording is attached when rule 2 is set, and always for answering-machine and
        // microphone recordings.
        if (ruleSet(rules, 2) || record->TYPE == ctAnsweringMachine || record->TYPE == ctMicrophone) {
            const std::string folder = dayFolderOf(record->STARTDATE, parms);
            const bool blankName = trim(record->SoundFName).empty();
            if (folder.empty()) m_logger.warning(eventtext::kSoundPathNotFound);
            if (blankName) m_logger.warning(eventtext::kSoundNameBlank);
            // Without both parts the name would point at the folder or at some file of the working folder.
            if (!folder.empty() && !blankName) attachment = folder + record->SoundFName;
        }
        const std::string subject = eventtext::kSubjectHead + parms.SERVER_NAME;
        m_mailer->QueueMail(parms.NOTIFY_TO, subject, {}, false, attachment, RecordDetails(*record));
        logQueued(now());
    } catch (const std::exception& e) {
        m_logger.debug(eventtext::kAfterCallFailed + std::string(e.what()));
    }
}

bool TEventsThread::NumberMatches(const std::string& number, const std::string& list, int32_t type) const {
    return NumberMatches(number, list, type, m_setup.phoneBook);
}

// An empty list matches every number. Items are comma-separated. A lone "+" or "-" decides at once
// (outgoing or incoming only), so items after it are never read. With list "0212x, Ali", the
// number "02125550000" matches by prefix.
bool TEventsThread::NumberMatches(const std::string& number, const std::string& list, int32_t type,
                                  const TPhoneBook* book) {
    if (trim(list).empty()) return true;
    std::size_t start = 0;
    // Using <= lets the last item, which has no comma after it, be read. Then start becomes size +
    // 1 and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = trim(std::string_view(list).substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;  // ",," holds no item
        if (item == "+") return type == ctOutgoing;
        if (item == "-") return type == ctIncoming;
        // A leading sign is dropped from a longer item: "+0532" is compared as "0532".
        if (item.front() == '+' || item.front() == '-') item.erase(0, 1);
        const char last = item.back();
        const std::string_view body = std::string_view(item).substr(0, item.size() - 1);
        // Requiring two characters keeps the prefix before "x" non-empty. An item that is not dial
        // text is compared with the phone-book name of the number instead.
        if (item.size() >= 2 && (last == 'x' || last == 'X') && isDialText(body)) {
            if (std::string_view(number).substr(0, body.size()) == body) return true;
        } else if (!isDialText(item)) {
            if (book != nullptr && book->callerNameAndNote(number).first == item) return true;
        } else if (item == number) {
            return true;
        }
    }
    return false;
}

std::string TEventsThread::RecordDetails(const TKytRecord& record) const {
    return recordDetails(record, bookName(trim(record.NUMBER)));
}

void TEventsThread::SystemEventMail(const std::string& text, const std::string& subject) {
    // An empty subject falls back to the default event subject. Rule position 6 and a recipient
    // list are needed to mail anything.
    const std::string name = subject.empty() ? std::string(eventtext::kDefaultEventSubject) : subject;
    const TGeneralParms parms = m_setup.parms();
    if (trim(parms.NOTIFY_TO).empty() || !ruleSet(parms.EMAIL_RULES, 6)) return;
    m_mailer->QueueMail(parms.NOTIFY_TO,
                        eventtext::kSubjectHead + parms.SERVER_NAME + eventtext::kSubjectNameOpen + name +
                            eventtext::kSubjectNameClose,
                        {}, false, std::string(), text);
}

void TEventsThread::logQueued(TimePoint t) {
    m_logger.information(eventtext::kMailQueued + longDateTime(localTime(t)));
}

std::string TEventsThread::dayFolderOf(const std::string& date, const TGeneralParms& parms) const {
    // A dayFolder function given in Setup replaces IMailRecords::dayFolder for every day-folder
    // lookup of this class.
    if (m_setup.dayFolder) return m_setup.dayFolder(date);
    return IMailRecords::dayFolder(parms.dataFolder, date);
}

std::string TEventsThread::bookName(const std::string& number) const {
    // Without a phone book, every number has an empty name.
    if (m_setup.phoneBook == nullptr) return {};
    return m_setup.phoneBook->callerNameAndNote(number).first;
}

}  // namespace kovan
