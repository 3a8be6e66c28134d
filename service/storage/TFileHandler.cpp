/*
 * Keeps each recording on disk from first byte to filed database record. StartRecording creates a
 * unique temporary file in the day folder, wraps it in a GSM writer and stream, registers it in
 * m_active under the stream's address and writes a details file. FinishRecording drops short
 * calls, fills the record and files it through the database, which renames the file to its final
 * name. Files that cannot be flushed or stored wait in m_pending. A worker thread handles queued
 * work and retries pending files, and RecoverLeftovers files what an earlier run left behind.
 * m_lock guards the recording lists; m_workLock only the work queue.
 */
#include "service/storage/TFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/audio/FileByteSink.h"
#include "common/audio/GsmWaveWriter.h"
#include "service/db/TDatabase.h"
#include "service/events/Texts.h"
#include "service/storage/TReindexer.h"
#include "service/storage/Texts.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Path separator used when composing day folders and file paths by hand.
constexpr char kSeparator = '/';
constexpr int64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kMegabyte = 1048576;
// Final names found taken, one after the other, before a recording waits for the next retry instead.
constexpr int kMaxNameAttempts = 5;

// Formats twice: the first snprintf only measures; the string holds one extra byte for the
// terminator, then shrinks to the measured length. A measured length of zero or an error returns
// the format text unchanged.
template <class... Args>
std::string fill(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return format;
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// An empty string does not count as all digits, so empty date or time parts are refused.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Succeeds only when every character is consumed: "12a" and "" give nullopt, and values out of
// range for T fail inside from_chars.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A file name as stored in SOUNDFNAME must stay inside its day folder.
bool isPlainFileName(std::string_view name) {
    // Refuses empty, ".", "..", any '/' and embedded NUL, so folder + name cannot leave the
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find(kSeparator) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Moves a file without ever replacing one that exists under the new name (a finished recording).
bool moveWithoutReplacing(const std::string& from, const std::string& to, std::string& error,
                          int* errorNumber = nullptr) {
    // RENAME_NOREPLACE makes the move fail with EEXIST instead of overwriting the target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int failure = errno;
    // Without kernel or file-system support the target is checked first and plain rename used; an
    // error from the check is reported in place of EEXIST.
    if (failure == EINVAL || failure == ENOSYS) {  // a file system without the flag
        std::error_code ec;
        if (fs::exists(to, ec) || ec) {
            failure = ec ? ec.value() : EEXIST;
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            return true;
        } else {
            failure = errno;
        }
    }
    error = errnoText(failure);
    if (errorNumber) *errorNumber = failure;
    return false;
}

// The highest record id among "<id>.wav" names of a folder; 0 when there is none.
int64_t highestRecordFile(const std::string& folder) {
    int64_t highest = 0;
    std::error_code ec;
    // Listing errors end the loop quietly; the result is then the highest id seen so far, 0 when
    // none.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".wav")) continue;
        // "17.wav" gives 17; names whose stem is not a number are skipped.
        const auto id = parseNumber<int64_t>(std::string_view(name).substr(0, name.size() - 4));
        if (id && *id > highest) highest = *id;
    }
    return highest;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a hard read error counts as failure; reaching end of file is the normal stop.
    if (in.bad()) return std::nullopt;
    return content;
}

OleDateParts localParts(system_clock::time_point t) {
    return splitOleDate(toOleDate(t));
}

std::string dateText(const OleDateParts& p) {
    return dateToText(p.year, p.month, p.day);
}

std::string timeText(const OleDateParts& p) {
    return timeToText(p.hour, p.minute, p.second);
}

int64_t millisecondsBetween(system_clock::time_point from, system_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// ---- construction --------------------------------------------------------------------------------------

TFileHandler::TFileHandler(Setup setup)
    : m_logger(setup.logger ? *setup.logger : throw std::invalid_argument("TFileHandler needs a logger")),
      m_database(setup.database ? *setup.database
                                : throw std::invalid_argument("TFileHandler needs a database")),
      m_parms(setup.parms ? std::move(setup.parms)
                          : throw std::invalid_argument("TFileHandler needs the general parameters")),
      m_channelProperties(setup.channelProperties),
      m_clock(setup.clock ? std::move(setup.clock) : Clock([] { return system_clock::now(); })),
      m_codecs(audio::CodecRegistry::installed()),
      m_minDiskSpaceMb(setup.minDiskSpaceMb ? std::move(setup.minDiskSpaceMb)
                                            : std::function<int()>([] { return kDefaultMinDiskSpaceMb; })),
      m_diskSpace(setup.diskSpace ? std::move(setup.diskSpace) : DiskSpaceQuery(queryDiskSpace)),
      m_retryInterval(setup.retryInterval),
      m_onNewRecord(std::move(setup.onNewRecord)) {
    // Runs before the worker starts, so recovery never competes with the worker for the recording
    // lists.
    RecoverLeftovers();
    m_worker = std::jthread([this](std::stop_token stop) { runWorker(stop); });
}

// The worker is joined first so no queued work touches m_active while it is cleared.
TFileHandler::~TFileHandler() {
    m_worker.request_stop();
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard g(m_lock);
    // Each item closes its file with a complete header; the file keeps its temporary name and its
    // details file, and so does every pending recording: the next start files them.
    m_active.clear();
    for (PendingRecording& pending : m_pending)
        if (pending.stream) closeStream(*pending.stream, pending.folder + pending.temporaryName);
}

// Records announced while no handler was set are delivered in order as soon as one is installed.
void TFileHandler::setNewRecordHandler(NewRecordHandler handler) {
    std::lock_guard g(m_lock);
    m_onNewRecord = std::move(handler);
    if (!m_onNewRecord) return;
    for (int32_t id : m_pendingNewRecords) m_onNewRecord(id);
    m_pendingNewRecords.clear();
}

// Called with m_lock held; without a handler at most kMaxPendingNewRecords ids are kept and later
// ones are dropped.
void TFileHandler::notifyNewRecord(int32_t id) {
    if (m_onNewRecord) {
        m_onNewRecord(id);
    } else if (m_pendingNewRecords.size() < kMaxPendingNewRecords) {
        m_pendingNewRecords.push_back(id);
    }
}

int TFileHandler::activeCount() const {
    std::lock_guard g(m_lock);
    return static_cast<int>(m_active.size());
}

// ---- names and folders ---------------------------------------------------------------------------------

std::string TFileHandler::temporaryNameTemplate(int32_t channelId, const OleDateParts& start) {
    // Gives "<prefix>_<channel>_yyyymmdd_hhnnss_XXXXXX<suffix>"; mkstemps replaces the six X's and
    // parseTemporaryName reads the same fields back.
    return fill("%s_%d_%04d%02d%02d_%02d%02d%02d_XXXXXX%s", std::string(kTemporaryPrefix).c_str(), channelId,
                start.year, start.month, start.day, start.hour, start.minute, start.second,
                std::string(kTemporarySuffix).c_str());
}

std::optional<TFileHandler::TemporaryName> TFileHandler::parseTemporaryName(std::string_view name) {
    // Kovan_<id>_<yyyymmdd>_<hhnnss>_<6 characters>.tmp
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    // Splits the rest into exactly four parts, each introduced by '_'; a missing underscore or
    // trailing text rejects the name.
    std::string_view parts[4];
    for (auto& part : parts) {
        if (name.empty() || name.front() != '_') return std::nullopt;
        name.remove_prefix(1);
        const std::size_t end = std::min(name.find('_'), name.size());
        part = name.substr(0, end);
        name.remove_prefix(end);
    }
    if (!name.empty()) return std::nullopt;
    const std::string_view id = parts[0], date = parts[1], time = parts[2], unique = parts[3];
    // Eleven characters cover any 32-bit id with a minus sign; parseNumber still refuses values
    // out of range.
    if (id.empty() || id.size() > 11 || date.size() != 8 || time.size() != 6 || unique.size() != 6)
        return std::nullopt;
    if (!allDigits(date) || !allDigits(time)) return std::nullopt;
    const auto channelId = parseNumber<int32_t>(id);
    if (!channelId) return std::nullopt;
    // Dereferencing is sound here because date and time were checked to be all digits.
    auto number = [](std::string_view digits) { return *parseNumber<int>(digits); };
    OleDateParts start;
    start.year = number(date.substr(0, 4));
    start.month = number(date.substr(4, 2));
    start.day = number(date.substr(6, 2));
    start.hour = number(time.substr(0, 2));
    start.minute = number(time.substr(2, 2));
    start.second = number(time.substr(4, 2));
    // makeOleDate yields 0.0 for an impossible date or time, such as month 13, which rejects the
    // name.
    if (makeOleDate(start) == 0.0) return std::nullopt;  // no such date or time
    return TemporaryName{*channelId, start};
}

// Callers hold m_lock. With dataFolder "/data" the result is "/data/yyyy/mm/dd/", always ending in
// the separator.
std::string TFileHandler::dayFolderLocked(bool create, const DateParts& date, std::string* error) const {
    std::string folder = m_parms().dataFolder;
    if (folder.empty()) {
        if (error) *error = storagetext::kNoDataFolder;
        return {};
    }
    const std::string day = dateToText(date.year, date.month, date.day);  // "yyyy/mm/dd"
    // Reading the produced text back validates the date; on failure the error carries that text.
    if (!textToDate(day)) {
        if (error) *error = day;
        return {};
    }
    if (folder.back() != kSeparator) folder += kSeparator;
    folder += day;
    folder += kSeparator;
    if (create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // create_directories may report no error and still leave a non-folder in the way, hence
        // the second check.
        if (ec || !fs::is_directory(folder, ec)) {
            if (error) *error = fill(storagetext::kCannotCreateFolder, folder.c_str(), ec.message().c_str());
            return {};
        }
    }
    return folder;
}

// Takes m_lock, so it must not be called while holding it; the text overload leads here too.
std::string TFileHandler::DayFolder(bool create, const DateParts& date) {
    std::lock_guard g(m_lock);
    return dayFolderLocked(create, date, nullptr);
}

std::string TFileHandler::DayFolder(bool create, std::string_view dateText) {
    const auto date = textToDate(dateText);
    if (!date) return {};
    return DayFolder(create, *date);
}

// With a PostgreSQL database a record may belong to another recorder; its day folder is then
// looked for beside ours, and an empty string means it cannot be reached.
std::string TFileHandler::RecordDayFolder(int32_t id, std::string_view startDate, std::string* otherRecorder) {
    if (otherRecorder) otherRecorder->clear();
    const std::string own = DayFolder(false, startDate);
    if (own.empty() || m_database.dialect() != SqlDialect::PostgreSQL) return own;
    const std::string recorder = m_database.RecorderOf(id);
    if (recorder.empty() || recorder == m_database.recorderName()) return own;
    if (otherRecorder) *otherRecorder = recorder;
    // A recorder name that is not a plain folder name never leads anywhere.
    if (recorder == "." || recorder == ".." || recorder.find('/') != std::string::npos) return {};
    // own = <root>/<us>/Data/yyyy/mm/dd/
    const fs::path data = fs::path(own).parent_path().parent_path().parent_path().parent_path();
    const fs::path theirs = data.parent_path().parent_path() / recorder / data.filename() /
                            fs::path(own).lexically_relative(data);
    std::error_code ec;
    if (!fs::is_directory(theirs, ec)) return {};
    std::string folder = theirs.string();
    if (folder.back() != '/') folder += '/';  // as DayFolder gives it: the file name follows
    return folder;
}

// ---- recording -----------------------------------------------------------------------------------------

void TFileHandler::StartRecording(IRecordingChannel& channel) {
    std::lock_guard g(m_lock);
    const system_clock::time_point now = m_clock();
    const OleDateParts start = localParts(now);
    std::string error;
    const std::string folder = dayFolderLocked(true, {start.year, start.month, start.day}, &error);
    if (folder.empty()) {
        logError(fill(storagetext::kCreateFileError, error.c_str()));
        return;
    }
    // With write error 0 this only warns and sends the low-space event when free room is below the
    // minimum; recording goes on.
    checkFreeSpace(folder, 0);

    std::string path = folder + temporaryNameTemplate(channel.properties().id(), start);
    // The suffix length tells mkstemps where the X's end, so the unique part lands before the
    // suffix.
    const int fd = ::mkstemps(path.data(), static_cast<int>(kTemporarySuffix.size()));
    if (fd < 0) {
        const int failure = errno;
        logError(
            fill(storagetext::kCreateFileError,
                 fill(storagetext::kCannotCreateTempFile, path.c_str(), errnoText(failure).c_str()).c_str()));
        if (failure == ENOSPC || failure == EDQUOT) checkFreeSpace(folder, failure);
        return;
    }
    ::fchmod(fd, 0640);  // like every other file of the service: its group may read, nobody else
    // The writer owns the descriptor through its sink from here on.
    auto writer = std::make_unique<audio::GsmWaveWriter>(std::make_unique<audio::FileByteSink>(fd));
    if (!writer->open()) {
        // The empty file stays; the next start clears it away.
        logError(
            fill(storagetext::kCreateFileError, fill(storagetext::kCannotWriteHeader, path.c_str()).c_str()));
        checkFreeSpace(folder, writer->lastError());
        return;
    }

    // The stream tells of a refused write on the channel's thread: the worker looks into it.
    auto stream = std::make_shared<RecordingStream>(std::move(writer), [this, folder](int failure) {
        Work work;
        work.kind = Work::Kind::WriteRefused;
        work.folder = folder;
        work.error = failure;
        queueWork(std::move(work));
    });
    // The raw stream address is the m_active key FinishRecording gets back from the channel.
    const RecordingStream* key = stream.get();
    auto item = std::make_unique<TCompressorItem>(folder, path.substr(folder.size()), channel, now, stream);
    const rChannelState state = channel.properties().liveState();
    // Details are written before the channel starts recording, so a crash from now on still finds
    // the caller's number.
    writeDetails(*item, state.digits, callTypeOf(state, channel.properties().CH_NUMBER.load()));
    m_active.emplace(key, std::move(item));
    try {
        channel.AttachRecordingStream(IRecordingChannel::kAttachRecording, std::move(stream));
    } catch (const std::exception& e) {
        // The channel records nothing: the item goes (its file, closed, stays and is cleared away at the
        // next start when it holds no audio).
        m_active.erase(key);
        logError(fill(storagetext::kCreateFileError, e.what()));
    }
}

// Erasing the item closes the file before it and its details file are removed.
void TFileHandler::discard(ActiveList::iterator it) {
    const std::string path = it->second->temporaryPath();
    const std::string details = detailsPath(it->second->folder(), it->second->temporaryName());
    m_active.erase(it);  // closes the file
    std::error_code ec;
    fs::remove(path, ec);
    if (!details.empty()) fs::remove(details, ec);
}

void TFileHandler::FinishRecording(IRecordingChannel& channel, const RecordingStream* stream) {
    std::lock_guard g(m_lock);
    const auto it = m_active.find(stream);
    // A stream that is unknown, or already finished, is ignored, so a second call for it does
    // nothing.
    if (it == m_active.end() || stream == nullptr) return;
    TCompressorItem& item = *it->second;

    // The channel stops writing before the end time is stored and the stream is flushed.
    channel.DetachRecordingStream();
    const system_clock::time_point now = m_clock();
    channel.storeEndTime(toOleDate(now));

    const TGeneralParms parms = m_parms();
    const rChannelState state = channel.properties().liveState();
    // The channel's start time of the recording; the item's own when the channel has none.
    const system_clock::time_point start =
        state.startTime > 0.0 ? fromOleDate(state.startTime) : item.started();
    // A clock set back during the call must not make a recording shorter than nothing.
    const int64_t elapsedMs = std::max<int64_t>(0, millisecondsBetween(start, now));
    // Example: MIN_RECORD_LENGTH 5 and 3200 ms elapsed gives 5000 > 3200, so the file and its
    // details are removed.
    if (int64_t{parms.MIN_RECORD_LENGTH} * 1000 > elapsedMs) {
        discard(it);
        return;
    }

    const bool continued = channel.segmentContinued();
    // A split call's later segments carry "<first id> + <segment number>".
    const std::string description = continued ? std::to_string(channel.firstSegmentRecordId()) + " + " +
                                                    std::to_string(channel.segmentNumber())
                                              : std::string();
    if (!FillCallRecord(item, description, now, start, parms)) {
        discard(it);
        return;
    }

    TKytRecord& record = item.record();
    const std::string folder = item.folder();
    const std::string temporaryName = item.temporaryName();
    std::shared_ptr<RecordingStream> recording = item.stream();
    // The stream is released still open into the pending list, so RetryPending can flush it once
    // the disk takes its audio.
    if (!recording->flush()) {
        // The disk still refuses the audio the stream kept: the recording waits, open, for room.
        PendingRecording pending{folder, temporaryName, record, item.releaseStream()};
        m_active.erase(it);
        keepPending(std::move(pending), state.digits, storagetext::kAudioPending);
        return;
    }
    // The file is complete before it takes its final name.
    closeStream(*recording, folder + temporaryName);

    const std::string details = detailsPath(folder, temporaryName);
    // On success the file has its final name and the record its id; the details file is no longer
    // needed.
    if (fileRecording(record, folder, temporaryName)) {
        std::error_code ec;
        if (!details.empty()) fs::remove(details, ec);
        if (continued && channel.segmentNumber() == 0) {
            // The first segment of a split call: the later segments refer to its id.
            channel.setFirstSegmentRecordId(record.ID);
            record.DESC = std::to_string(record.ID) + " + 0";
            m_database.UpdateRecordNote(record);
        }
        const int32_t id = record.ID;
        m_active.erase(it);
        notifyNewRecord(id);
        return;
    }

    // The database refused the record (and logged why), most likely for want of room.
    PendingRecording pending{folder, temporaryName, record, nullptr};
    m_active.erase(it);
    keepPending(std::move(pending), state.digits, storagetext::kRecordNotStored);
}

// Lost bytes are converted to seconds at the recording codec's byte rate for the log line.
void TFileHandler::closeStream(RecordingStream& stream, const std::string& path) {
    stream.close();
    const RecordingStream::Trouble trouble = stream.trouble();
    if (trouble.lostBytes == 0) return;
    const double seconds =
        static_cast<double>(trouble.lostBytes) / audio::kRecordingCodec.waveFormat.avgBytesPerSec;
    logError(fill(storagetext::kAudioLost, path.c_str(), seconds));
}

void TFileHandler::keepPending(PendingRecording pending, const std::string& digits, const char* why) {
    // The record waits, complete, in the pending list and in its details file; the worker files it once
    // the disk and the database take it, or the next start does.
    CallDetails finished;
    finished.record = pending.record;
    finished.digits = digits;
    finished.finished = true;
    const std::string details = detailsPath(pending.folder, pending.temporaryName);
    // Marking the details finished lets recoverFile take this record unchanged after a restart.
    if (!details.empty()) CallDetailsFile::write(details, finished);
    // While the database server is away the database has said so once; a line per call would bury it.
    if (!(why == storagetext::kRecordNotStored && m_database.serverAway()))
        logError(fill(why, (pending.folder + pending.temporaryName).c_str()));
    m_pending.push_back(std::move(pending));
    // Id 0 is passed because the record has no id yet.
    notifyNewRecord(0);
}

bool TFileHandler::FillCallRecord(TCompressorItem& item, const std::string& description,
                                  system_clock::time_point now, system_clock::time_point start,
                                  const TGeneralParms& parms) {
    IRecordingChannel& channel = item.channel();
    TChannelProperties& props = channel.properties();
    const rChannelState state = props.liveState();
    TKytRecord& record = item.record();

    const OleDateParts end = localParts(now);
    record.ENDDATE = dateText(end);
    record.ENDTIME = timeText(end);
    record.NUMBER = plainDigits(state.digits);
    record.CH_ID = props.id();
    // Net length: the time a recording was played into the line during the call does not count.
    const int64_t netMs = millisecondsBetween(start, now) - timeTextToSeconds(channel.excludedTime()) * 1000;
    const int64_t netSeconds = std::max<int64_t>(0, netMs / 1000);
    // 90000 s is stored as "01:00:00" because the field is a time of day.
    record.DURATION = secondsToTimeText(netSeconds % kSecondsPerDay);  // "hh:nn:ss" of a time of day
    record.DESC = description;
    record.FLAG = props.CallFlag.load() || state.marked == 1;
    record.TYPE = callTypeOf(state, props.CH_NUMBER.load());
    record.SoundFName = std::string(kRecordingExtension);
    if (record.NUMBER.size() > 4 && record.TYPE == ctOutgoing)
        record.NUMBER = StripDialPrefixes(record.NUMBER, parms);

    // The whole length decides, not the wrapped text: a call of a day and a few seconds is no short call.
    return netSeconds >= parms.MIN_RECORD_LENGTH;
}

// The checks run in order: an answering machine wins over a microphone channel (CH_NUMBER 2),
// which wins over a leading '+' for outgoing.
int32_t TFileHandler::callTypeOf(const rChannelState& state, int32_t chNumber) {
    if (state.answeredByMachine == 1) return ctAnsweringMachine;
    if (chNumber == 2) return ctMicrophone;
    if (state.digits.starts_with('+')) return ctOutgoing;
    return ctIncoming;
}

bool TFileHandler::fileRecording(TKytRecord& record, const std::string& folder,
                                 const std::string& temporaryName) {
    const std::string from = folder + temporaryName;
    const auto date = textToDate(record.STARTDATE);
    std::string target = date ? dayFolderLocked(true, *date, nullptr) : std::string();
    if (target.empty()) target = folder;
    // record.ID and SoundFName are reset each attempt so the database assigns a fresh id and name.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        int failure = 0;
        std::string why;
        record.ID = 0;
        record.SoundFName = std::string(kRecordingExtension);
        // Called by AddRecord to move the file under the name it chose; failure and why tell the
        // loop below what went wrong.
        auto place = [&](int32_t, const std::string& soundFName) {
            if (!isPlainFileName(soundFName)) {
                why = soundFName;
                failure = EINVAL;
                return false;
            }
            return moveWithoutReplacing(from, target + soundFName, why, &failure);
        };
        // Called when the database step after placing fails, to move the file back under its
        // temporary name.
        auto unplace = [&](int32_t, const std::string& soundFName) {
            std::string ignored;
            moveWithoutReplacing(target + soundFName, from, ignored);
        };
        if (m_database.AddRecord(record, place, unplace)) return true;
        // failure stays 0 when place was never called or succeeded, so the refusal came from the
        // database.
        if (failure == 0) return false;  // the database refused; it logged why
        if (failure != EEXIST) {
            logError(fill(storagetext::kRenameError, from.c_str(), target.c_str(), why.c_str()));
            return false;
        }
        // A file of an earlier database holds the name: the ids move past every such file in the folder.
        const int64_t highest = highestRecordFile(target);
        const auto raised = m_database.RaiseRecordIdsAbove(highest);
        m_logger.warning(fill(storagetext::kNameTaken, target.c_str(), static_cast<long long>(highest)));
        if (!raised) return false;
    }
    return false;
}

std::string TFileHandler::StripDialPrefixes(const std::string& number, const TGeneralParms& parms) {
    constexpr std::size_t kKeep = 1000;
    // Characters ',', '#' and '*' in the setting are ignored; with setting "0," the number
    // "0123456" becomes "123456". At most 1000 characters are kept.
    auto strip = [](const std::string& text, const std::string& prefixSetting) {
        if (trim(prefixSetting).empty()) return text;
        std::string prefix;
        for (char c : trim(prefixSetting))
            if (c != ',' && c != '#' && c != '*') prefix += c;
        if (!text.starts_with(prefix)) return text;
        return text.substr(prefix.size(), kKeep);
    };
    // The external-line prefix is stripped first, then the service prefix from what remains.
    return strip(strip(number, parms.EXT_LINE_NO), parms.SERVICE_NO);
}

// ---- client commands -----------------------------------------------------------------------------------

bool TFileHandler::DeleteRecording(std::string_view idText) {
    std::lock_guard g(m_lock);
    try {
        const auto id = parseNumber<int32_t>(trim(idText));
        if (!id) return false;
        const auto record = m_database.GetRecord(*id);
        if (!record) return false;
        const auto date = textToDate(record->STARTDATE);
        const std::string folder = date ? dayFolderLocked(false, *date, nullptr) : std::string();
        if (!folder.empty() && isPlainFileName(record->SoundFName)) {
            const std::string path = folder + record->SoundFName;
            struct stat st {};
            // A missing file is no obstacle, but one that exists and cannot be unlinked keeps the
            // record too.
            if (::lstat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0) return false;
        }
        // By the record's own id: the id asked for may stand for the latest microphone recording.
        if (!m_database.DeleteRecordById(std::to_string(record->ID))) return false;
        m_logger.information(fill(storagetext::kFileDeleted, record->ID));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The whole file is read into memory; any failure, an exception included, gives nullopt.
std::optional<TFileHandler::RecordingFile> TFileHandler::ReadRecordingFile(int32_t id) {
    std::lock_guard g(m_lock);
    try {
        const auto record = m_database.GetRecord(id);
        if (!record || !isPlainFileName(record->SoundFName)) return std::nullopt;
        const auto date = textToDate(record->STARTDATE);
        if (!date) return std::nullopt;
        const std::string folder = dayFolderLocked(false, *date, nullptr);
        if (folder.empty()) return std::nullopt;
        std::error_code ec;
        const std::string path = folder + record->SoundFName;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        auto content = readWholeFile(path);
        if (!content) return std::nullopt;
        return RecordingFile{record->SoundFName, std::move(*content)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> TFileHandler::ReadLogFile() {
    std::lock_guard g(m_lock);
    try {
        std::string path = m_parms().dataFolder;
        if (path.empty()) return std::nullopt;
        if (path.back() != kSeparator) path += kSeparator;
        path += kLogFileName;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        // The logger keeps the file open for appending; reading needs no exclusive access.
        return readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string TFileHandler::GetCodecInfo() {
    std::lock_guard g(m_lock);
    try {
        // An exception is logged and yields an empty text rather than reaching the caller.
        return m_codecs.codecInfoText();
    } catch (const std::exception& e) {
        logError(std::string(storagetext::kGetCodecInfoError) + e.what());
        return {};
    }
}

// ---- recovery ------------------------------------------------------------------------------------------

int TFileHandler::RecoverLeftovers() {
    std::lock_guard g(m_lock);
    const TGeneralParms parms = m_parms();
    if (parms.dataFolder.empty()) return 0;

    // Collected first, handled after: renaming inside a folder that is being listed is left undefined.
    struct Found {
        std::string folder;
        std::string name;
    };
    std::vector<Found> found;
    std::vector<Found> detailFiles;
    int64_t highestOnDisk = 0;
    // Only entries with exactly `digits` digits that are folders count, so "2024x" or a file named
    // "12" is skipped.
    auto subfolders = [](const fs::path& parent, std::size_t digits) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            if (name.size() == digits && allDigits(name) && it->is_directory(typeError))
                out.push_back(it->path());
        }
        return out;
    };
    for (const auto& year : subfolders(parms.dataFolder, 4)) {
        for (const auto& month : subfolders(year, 2)) {
            for (const auto& day : subfolders(month, 2)) {
                const DateParts date{std::stoi(year.filename().string()),
                                     std::stoi(month.filename().string()),
                                     std::stoi(day.filename().string())};
                // Folder names that make no real date, such as month 13, are skipped through the
                // date check.
                const std::string folder = dayFolderLocked(false, date, nullptr);
                if (folder.empty()) continue;
                std::error_code ec;
                for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
                    const std::string name = it->path().filename().string();
                    std::error_code typeError;
                    if (!it->is_regular_file(typeError)) continue;
                    // Finished recordings only raise highestOnDisk; temporary files are split into
                    // recordings and their details.
                    if (name.ends_with(kRecordingExtension)) {
                        const auto id = parseNumber<int64_t>(
                            std::string_view(name).substr(0, name.size() - kRecordingExtension.size()));
                        if (id && *id > highestOnDisk) highestOnDisk = *id;
                        continue;
                    }
                    if (!name.starts_with(kTemporaryPrefix)) continue;
                    if (name.ends_with(CallDetailsFile::kSuffix))
                        detailFiles.push_back({folder, name});
                    else
                        found.push_back({folder, name});
                }
            }
        }
    }

    // Recordings of an earlier database (lost, emptied, replaced by a new one): new records must not
    // take their names.
    if (highestOnDisk > 0) {
        // A value back from RaiseRecordIdsAbove means the ids were indeed raised, and the
        // reindexer then gives the unknown files records.
        if (const auto was = m_database.RaiseRecordIdsAbove(highestOnDisk)) {
            m_logger.warning(fill(storagetext::kIdsRaised, static_cast<long long>(highestOnDisk),
                                  static_cast<long long>(highestOnDisk + 1), static_cast<long long>(*was)));
            // The database does not know these recordings: they come back into search with records of
            // their own (before the leftover call details, which may tell what they were, are tidied).
            TReindexer(m_logger, m_database, parms.dataFolder).run();
        }
    }

    int recovered = 0;
    for (const Found& f : found) {
        // Files still being written or waiting in the pending list are left to their owners.
        const bool open = std::any_of(m_active.begin(), m_active.end(), [&](const auto& entry) {
            return entry.second->temporaryPath() == f.folder + f.name;
        });
        const bool pending = std::any_of(m_pending.begin(), m_pending.end(), [&](const PendingRecording& p) {
            return p.folder == f.folder && p.temporaryName == f.name;
        });
        if (!open && !pending && recoverFile(f.folder, f.name)) ++recovered;
    }
    // Details whose recording is gone (filed, or removed as empty) have nothing left to tell.
    for (const Found& d : detailFiles) {
        std::error_code ec;
        const std::string recording = d.folder + CallDetailsFile::temporaryNameOf(d.name);
        // A details file is deleted only when its recording is known to be absent; an error from
        // the check keeps it.
        if (!fs::exists(recording, ec) && !ec) fs::remove(d.folder + d.name, ec);
    }
    return recovered;
}

// Hands each interrupted call out once; a second call for the same channel gets nullopt.
std::optional<CallDetails> TFileHandler::TakeInterruptedCall(int32_t channelId) {
    std::lock_guard g(m_lock);
    const auto it = m_interrupted.find(channelId);
    if (it == m_interrupted.end()) return std::nullopt;
    CallDetails call = std::move(it->second.second);
    m_interrupted.erase(it);
    return call;
}

// Without a channel list every line counts as incoming; CH_NUMBER 2 marks a microphone as in
// callTypeOf.
int32_t TFileHandler::callTypeOfLine(int32_t channelId) const {
    if (m_channelProperties == nullptr) return ctIncoming;
    auto g = m_channelProperties->lockList();
    const TChannelProperties* line = m_channelProperties->findChannel(channelId);
    return line != nullptr && line->CH_NUMBER.load() == 2 ? ctMicrophone : ctIncoming;
}

bool TFileHandler::recoverFile(const std::string& folder, const std::string& name) {
    const std::string path = folder + name;
    const std::string details = detailsPath(folder, name);
    const auto info = parseTemporaryName(name);
    std::error_code ec;
    auto removeBoth = [&] {
        fs::remove(path, ec);
        if (!details.empty()) fs::remove(details, ec);
        m_logger.debug(fill(storagetext::kRecoveryEmptyRemoved, path.c_str()));
    };
    const auto size = fs::file_size(path, ec);
    // A recognised name with an empty file never recorded, so it and its details are removed.
    if (info && !ec && size == 0) {  // made, but the recording never began
        removeBoth();
        return false;
    }
    // Only names in the temporary format are repaired; repairHeader gives nullopt for a file it
    // cannot read as a recording, which stays and is logged.
    const auto length = info ? audio::GsmWaveWriter::repairHeader(path) : std::nullopt;
    if (!length) {
        m_logger.warning(fill(storagetext::kRecoveryNotRecording, path.c_str()));
        return false;
    }
    // A valid header with no audio blocks is removed like an empty file.
    if (length->blocks == 0) {
        removeBoth();
        return false;
    }

    const std::optional<CallDetails> known = details.empty() ? std::nullopt : CallDetailsFile::read(details);
    TKytRecord record;
    if (known && known->finished) {
        // The call ended and its record was complete; only the database had no room for it.
        record = known->record;
    } else {
        // The end is derived from the name's start plus the repaired length; DURATION wraps at a
        // day as in FillCallRecord.
        const int64_t seconds = static_cast<int64_t>(length->seconds);
        const system_clock::time_point start = fromOleDate(makeOleDate(info->start));
        const OleDateParts end = localParts(start + std::chrono::seconds(seconds));
        record.CH_ID = info->channelId;
        record.TYPE = known ? known->record.TYPE : callTypeOfLine(info->channelId);
        record.NUMBER = known ? known->record.NUMBER : std::string();
        record.STARTDATE = dateText(info->start);
        record.STARTTIME = timeText(info->start);
        record.ENDDATE = dateText(end);
        record.ENDTIME = timeText(end);
        record.DURATION = secondsToTimeText(seconds % kSecondsPerDay);
        record.DESC = storagetext::kRecoveredDesc;
    }
    // Filed where its STARTDATE says, like every finished recording.
    if (!fileRecording(record, folder, name)) {
        // Without its file the record would only point at nothing; the next start tries again.
        m_logger.error(fill(storagetext::kRecoveryNotStored, path.c_str()));
        return false;
    }
    if (!details.empty()) fs::remove(details, ec);
    if (known && !known->finished) {
        // The line may still be in that call: its next recording goes on with the same type and number.
        auto [at, added] = m_interrupted.try_emplace(info->channelId, info->start, *known);
        if (!added && makeOleDate(at->second.first) < makeOleDate(info->start)) at->second = {info->start, *known};
    }
    m_logger.information(fill(storagetext::kRecovered, name.c_str(), record.ID, record.DURATION.c_str()));
    notifyNewRecord(record.ID);
    return true;
}

// ---- details, pending records, free space ----------------------------------------------------------------

std::string TFileHandler::detailsPath(const std::string& folder, const std::string& temporaryName) {
    // An empty name from CallDetailsFile means this temporary name has no details file, and
    // callers skip it.
    const std::string name = CallDetailsFile::nameFor(temporaryName);
    return name.empty() ? std::string() : folder + name;
}

void TFileHandler::writeDetails(const TCompressorItem& item, const std::string& digits, int32_t type) {
    const std::string path = detailsPath(item.folder(), item.temporaryName());
    if (path.empty()) return;
    CallDetails details;
    details.record.CH_ID = item.channelId();
    details.record.TYPE = type;
    details.record.NUMBER = plainDigits(digits);
    // The number is stripped the same way as in FillCallRecord, so recovery files the same number.
    if (details.record.NUMBER.size() > 4 && type == ctOutgoing)
        details.record.NUMBER = StripDialPrefixes(details.record.NUMBER, m_parms());
    details.record.STARTDATE = item.startDate();
    details.record.STARTTIME = item.startTime();
    details.digits = digits;
    std::string why;
    // Without the file a crash files the call as an anonymous one; the recording itself goes on.
    if (!CallDetailsFile::write(path, details, &why))
        m_logger.warning(fill(storagetext::kDetailsNotWritten, path.c_str(), why.c_str()));
}

// The update is queued, not written here, so the calling thread never waits for m_lock.
void TFileHandler::UpdateCallDetails(IRecordingChannel& channel) {
    TChannelProperties& props = channel.properties();
    const rChannelState state = props.liveState();
    Work work;
    work.kind = Work::Kind::Details;
    work.channel = &channel;
    work.digits = state.digits;
    work.type = callTypeOf(state, props.CH_NUMBER.load());
    queueWork(std::move(work));
}

int TFileHandler::RetryPending() {
    std::lock_guard g(m_lock);
    int filed = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        std::error_code ec;
        const std::string path = it->folder + it->temporaryName;
        // Only a confirmed absence drops the entry; an error from the check keeps it for the next
        // retry.
        if (!fs::exists(path, ec) && !ec) {
            // Removed from outside: nothing left to file.
            logError(fill(storagetext::kPendingGone, path.c_str()));
            it = m_pending.erase(it);
            continue;
        }
        // A stream still held means the audio was not on disk yet; it must flush and close before
        // filing.
        if (it->stream) {
            if (!it->stream->flush()) {
                ++it;  // its audio still waits for room
                continue;
            }
            closeStream(*it->stream, path);
            it->stream.reset();
        }
        // Filing works on a copy, so a failed attempt leaves the stored record as it was.
        TKytRecord record = it->record;
        if (!fileRecording(record, it->folder, it->temporaryName)) {
            ++it;
            continue;
        }
        const std::string details = detailsPath(it->folder, it->temporaryName);
        if (!details.empty()) fs::remove(details, ec);
        m_logger.information(fill(storagetext::kPendingFiled, path.c_str(), record.ID));
        notifyNewRecord(record.ID);
        ++filed;
        it = m_pending.erase(it);
    }
    return filed;
}

int TFileHandler::pendingCount() const {
    std::lock_guard g(m_lock);
    return static_cast<int>(m_pending.size());
}

std::optional<TFileHandler::DiskSpace> TFileHandler::queryDiskSpace(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_frsize is the unit of the block counts; f_bsize is used when it is 0. f_bavail counts room
    // an unprivileged writer may use.
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(info.f_bavail) * unit,
                     static_cast<std::uint64_t>(info.f_blocks) * unit};
}

void TFileHandler::checkFreeSpace(const std::string& folder, int writeError) {
    const std::optional<DiskSpace> space = m_diskSpace(folder);
    const std::uint64_t freeMb = space ? space->freeBytes / kMegabyte : 0;
    const int minimum = m_minDiskSpaceMb();
    // An unknown free space or a minimum of 0 or less never counts as low.
    const bool low = space && minimum > 0 && freeMb < static_cast<std::uint64_t>(minimum);
    if (writeError != 0) {
        const std::string freeText = space ? std::to_string(freeMb) : std::string("?");
        logError(fill(storagetext::kWriteRefused, errnoText(writeError).c_str(), folder.c_str(),
                      freeText.c_str()));
    } else if (low) {
        m_logger.warning(fill(storagetext::kLowSpaceAtStart, folder.c_str(),
                              static_cast<unsigned long long>(freeMb), minimum));
    }
    // Without a space figure no event is sent; a plain check with enough room returns here as
    // well.
    if (!space || (writeError == 0 && !low)) return;

    // The housekeeping's disk-space event (a system-event mail), not at every call or every chunk.
    {
        std::lock_guard g(m_spaceLock);
        // Refusals and low-space warnings keep separate timestamps, so either kind sends at most
        // one event per kSpaceEventInterval.
        auto& last = writeError != 0 ? m_lastRefusalEvent : m_lastLowSpaceEvent;
        const auto now = std::chrono::steady_clock::now();
        if (last && now - *last < kSpaceEventInterval) return;
        last = now;
    }
    const std::uint64_t totalMb = space->totalBytes / kMegabyte;
    // 500 MB free of 10000 MB gives 5; a total of 0 gives 0 rather than dividing by zero.
    const std::uint64_t percent = totalMb > 0 ? freeMb * 100 / totalMb : 0;
    m_logger.event(fill(eventtext::kLowDiskSpace, static_cast<int>(freeMb), static_cast<int>(percent)),
                   eventtext::kLowDiskSpaceSubject);
}

// ---- worker --------------------------------------------------------------------------------------------

void TFileHandler::queueWork(Work work) {
    {
        std::lock_guard g(m_workLock);
        m_work.push_back(std::move(work));
    }
    m_workReady.notify_one();
}

// The work queue is handled in order, so once this marker is done all work queued before it has
// run; false means the timeout passed first.
bool TFileHandler::waitForWorker(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_workLock);
    Work marker;
    marker.kind = Work::Kind::Marker;
    marker.marker = ++m_nextMarker;
    const std::uint64_t ticket = marker.marker;
    m_work.push_back(std::move(marker));
    m_workReady.notify_one();
    return m_markerDone.wait_for(lock, timeout, [&] { return m_markersDone >= ticket; });
}

void TFileHandler::doWork(const Work& work) {
    switch (work.kind) {
        case Work::Kind::Details: {
            std::lock_guard g(m_lock);
            // Only the channel's identity is compared: a channel gone meanwhile has no item here.
            for (const auto& [key, item] : m_active) {
                if (&item->channel() != work.channel) continue;
                writeDetails(*item, work.digits, work.type);
            }
            break;
        }
        case Work::Kind::WriteRefused:
            checkFreeSpace(work.folder, work.error);
            break;
        case Work::Kind::Marker:
            break;
    }
}

void TFileHandler::runWorker(std::stop_token stop) {
    auto nextRetry = std::chrono::steady_clock::now() + m_retryInterval;
    std::unique_lock lock(m_workLock);
    while (!stop.stop_requested()) {
        // Wakes on new work, a stop request or when the retry time comes.
        m_workReady.wait_until(lock, stop, nextRetry, [this] { return !m_work.empty(); });
        if (stop.stop_requested()) break;
        while (!m_work.empty()) {
            const Work work = std::move(m_work.front());
            m_work.pop_front();
            // m_workLock is released during work so queueWork is not blocked and the lock is never
            // held while m_lock is taken.
            lock.unlock();
            try {
                doWork(work);
            } catch (const std::exception& e) {
                logError(e.what());
            }
            lock.lock();
            if (work.kind == Work::Kind::Marker) {
                // Tickets increase, so keeping the maximum releases every waiter whose marker is
                // done.
                m_markersDone = std::max(m_markersDone, work.marker);
                m_markerDone.notify_all();
            }
        }
        if (std::chrono::steady_clock::now() < nextRetry) continue;
        lock.unlock();
        try {
            // While the data folder's disk is full to the last bytes nothing could be filed: no attempt
            // (and no failure line in the log) until room comes back.
            const std::string dataFolder = m_parms().dataFolder;
            const std::optional<DiskSpace> space =
                dataFolder.empty() ? std::nullopt : m_diskSpace(dataFolder);
            // Retries only with pending entries and, when free space is known, at least
            // kRetryMinFreeBytes free.
            if (pendingCount() > 0 && (!space || space->freeBytes >= kRetryMinFreeBytes)) RetryPending();
        } catch (const std::exception& e) {
            logError(e.what());
        }
        lock.lock();
        // The next retry is timed from the end of this one, not from the previous due time.
        nextRetry = std::chrono::steady_clock::now() + m_retryInterval;
    }
}

}  // namespace kovan
