/*
 * Lists, deletes and creates announcement files for client commands, working in the folder that
 * announcementFolder() derives from the data folder on each call, so a data-folder move takes
 * effect at once. Only names() takes the lock; GetRESFile and announcementName go through it, and
 * every call lists the folder afresh. CopyRecord finds a record's recording through the database
 * and the day-folder callback, copies it in and hands it to the conversion callback. Failures
 * become reply texts rather than exceptions.
 */
#include "service/storage/TAnnouncements.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "common/log/KytException.h"
#include "common/text/ClientInput.h"
#include "common/text/TItemStreamer.h"
#include "service/db/TDatabase.h"
#include "service/storage/TConverter.h"
#include "service/storage/Texts.h"

namespace kovan {

namespace fs = std::filesystem;

namespace {

// Fills a printf format with one string; snprintf cuts a result longer than the buffer.
std::string fill(const char* format, const std::string& a) {
    char text[1024];
    std::snprintf(text, sizeof text, format, a.c_str());
    return text;
}

std::string fill(const char* format, const std::string& a, const std::string& b) {
    char text[2048];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    return text;
}

}  // namespace

// The throw inside each conditional makes a missing logger, database or data folder fail
// construction; dayFolder and convert may be empty, and CopyRecord then fails.
TAnnouncements::TAnnouncements(Setup setup)
    : m_logger(setup.logger ? *setup.logger : throw std::invalid_argument("TAnnouncements: logger")),
      m_database(setup.database ? *setup.database : throw std::invalid_argument("TAnnouncements: database")),
      m_dataFolder(setup.dataFolder ? std::move(setup.dataFolder)
                                    : throw std::invalid_argument("TAnnouncements: data folder")),
      m_dayFolder(std::move(setup.dayFolder)),
      m_convert(std::move(setup.convert)) {}

std::string TAnnouncements::announcementFolder() const {
    return (fs::path(m_dataFolder()) / storagetext::kAnnouncementFolder).string();
}

// A missing folder gives an empty list; an error while iterating throws, and names() logs it.
std::vector<std::string> TAnnouncements::namesLocked() const {
    std::vector<std::string> out;
    const fs::path folder = announcementFolder();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    const std::string extension = storagetext::kAnnouncementExtension;
    fs::directory_iterator it(folder, ec);
    if (ec) throw fs::filesystem_error("directory_iterator", folder, ec);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw fs::filesystem_error("directory_iterator", folder, ec);
        const std::string name = it->path().filename().string();
        // The length test skips a file named only by the extension, which would give an empty
        // name.
        if (name.size() > extension.size() && name.ends_with(extension))
            out.push_back(name.substr(0, name.size() - extension.size()));
    }
    // Sorted by byte value, the order announcementName counts in.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TAnnouncements::names() {
    std::lock_guard g(m_lock);
    try {
        return namesLocked();
    } catch (const std::exception& e) {
        m_logger.error(std::string(storagetext::kGetResFileError) + e.what());
        return {};
    }
}

std::string TAnnouncements::GetRESFile() {
    TItemStreamer streamer;
    for (const std::string& name : names()) streamer.addText(name);
    return streamer.result();
}

// n=1 gives the first sorted name; 0, a negative n or one past the end gives nothing. The list is
// read again here, so a number can point to another name after files change.
std::optional<std::string> TAnnouncements::announcementName(int n) {
    const std::vector<std::string> all = names();
    if (n < 1 || static_cast<std::size_t>(n) > all.size()) return std::nullopt;
    return all[static_cast<std::size_t>(n - 1)];
}

std::string TAnnouncements::DeleteAnnouncement(const std::string& name) {
    // Checked first, so no path outside the folder is ever built.
    if (!isPlainFileName(name)) return "0";
    try {
        const fs::path folder = announcementFolder();
        for (const char* extension :
             {storagetext::kAnnouncementExtension, storagetext::kAnnouncementCopyExtension}) {
            const fs::path file = folder / (name + extension);
            std::error_code ec;
            // An error while checking is taken as absent; a failed remove throws and the reply is
            // "0".
            if (fs::exists(file, ec)) fs::remove(file);  // throws on failure
        }
        m_logger.information(fill(storagetext::kAnnouncementDeleted, name));
        return "1";
    } catch (const std::exception&) {
        return "0";
    }
}

std::string TAnnouncements::CopyRecord(const std::string& idText, const std::string& newName) {
    try {
        const std::optional<std::int32_t> id = parseClientId(idText);
        if (!id) throw KytException(storagetext::kBadRecordId);
        if (!isPlainFileName(newName)) throw KytException(storagetext::kNotPlainName);
        const std::unique_ptr<TKytRecord> record = m_database.GetRecord(*id);
        // A missing record counts as done, as the header states.
        if (!record) return storagetext::kCopyRecordDone;
        const std::string dayFolder = m_dayFolder ? m_dayFolder(record->STARTDATE) : std::string();
        if (dayFolder.empty()) throw KytException(storagetext::kPlayerNoFileHandler);
        const fs::path source = fs::path(dayFolder) / record->SoundFName;

        const fs::path folder = announcementFolder();
        std::error_code ec;
        // is_directory is tried first, so an existing folder is never recreated.
        if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec))
            throw KytException(fill(storagetext::kCreateFileError, folder.string()));
        const fs::path target = folder / newName;
        // Copied under a working name and renamed once whole: a client fetching the announcement's copy
        // never gets part of it.
        // (A short name of its own: the client's name may already be as long as a file name can be.)
        const fs::path part =
            folder / (".copy-" + std::to_string(std::hash<std::string>{}(newName)) + TConverter::kPartSuffix);
        // On a failed copy or rename the part file is removed and the error goes on to the outer
        // handler.
        try {
            fs::copy_file(source, part, fs::copy_options::overwrite_existing);
            fs::rename(part, target);
        } catch (const std::exception&) {
            fs::remove(part, ec);
            throw;
        }
        // A copy whose conversion was not taken still stays in the folder; only the reply reports
        // the failure.
        if (!m_convert || !m_convert(target.string())) throw KytException(storagetext::kConvertError);
        return storagetext::kCopyRecordDone;
    } catch (const std::exception&) {
        // The inputs go through printableText before they reach the log and the reply.
        const std::string text =
            fill(storagetext::kCopyRecordError, printableText(idText), printableText(newName));
        m_logger.debug(text);
        return text;
    }
}

}  // namespace kovan
