/*
 * Files the recordings that lie in the data folder but that no RECORD row names. It lists the
 * yyyy/mm/dd day folders, collects their numbered .wav files and the highest number among them,
 * raises record ids above that number, then adds one record per orphan in date and number order. A
 * record's start comes from a close enough leftover call-details file of the same folder, else
 * from the file's last change less its duration, else from the folder's midnight. The file takes
 * its record's name through the place and unplace callbacks given to AddRecord, and a matched
 * details file is removed once the record is stored.
 */
#include "service/storage/TReindexer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/audio/WaveReader.h"
#include "common/model/TKytRecord.h"
#include "common/platform/OleDate.h"
#include "common/text/Utils.h"
#include "service/db/TDatabase.h"
#include "service/storage/CallDetailsFile.h"
#include "service/storage/Texts.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

template <class... Args>
std::string fill(const char* format, Args... args) {
    char text[1024];
    // Texts longer than the buffer are cut to 1023 characters by snprintf.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

bool allDigits(const std::string& text) {
    // An empty name is not a number, so it never counts as a numbered folder or recording.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> numberedFolders(const fs::path& parent, std::size_t digits) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A listing error ends the loop and returns what was collected so far; entries whose type
    // cannot be read are skipped. Names of equal length sort numerically, so years, months and
    // days come out in order.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.size() == digits && allDigits(name) && it->is_directory(typeError)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

OleDateParts localParts(system_clock::time_point t) { return splitOleDate(toOleDate(t)); }

bool sameDay(const OleDateParts& p, const DateParts& d) {
    return p.year == d.year && p.month == d.month && p.day == d.day;
}

// A leftover call-details file of a day folder and the start it tells.
struct LeftDetails {
    std::string path;
    CallDetails details;
    system_clock::time_point start;
    bool used = false;
};

// A recording no record names.
struct Orphan {
    fs::path folder;
    DateParts date;
    long long number = 0;
    std::string name;
};

std::optional<system_clock::time_point> startOf(const TKytRecord& record) {
    const auto date = textToDate(record.STARTDATE);
    const int64_t seconds = timeTextToSeconds(record.STARTTIME);
    // An unparsable STARTDATE or a negative second count from STARTTIME yields no start.
    if (!date || seconds < 0) return std::nullopt;
    OleDateParts p;
    p.year = date->year;
    p.month = date->month;
    p.day = date->day;
    // Example: a STARTTIME worth 50730 seconds gives 14:05:30.
    p.hour = static_cast<int>(seconds / 3600);
    p.minute = static_cast<int>(seconds / 60 % 60);
    p.second = static_cast<int>(seconds % 60);
    return fromOleDate(makeOleDate(p));
}

std::vector<LeftDetails> leftDetailsIn(const fs::path& folder) {
    std::vector<LeftDetails> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(CallDetailsFile::kSuffix)) continue;
        const std::string recording = CallDetailsFile::temporaryNameOf(name);
        std::error_code existsError;
        // One whose recording is still there belongs to that recording (recovered at the next start).
        if (recording.empty() || fs::exists(folder / recording, existsError)) continue;
        // Unreadable details files, and those whose record has no valid start, are left out, so
        // they can never be matched.
        const auto details = CallDetailsFile::read(it->path().string());
        if (!details) continue;
        const auto start = startOf(details->record);
        if (!start) continue;
        out.push_back({it->path().string(), *details, *start});
    }
    return out;
}

