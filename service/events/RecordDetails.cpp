/*
 * Builds the HTML body of a recording mail from a call record. Each field gets its label from
 * mailtext and ends with the line break, and a start date that parses is rewritten from
 * year/month/day to day/month/year.
 */
#include "service/events/RecordDetails.h"

#include <iterator>

#include "common/text/Utils.h"
#include "service/events/Texts.h"

namespace kovan {

namespace {

// 2009/03/27 → 27/03/2009; a text that is not a date stays as it is.
std::string dayMonthYear(const std::string& date) {
    const std::optional<DateParts> parts = textToDate(date);
    if (!parts) return date;
    return paddedNumber(parts->day, 2) + "/" + paddedNumber(parts->month, 2) + "/" +
           paddedNumber(parts->year, 4);
}

}  // namespace

std::string callTypeName(int32_t type) {
    // The range is checked before indexing, so a stored type outside the names table, whether
    // negative or too large, gives an empty name instead of reading past the array.
    if (type < 0 || type >= static_cast<int32_t>(std::size(mailtext::kTypeNames))) return {};
    return mailtext::kTypeNames[type];
}

std::string recordDetails(const TKytRecord& record, const std::string& bookName) {
    const std::string br = mailtext::kLineBreak;
    std::string text = mailtext::kDetailType + callTypeName(record.TYPE) + br;
    // Microphone recordings have no remote party, so the number and phone-book name lines are left
    // out for them.
    if (record.TYPE != ctMicrophone) {
        text += mailtext::kDetailNumber + record.NUMBER + br;
        text += mailtext::kDetailName + bookName + br;
    }
    text += mailtext::kDetailDate + dayMonthYear(record.STARTDATE) + br;
    text += mailtext::kDetailTime + record.STARTTIME + br;
    text += mailtext::kDetailDuration + record.DURATION + br;
    text += mailtext::kDetailNote + record.DESC + br;
    text += mailtext::kDetailFile + record.SoundFName;
    return text;
}

}  // namespace kovan
