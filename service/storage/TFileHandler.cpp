#include "service/storage/TFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "service/storage/Texts.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr char kSeparator = '/';
constexpr int64_t kSecondsPerDay = 86400;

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

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A file name as stored in SOUNDFNAME must stay inside its day folder.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find(kSeparator) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Moves a file without ever replacing one that exists under the new name (a finished recording).
bool moveWithoutReplacing(const std::string& from, const std::string& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int failure = errno;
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
    return false;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
      m_onNewRecord(std::move(setup.onNewRecord)) {
    RecoverLeftovers();
}

TFileHandler::~TFileHandler() {
    std::lock_guard g(m_lock);
    // Each item closes its file with a complete header; the file keeps its temporary name.
    m_active.clear();
}

void TFileHandler::setNewRecordHandler(NewRecordHandler handler) {
    std::lock_guard g(m_lock);
    m_onNewRecord = std::move(handler);
    if (!m_onNewRecord) return;
    for (int32_t id : m_pendingNewRecords) m_onNewRecord(id);
    m_pendingNewRecords.clear();
}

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
    return fill("%s_%d_%04d%02d%02d_%02d%02d%02d_XXXXXX%s", std::string(kTemporaryPrefix).c_str(), channelId,
                start.year, start.month, start.day, start.hour, start.minute, start.second,
                std::string(kTemporarySuffix).c_str());
}

std::optional<TFileHandler::TemporaryName> TFileHandler::parseTemporaryName(std::string_view name) {
    // Kovan_<id>_<yyyymmdd>_<hhnnss>_<6 characters>.tmp
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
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
    if (id.empty() || id.size() > 11 || date.size() != 8 || time.size() != 6 || unique.size() != 6)
        return std::nullopt;
    if (!allDigits(date) || !allDigits(time)) return std::nullopt;
    const auto channelId = parseNumber<int32_t>(id);
    if (!channelId) return std::nullopt;
    auto number = [](std::string_view digits) { return *parseNumber<int>(digits); };
    OleDateParts start;
    start.year = number(date.substr(0, 4));
    start.month = number(date.substr(4, 2));
    start.day = number(date.substr(6, 2));
    start.hour = number(time.substr(0, 2));
    start.minute = number(time.substr(2, 2));
    start.second = number(time.substr(4, 2));
    if (makeOleDate(start) == 0.0) return std::nullopt;  // no such date or time
    return TemporaryName{*channelId, start};
}

std::string TFileHandler::dayFolderLocked(bool create, const DateParts& date, std::string* error) const {
    std::string folder = m_parms().dataFolder;
    if (folder.empty()) {
        if (error) *error = storagetext::kNoDataFolder;
        return {};
    }
    const std::string day = dateToText(date.year, date.month, date.day);  // "yyyy/mm/dd"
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
        if (ec || !fs::is_directory(folder, ec)) {
            if (error) *error = fill(storagetext::kCannotCreateFolder, folder.c_str(), ec.message().c_str());
            return {};
        }
    }
    return folder;
}

std::string TFileHandler::DayFolder(bool create, const DateParts& date) {
    std::lock_guard g(m_lock);
    return dayFolderLocked(create, date, nullptr);
}

std::string TFileHandler::DayFolder(bool create, std::string_view dateText) {
    const auto date = textToDate(dateText);
    if (!date) return {};
    return DayFolder(create, *date);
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

    std::string path = folder + temporaryNameTemplate(channel.properties().id(), start);
    const int fd = ::mkstemps(path.data(), static_cast<int>(kTemporarySuffix.size()));
    if (fd < 0) {
        const std::string why = errnoText(errno);
        logError(fill(storagetext::kCreateFileError,
                      fill(storagetext::kCannotCreateTempFile, path.c_str(), why.c_str()).c_str()));
        return;
    }
    ::fchmod(fd, 0640);  // like every other file of the service: its group may read, nobody else
    auto writer = std::make_unique<audio::GsmWaveWriter>(std::make_unique<audio::FileByteSink>(fd));
    if (!writer->open()) {
        // The empty file stays; the next start clears it away.
        logError(
            fill(storagetext::kCreateFileError, fill(storagetext::kCannotWriteHeader, path.c_str()).c_str()));
        return;
    }

    auto stream = std::make_shared<RecordingStream>(std::move(writer));
    const RecordingStream* key = stream.get();
    m_active.emplace(
        key, std::make_unique<TCompressorItem>(folder, path.substr(folder.size()), channel, now, stream));
    try {
        channel.AttachRecordingStream(IRecordingChannel::kAttachRecording, std::move(stream));
    } catch (const std::exception& e) {
        // The channel records nothing: the item goes (its file, closed, stays and is cleared away at the
        // next start when it holds no audio).
        m_active.erase(key);
        logError(fill(storagetext::kCreateFileError, e.what()));
    }
}

