#include "service/events/IMailRecords.h"

#include "common/text/Utils.h"

namespace kovan {

std::string IMailRecords::dayFolder(const std::string& dataFolder, const std::string& startDate) {
    if (dataFolder.empty()) return {};
    const std::optional<DateParts> date = textToDate(startDate);
    if (!date) return {};
    std::string folder = dataFolder;
    if (folder.back() != '/') folder += '/';
    folder += paddedNumber(date->year, 4) + "/" + paddedNumber(date->month, 2) + "/" + paddedNumber(date->day, 2) + "/";
    return folder;
}

}  // namespace kovan
