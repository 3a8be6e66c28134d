#pragma once
// Playing a stored recording into the telephone line and dialling digits on it, at a client's request.
// Both go to the first channel of the channel list (the telephone line of the first device): the
// recording is converted next to itself into the device playback format ("<id>.res", which the device
// reader deletes after playing) and handed to the channel's device; the digits are completed with the
// outside-line and service numbers first. While a recording plays, the channel keeps the time it takes as
// excluded time, which the file handler later subtracts from the call's duration.
//
// Threads: client connection threads. The conversion runs on the calling thread, outside the channel
// list's lock; the requests to the channel run inside it (through FirstChannel), which keeps the channel
// alive meanwhile.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "service/storage/IPlayToLineChannel.h"

namespace kovan {

class TDatabase;

class TLinePlayback {
public:
    // Runs the function with the first channel of the channel list, under the list's lock; the pointer is
    // null when that channel cannot play to the line. False, without calling it, when the list is empty.
    using FirstChannel = std::function<bool(const std::function<void(IPlayToLineChannel*)>&)>;

    struct Setup {
        TLogger* logger = nullptr;      // required
        TDatabase* database = nullptr;  // required
        // The day folder of a record's STARTDATE, or empty when there is none.
        std::function<std::string(std::string_view dateText)> dayFolder;
        FirstChannel firstChannel;  // required
        // Tells every client that playing to the line has ended (command 101 to all).
        std::function<void()> tellPlayingEnded;
        std::function<std::chrono::system_clock::time_point()> clock;  // empty: the system clock
    };

    // Throws std::invalid_argument when a required part is missing.
    explicit TLinePlayback(Setup setup);

    // The digit string for a number: numbers of more than 4 characters get SERVICE_NO in front when they
    // begin with one of the PREFIX items (always, when PREFIX is blank), then EXT_LINE_NO and "," (a
    // dialling pause) unless they already begin with it.
    static std::string BuildDialNumber(const std::string& number, const TGeneralParms& parms);

    // Command 100: dials the built number on the first channel's line; a refusal is logged. Nothing
    // happens without a channel.
    void DialNumber(const std::string& number, const TGeneralParms& parms);
    // Command 101 with a record id. Nothing happens without a channel, for an id that is not a number or
    // has no record; a failed conversion is logged by the converter; a channel that refuses is logged and
    // every client is told that playing ended.
    void PlayRecordToLine(const std::string& idText);
    // Command 101 without an id: the excluded time becomes the time played so far, and the device stops.
    void StopPlayToLine();

private:
    std::chrono::system_clock::time_point now() const;

    TLogger& m_logger;
    TDatabase& m_database;
    const std::function<std::string(std::string_view)> m_dayFolder;
    const FirstChannel m_firstChannel;
    const std::function<void()> m_tellPlayingEnded;
    const std::function<std::chrono::system_clock::time_point()> m_clock;
};

}  // namespace kovan