void TFileHandler::discard(ActiveList::iterator it) {
    const std::string path = it->second->temporaryPath();
    m_active.erase(it);  // closes the file
    std::error_code ec;
    fs::remove(path, ec);
}

void TFileHandler::FinishRecording(IRecordingChannel& channel, const RecordingStream* stream) {
    std::lock_guard g(m_lock);
    const auto it = m_active.find(stream);
    if (it == m_active.end() || stream == nullptr) return;
    TCompressorItem& item = *it->second;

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
    if (int64_t{parms.MIN_RECORD_LENGTH} * 1000 > elapsedMs) {
        discard(it);
        return;
    }

    const bool continued = channel.segmentContinued();
    const std::string description = continued ? std::to_string(channel.firstSegmentRecordId()) + " + " +
                                                    std::to_string(channel.segmentNumber())
                                              : std::string();
    const FillResult result = FillCallRecord(item, description, now, start, parms);
    TKytRecord& record = item.record();
    if (result == FillResult::Stored && continued && channel.segmentNumber() == 0) {
        // The first segment of a split call: the later segments refer to its id.
        channel.setFirstSegmentRecordId(record.ID);
        record.DESC = std::to_string(record.ID) + " + 0";
        m_database.UpdateRecordNote(record);
    }

    switch (result) {
        case FillResult::Stored: {
            const int32_t id = record.ID;
            const std::string soundFName = record.SoundFName;
            const std::string from = item.temporaryPath();
            const std::string to = item.folder() + soundFName;
            m_active.erase(it);  // closes the file; item and record are gone from here on
            std::string why;
            if (!isPlainFileName(soundFName)) why = soundFName;
            if (!why.empty() || !moveWithoutReplacing(from, to, why))
                logError(fill(storagetext::kRenameError, from.c_str(), to.c_str(), why.c_str()));
            notifyNewRecord(id);
            break;
        }
        case FillResult::TooShort:
            discard(it);
            break;
        case FillResult::NotStored: {
            // The database refused the record (and logged why). The audio stays under its temporary name,
            // which the next start turns into a record.
            const std::string path = item.temporaryPath();
            m_active.erase(it);
            logError(fill(storagetext::kRecordNotStored, path.c_str()));
            notifyNewRecord(0);
            break;
        }
    }
}

TFileHandler::FillResult TFileHandler::FillCallRecord(TCompressorItem& item, const std::string& description,
                                                      system_clock::time_point now,
                                                      system_clock::time_point start,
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
    record.DURATION = secondsToTimeText(netSeconds % kSecondsPerDay);  // "hh:nn:ss" of a time of day
    record.DESC = description;
    record.FLAG = props.CallFlag.load() || state.marked == 1;
    if (state.answeredByMachine == 1)
        record.TYPE = ctAnsweringMachine;
    else if (props.CH_NUMBER.load() == 2)
        record.TYPE = ctMicrophone;
    else if (state.digits.starts_with('+'))
        record.TYPE = ctOutgoing;
    else
        record.TYPE = ctIncoming;
    record.SoundFName = std::string(kRecordingExtension);
    if (record.NUMBER.size() > 4 && record.TYPE == ctOutgoing)
        record.NUMBER = StripDialPrefixes(record.NUMBER, parms);

    // The whole length decides, not the wrapped text: a call of a day and a few seconds is no short call.
    if (netSeconds < parms.MIN_RECORD_LENGTH) return FillResult::TooShort;
    return m_database.AddRecord(record) && record.ID != 0 ? FillResult::Stored : FillResult::NotStored;
}

