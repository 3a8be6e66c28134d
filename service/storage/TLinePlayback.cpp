/*
 * Carries out the line-playback commands on the channel reached through the injected FirstChannel
 * function. Dialling builds a digit string and requests a digits action. Playing looks up the
 * record, converts its sound file in the record's day folder and hands the result file to the
 * channel. Stopping stores how long the recording played. Each request to the channel runs inside
 * a FirstChannel callback, so the channel is used only for the length of that call.
 */
#include "service/storage/TLinePlayback.h"

#include <filesystem>
#include <stdexcept>

#include "common/text/ClientInput.h"
#include "common/text/Utils.h"
#include "service/db/TDatabase.h"
#include "service/storage/TConverter.h"
#include "service/storage/Texts.h"

namespace kovan {

// Each required part is checked in the member initialisers, in declaration order, so a missing
// logger is reported before a missing database or first channel; dayFolder, tellPlayingEnded and
// clock may stay empty.
TLinePlayback::TLinePlayback(Setup setup)
    : m_logger(setup.logger ? *setup.logger : throw std::invalid_argument("TLinePlayback: logger")),
      m_database(setup.database ? *setup.database : throw std::invalid_argument("TLinePlayback: database")),
      m_dayFolder(std::move(setup.dayFolder)),
      m_firstChannel(setup.firstChannel ? std::move(setup.firstChannel)
                                        : throw std::invalid_argument("TLinePlayback: first channel")),
      m_tellPlayingEnded(std::move(setup.tellPlayingEnded)),
      m_clock(std::move(setup.clock)) {}

std::chrono::system_clock::time_point TLinePlayback::now() const {
    // An injected clock, when set, replaces the system clock for both the playback start and the
    // stop time.
    return m_clock ? m_clock() : std::chrono::system_clock::now();
}

// Example: number "5551234", SERVICE_NO "9", PREFIX "55, 66" and EXT_LINE_NO "0". The item "55"
// matches, giving "95551234", which does not begin with "0", so the result is "0,95551234".
// Numbers of four characters or fewer come back unchanged, without the outside-line number too.
std::string TLinePlayback::BuildDialNumber(const std::string& number, const TGeneralParms& parms) {
    std::string result = number;
    if (number.size() <= 4) return result;
    const std::string serviceNo = trim(parms.SERVICE_NO);
    if (!serviceNo.empty()) {
        if (trim(parms.PREFIX).empty()) {
            result = serviceNo + result;
        } else {
            std::string_view rest = parms.PREFIX;
            while (true) {
                const std::size_t comma = rest.find(',');
                const std::string item = trim(rest.substr(0, comma));
                if (!item.empty() && number.starts_with(item)) {
                    result = serviceNo + result;
                    break;
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    const std::string extLine = trim(parms.EXT_LINE_NO);
    // The outside-line check looks at the built result, not the original number, so a SERVICE_NO
    // that already begins with EXT_LINE_NO gets no second copy.
    if (!extLine.empty() && !result.starts_with(extLine)) result = extLine + "," + result;
    return result;
}

void TLinePlayback::DialNumber(const std::string& number, const TGeneralParms& parms) {
    const std::string digits = BuildDialNumber(number, parms);
    m_firstChannel([&](IPlayToLineChannel* channel) {
        if (channel == nullptr || !channel->requestDeviceAction(digits, IPlayToLineChannel::daDigits))
            m_logger.error(storagetext::kDialError);
    });
}

void TLinePlayback::PlayRecordToLine(const std::string& idText) {
    // A call with a no-op function only asks whether the list has a channel, so nothing is read or
    // converted when there is none.
    if (!m_firstChannel([](IPlayToLineChannel*) {})) return;
    const std::optional<std::int32_t> id = parseClientId(idText);
    if (!id) return;
    const std::unique_ptr<TKytRecord> record = m_database.GetRecord(*id);
    if (!record) return;
    const std::string folder = m_dayFolder ? m_dayFolder(record->STARTDATE) : std::string();
    if (folder.empty()) return;
    // "<id>.wav" becomes "<id>.res" beside it.
    TConverter converter((std::filesystem::path(folder) / record->SoundFName).string(), &m_logger);
    if (!converter.Convert()) return;
    // Set inside the callback only after the channel took the file and its excluded time and start
    // were stored; any other outcome falls through to the error path below.
    bool accepted = false;
    m_firstChannel([&](IPlayToLineChannel* channel) {
        if (channel == nullptr ||
            !channel->requestDeviceAction(converter.resultPath(), IPlayToLineChannel::daClientFile))
            return;
        channel->setExcludedTime(record->DURATION);
        channel->setPlaybackStart(now());
        accepted = true;
    });
    if (accepted) return;
    m_logger.error(storagetext::kPlayToLineError);
    std::error_code ec;
    std::filesystem::remove(converter.resultPath(), ec);  // nobody is going to play it
    if (m_tellPlayingEnded) m_tellPlayingEnded();
}

void TLinePlayback::StopPlayToLine() {
    m_firstChannel([&](IPlayToLineChannel* channel) {
        if (channel == nullptr) return;
        const auto played =
            std::chrono::duration_cast<std::chrono::seconds>(now() - channel->playbackStart());
        // Example: started at 10:00:00 and stopped at 10:01:05.7, the difference truncates to 65
        // seconds, which replaces the full DURATION stored when playing began.
        channel->setExcludedTime(secondsToTimeText(played.count()));
        channel->requestPlaybackStop();
    });
}

}  // namespace kovan
