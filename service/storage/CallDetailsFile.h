#pragma once
// What the service knows of a call that is being recorded, kept in a small file beside the recording's
// temporary file ("Kovan_..._<unique>.call" beside "Kovan_..._<unique>.tmp"): written when the recording
// starts, rewritten when the caller's or the dialled number arrives, and completed with the whole call
// record when the recording ended but its record could not be stored yet. After a crash, or a stop with
// records still waiting, the next start files the recording as the call it was instead of as an
// anonymous incoming call.
//
// Each version is written in place and stays inside the file system's first block of the file (values are
// cut to 255 bytes), so once the file exists a full disk cannot keep the number or the finished record
// from being noted.
//
// Threads: plain functions; the file handler calls them under its lock.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/TKytRecord.h"

namespace kovan {

struct CallDetails {
    // Always: CH_ID, TYPE, NUMBER (the bare number as the record would take it), STARTDATE, STARTTIME.
    // Once finished, every field of the record but ID and SOUNDFNAME.
    TKytRecord record;
    std::string digits;     // the line's number text as it was ("-X0532...Y", "+0212...")
    bool finished = false;  // the recording ended: `record` is complete

    bool operator==(const CallDetails&) const = default;
};

class CallDetailsFile {
public:
    static constexpr std::string_view kSuffix = ".call";
    // The text never grows past this.
    static constexpr std::size_t kRoom = 4096;

    // "<name without .tmp>.call"; empty for a name that does not end in ".tmp".
    static std::string nameFor(std::string_view temporaryName);
    // The temporary file name a details file belongs to; empty for any other name.
    static std::string temporaryNameOf(std::string_view detailsName);

    // The text of the file: "KEY=value" lines.
    static std::string toText(const CallDetails& details);
    // Nothing when the text holds no channel or no start.
    static std::optional<CallDetails> fromText(std::string_view text);

    // Creates the file or rewrites it in place; false with errno's text in `error`.
    static bool write(const std::string& path, const CallDetails& details, std::string* error = nullptr);
    static std::optional<CallDetails> read(const std::string& path);
};

}  // namespace kovan
