/*
 * Builds where a call record's recording file lies: a day folder made from the record's STARTDATE
 * under the data folder, with SoundFName appended.
 */
#include "service/events/IMailRecords.h"

#include "common/text/Utils.h"

namespace kovan {

std::string IMailRecords::dayFolder(const std::string& dataFolder, const std::string& startDate) {
    if (dataFolder.empty()) return {};
    const std::optional<DateParts> date = textToDate(startDate);
    if (!date) return {};
    std::string folder = dataFolder;
    // back() is safe because an empty folder already returned; "data" and "data/" both give
    // "data/yyyy/mm/dd/".
    if (folder.back() != '/') folder += '/';
    folder += paddedNumber(date->year, 4) + "/" + paddedNumber(date->month, 2) + "/" +
              paddedNumber(date->day, 2) + "/";
    return folder;
}

std::string IMailRecords::recordingFile(const std::string& dataFolder, const TKytRecord& record) {
    const std::string folder = dayFolder(dataFolder, record.STARTDATE);
    return folder.empty() ? std::string() : folder + record.SoundFName;
}

}  // namespace kovan