// The file's last change, as the recorder's last write.
std::optional<system_clock::time_point> lastChange(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // Both the seconds and the nanoseconds of st_mtim go into the time point.
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Moves a file to a name that must not exist yet.
bool moveToFreeName(const fs::path& from, const fs::path& to) {
    // link fails when the target name exists, so no file is ever overwritten; the old name is
    // removed only after the new one exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

TReindexer::TReindexer(TLogger& logger, TDatabase& database, std::string dataFolder)
    : m_logger(logger), m_database(database), m_dataFolder(std::move(dataFolder)) {}

TReindexer::Result TReindexer::run() {
    Result result;
    // The one question the database is asked beyond its own operations: which files records name.
    const auto named = m_database.OpenSelect("SELECT STARTDATE, SOUNDFNAME FROM RECORD");
    // Without the list of named files no recording can be told apart, so the run stops with ok
    // false and nothing filed.
    if (!named) {
        m_logger.error(storagetext::kReindexNoRecords);
        return result;
    }
    result.ok = true;
    std::set<std::string> filed;  // "yyyy/mm/dd/<name>"
    for (std::size_t row = 0; row < named->rows.size(); ++row)
        filed.insert(named->value(row, "STARTDATE") + "/" + named->value(row, "SOUNDFNAME"));

    std::vector<Orphan> orphans;
    long long highest = 0;
    for (const auto& year : numberedFolders(m_dataFolder, 4)) {
        for (const auto& month : numberedFolders(year, 2)) {
            for (const auto& day : numberedFolders(month, 2)) {
                const DateParts date{std::stoi(year.filename().string()), std::stoi(month.filename().string()),
                                     std::stoi(day.filename().string())};
                const std::string dateText = dateToText(date.year, date.month, date.day);
                std::error_code ec;
                for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
                    const std::string name = it->path().filename().string();
                    const std::string stem = it->path().stem().string();
                    std::error_code typeError;
                    // A stem of at most 18 digits always fits in a long long, so stoll below
                    // cannot overflow; folders, other extensions and non-numeric names are
                    // ignored.
                    if (it->path().extension() != ".wav" || !allDigits(stem) || stem.size() > 18 ||
                        !it->is_regular_file(typeError))
                        continue;
                    const long long number = std::stoll(stem);
                    // highest also covers recordings that records already name, so the raised ids
                    // clear every number in use on disk.
                    highest = std::max(highest, number);
                    if (!filed.contains(dateText + "/" + name)) orphans.push_back({day, date, number, name});
                }
            }
        }
    }
    // Ids are raised only when at least one recording needs filing.
    if (orphans.empty()) return result;
    // New ids above every file on disk: no record takes the name of a file it did not make.
    m_database.RaiseRecordIdsAbove(highest);
    // Sorting by date and number keeps each day folder's orphans together, which the single-folder
    // details cache below relies on, and files a day's recordings in number order.
    std::sort(orphans.begin(), orphans.end(), [](const Orphan& a, const Orphan& b) {
        return std::tie(a.date.year, a.date.month, a.date.day, a.number) <
               std::tie(b.date.year, b.date.month, b.date.day, b.number);
    });

    fs::path detailsFolder;
    std::vector<LeftDetails> details;
    for (const Orphan& orphan : orphans) {
        const fs::path file = orphan.folder / orphan.name;
        audio::WaveReader reader;
        // A file that does not open or has a zero sample rate is counted as unreadable and left in
        // place; the check also keeps the division below defined.
        if (!reader.open(file.string()) || reader.info().sampleRate == 0) {
            m_logger.warning(fill(storagetext::kReindexNotRecording, file.c_str()));
            ++result.unreadable;
            continue;
        }
        // The duration is in whole seconds, truncated.
        const int64_t seconds = static_cast<int64_t>(reader.info().frames / reader.info().sampleRate);
        reader.close();
        // Details are read again only when the folder changes, so used flags hold across all of
        // one folder's orphans.
        if (orphan.folder != detailsFolder) {
            detailsFolder = orphan.folder;
            details = leftDetailsIn(orphan.folder);
        }

        // The start: the last change less the duration, when that is on the folder's day; else the day's
        // beginning (a file copied or restored later).
        OleDateParts midnight;
        midnight.year = orphan.date.year;
        midnight.month = orphan.date.month;
        midnight.day = orphan.date.day;
        system_clock::time_point start = fromOleDate(makeOleDate(midnight));
        if (const auto changed = lastChange(file)) {
            const auto guess = *changed - std::chrono::seconds(seconds);
            // Example: a last change at 14:05:30 with 90 seconds of audio gives 14:04:00; a guess
            // on another day, as for a file copied later, keeps midnight.
            if (sameDay(localParts(guess), orphan.date)) start = guess;
        }
        LeftDetails* match = nullptr;
        for (LeftDetails& d : details) {
            const auto apart = std::chrono::abs(d.start - start);
            // The nearest unused details within kDetailsMatchSeconds win, ties keep the first, and
            // used ones are skipped so one details file serves at most one recording.
            if (d.used || apart > std::chrono::seconds(kDetailsMatchSeconds)) continue;
            if (match == nullptr || apart < std::chrono::abs(match->start - start)) match = &d;
        }

        TKytRecord record;
        record.TYPE = ctUnknown;
        if (match != nullptr) {
            match->used = true;
            start = match->start;
            record.CH_ID = match->details.record.CH_ID;
            record.TYPE = match->details.record.TYPE;
            record.NUMBER = match->details.record.NUMBER;
        }
        // Times come from the chosen start, while STARTDATE is always the folder's date, from
        // which the day folder is found again.
        const OleDateParts from = localParts(start);
        const OleDateParts to = localParts(start + std::chrono::seconds(seconds));
        record.STARTDATE = dateToText(orphan.date.year, orphan.date.month, orphan.date.day);
        record.STARTTIME = timeToText(from.hour, from.minute, from.second);
        record.ENDDATE = dateToText(to.year, to.month, to.day);
        record.ENDTIME = timeToText(to.hour, to.minute, to.second);
        // Durations of a day or more wrap: 90000 seconds are stored as 3600.
        record.DURATION = secondsToTimeText(seconds % 86400);
        record.DESC = storagetext::kReindexedDesc;
        record.SoundFName = ".wav";
        // AddRecord supplies the new name; place renames the file to it without overwriting, and
        // unplace moves it back under its old name.
        const auto place = [&](int32_t, const std::string& soundFName) {
            return moveToFreeName(file, orphan.folder / soundFName);
        };
        const auto unplace = [&](int32_t, const std::string& soundFName) {
            moveToFreeName(orphan.folder / soundFName, file);
        };
        // A record that cannot be stored is logged and not counted as filed.
        if (!m_database.AddRecord(record, place, unplace)) {
            m_logger.error(fill(storagetext::kReindexNotStored, file.c_str()));
            continue;
        }
        ++result.filed;
        // The details file is removed only after its record was stored.
        if (match != nullptr) {
            std::error_code ec;
            fs::remove(match->path, ec);  // told what it knew
        }
        m_logger.information(fill(storagetext::kReindexedFile, file.c_str(), record.ID, record.DURATION.c_str()));
    }
    m_logger.information(fill(storagetext::kReindexed, result.filed, m_dataFolder.c_str()));
    return result;
}

}  // namespace kovan
