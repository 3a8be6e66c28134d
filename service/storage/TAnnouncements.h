#pragma once
// The announcement files: answering-machine greetings and warning announcements in the folder "RES" of
// the data folder. Each announcement is a name with up to two files: name + ".res", the raw samples in the
// device playback format that the device plays into the line, and name + ".wav", a copy of the recording
// it was made from, which clients listen to. An announcement exists once its ".res" file does.
//
// Names come from clients; only plain file names are accepted (no folder part, no "..", no control
// character), so no request reaches outside the announcement folder.
//
// Threads: client connection threads. Listing runs under the object's lock; the other operations do not
// need it (each works on files of its own name).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/TLogger.h"

namespace kovan {

class TDatabase;

class TAnnouncements {
public:
    struct Setup {
        TLogger* logger = nullptr;      // required
        TDatabase* database = nullptr;  // required
        // The data folder in use (it moves with a data-folder move). Required.
        std::function<std::string()> dataFolder;
        // The day folder of a record's STARTDATE ("yyyy/mm/dd"), or empty when there is none.
        std::function<std::string(std::string_view dateText)> dayFolder;
        // Converts a copied announcement into the device format in the background (name + ".res" beside
        // it). False when the request was not taken.
        std::function<bool(const std::string& path)> convert;
    };

    // Throws std::invalid_argument when a required part is missing.
    explicit TAnnouncements(Setup setup);

    // Data folder + "/RES".
    std::string announcementFolder() const;

    // Command 99: the names of the ".res" files without their extension, in name order, separated by
    // chr(4); empty when the folder does not exist or cannot be read (logged).
    std::string GetRESFile();
    // The same names as a list.
    std::vector<std::string> names();
    // The n-th name of the list, counting from 1.
    std::optional<std::string> announcementName(int n);

    // Command 102: deletes name + ".res" and name + ".wav" where they exist. "1" when done, "0" on a
    // failure or a name that is not a plain file name.
    std::string DeleteAnnouncement(const std::string& name);

    // Command 211: copies the recording of a record into the announcement folder under newName (the
    // client sends it with ".wav") and hands the copy to the conversion. "True", also when the record
    // does not exist; on a failure, a bad id or a name that is not a plain file name, the filled text
    // "CopyRecord Hatası ..." (also logged at the debug level).
    std::string CopyRecord(const std::string& idText, const std::string& newName);

private:
    std::vector<std::string> namesLocked() const;

    TLogger& m_logger;
    TDatabase& m_database;
    const std::function<std::string()> m_dataFolder;
    const std::function<std::string(std::string_view)> m_dayFolder;
    const std::function<bool(const std::string&)> m_convert;

    std::mutex m_lock;  // serialises listing the folder
};

}  // namespace kovan