std::string TFileHandler::StripDialPrefixes(const std::string& number, const TGeneralParms& parms) {
    constexpr std::size_t kKeep = 1000;
    auto strip = [](const std::string& text, const std::string& prefixSetting) {
        if (trim(prefixSetting).empty()) return text;
        std::string prefix;
        for (char c : trim(prefixSetting))
            if (c != ',' && c != '#' && c != '*') prefix += c;
        if (!text.starts_with(prefix)) return text;
        return text.substr(prefix.size(), kKeep);
    };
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
                const std::string folder = dayFolderLocked(false, date, nullptr);
                if (folder.empty()) continue;
                std::error_code ec;
                for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
                    const std::string name = it->path().filename().string();
                    std::error_code typeError;
                    if (!name.starts_with(kTemporaryPrefix) || !it->is_regular_file(typeError)) continue;
                    found.push_back({folder, name});
                }
            }
        }
    }

    int recovered = 0;
    for (const Found& f : found) {
        const bool open = std::any_of(m_active.begin(), m_active.end(), [&](const auto& entry) {
            return entry.second->temporaryPath() == f.folder + f.name;
        });
        if (!open && recoverFile(f.folder, f.name)) ++recovered;
    }
    return recovered;
}

int32_t TFileHandler::callTypeOfLine(int32_t channelId) const {
    if (m_channelProperties == nullptr) return ctIncoming;
    auto g = m_channelProperties->lockList();
    const TChannelProperties* line = m_channelProperties->findChannel(channelId);
    return line != nullptr && line->CH_NUMBER.load() == 2 ? ctMicrophone : ctIncoming;
}

bool TFileHandler::recoverFile(const std::string& folder, const std::string& name) {
    const std::string path = folder + name;
    const auto info = parseTemporaryName(name);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (info && !ec && size == 0) {  // made, but the recording never began
        fs::remove(path, ec);
        m_logger.debug(fill(storagetext::kRecoveryEmptyRemoved, path.c_str()));
        return false;
    }
    const auto length = info ? audio::GsmWaveWriter::repairHeader(path) : std::nullopt;
    if (!length) {
        m_logger.warning(fill(storagetext::kRecoveryNotRecording, path.c_str()));
        return false;
    }
    if (length->blocks == 0) {
        fs::remove(path, ec);
        m_logger.debug(fill(storagetext::kRecoveryEmptyRemoved, path.c_str()));
        return false;
    }

    const int64_t seconds = static_cast<int64_t>(length->seconds);
    const system_clock::time_point start = fromOleDate(makeOleDate(info->start));
    const OleDateParts end = localParts(start + std::chrono::seconds(seconds));
    TKytRecord record;
    record.CH_ID = info->channelId;
    record.TYPE = callTypeOfLine(info->channelId);
    record.STARTDATE = dateText(info->start);
    record.STARTTIME = timeText(info->start);
    record.ENDDATE = dateText(end);
    record.ENDTIME = timeText(end);
    record.DURATION = secondsToTimeText(seconds % kSecondsPerDay);
    record.DESC = storagetext::kRecoveredDesc;
    record.SoundFName = std::string(kRecordingExtension);
    if (!m_database.AddRecord(record) || record.ID == 0) {
        m_logger.error(fill(storagetext::kRecoveryNotStored, path.c_str()));
        return false;
    }

    // Filed where its STARTDATE says, like every finished recording.
    std::string target =
        dayFolderLocked(true, {info->start.year, info->start.month, info->start.day}, nullptr);
    if (target.empty()) target = folder;
    target += record.SoundFName;
    std::string why;
    if (!moveWithoutReplacing(path, target, why)) {
        // Without its file the record would only point at nothing; the next start tries again.
        logError(fill(storagetext::kRenameError, path.c_str(), target.c_str(), why.c_str()));
        m_database.DeleteRecordById(std::to_string(record.ID));
        return false;
    }
    m_logger.information(fill(storagetext::kRecovered, name.c_str(), record.ID, record.DURATION.c_str()));
    notifyNewRecord(record.ID);
    return true;
}

}  // namespace kovan
