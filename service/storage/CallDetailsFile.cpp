/*
 * Turns what is known of a recording's call into "KEY=value" lines and back, and keeps that text
 * in a small file beside the recording's temporary file. toText and write build the text and lay
 * it over the file; read and fromText get it back, refusing files over kRoom and texts without a
 * channel or a start. nameFor and temporaryNameOf map between the ".tmp" and ".call" names.
 */
#include "service/storage/CallDetailsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kovan {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
// Twelve keys with values this long stay well inside the room.
constexpr std::size_t kMaxValue = 255;

// A value stays on its line.
std::string oneLine(std::string_view value) {
    // Replacing instead of dropping keeps the length the cut allowed, and a newline left in a
    // value would start a false KEY=value line on read.
    std::string out(value);
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    return out;
}

std::optional<int32_t> toInt(std::string_view text) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole number counts: "12x", "" and values outside int32_t all give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool writeAt(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // pwrite at the running offset puts the text at the start of the file whatever the
        // descriptor's position; short writes go on from where they stopped, and a zero-byte write
        // is taken as failure so the loop cannot spin.
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// "Kovan_a.tmp" gives "Kovan_a.call"; "Kovan_a.wav" gives an empty name.
std::string CallDetailsFile::nameFor(std::string_view temporaryName) {
    if (!temporaryName.ends_with(kTemporarySuffix)) return {};
    temporaryName.remove_suffix(kTemporarySuffix.size());
    return std::string(temporaryName) + std::string(kSuffix);
}

std::string CallDetailsFile::temporaryNameOf(std::string_view detailsName) {
    // A bare ".call" has no base name and also gives empty.
    if (!detailsName.ends_with(kSuffix) || detailsName.size() == kSuffix.size()) return {};
    detailsName.remove_suffix(kSuffix.size());
    return std::string(detailsName) + std::string(kTemporarySuffix);
}

std::string CallDetailsFile::toText(const CallDetails& d) {
    const TKytRecord& r = d.record;
    std::string out;
    auto line = [&out](std::string_view key, std::string_view value) {
        out += key;
        out += '=';
        // Each value is cut so that the whole text always fits the file's room.
        out += oneLine(value.substr(0, kMaxValue));
        out += '\n';
    };
    line("CH_ID", std::to_string(r.CH_ID));
    line("TYPE", std::to_string(r.TYPE));
    line("DIGITS", d.digits);
    line("NUMBER", r.NUMBER);
    line("STARTDATE", r.STARTDATE);
    line("STARTTIME", r.STARTTIME);
    // Unfinished details carry only the first six keys; the end fields and FINISHED come only once
    // the record is complete.
    if (d.finished) {
        line("ENDDATE", r.ENDDATE);
        line("ENDTIME", r.ENDTIME);
        line("DURATION", r.DURATION);
        line("DESC", r.DESC);
        line("FLAG", r.FLAG ? "1" : "0");
        line("FINISHED", "1");
    }
    return out;
}

std::optional<CallDetails> CallDetailsFile::fromText(std::string_view text) {
    CallDetails d;
    bool haveChannel = false;
    while (!text.empty()) {
        // The last line may lack a newline: find then gives npos, which min turns into the text's
        // size, and the prefix removal likewise stops at the end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t eq = line.find('=');
        // Lines without '=' and unknown keys are skipped; a key that repeats keeps its last value,
        // and a value may itself hold '=' since only the first one splits.
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        TKytRecord& r = d.record;
        if (key == "CH_ID") {
            const auto v = toInt(value);
            if (!v) return std::nullopt;
            r.CH_ID = *v;
            haveChannel = true;
        } else if (key == "TYPE") {
            const auto v = toInt(value);
            // One bad CH_ID or TYPE rejects the whole text rather than being skipped.
            if (!v || *v < ctIncoming || *v > ctAnsweringMachine) return std::nullopt;
            r.TYPE = *v;
        } else if (key == "DIGITS") {
            d.digits = value;
        } else if (key == "NUMBER") {
            r.NUMBER = value;
        } else if (key == "STARTDATE") {
            r.STARTDATE = value;
        } else if (key == "STARTTIME") {
            r.STARTTIME = value;
        } else if (key == "ENDDATE") {
            r.ENDDATE = value;
        } else if (key == "ENDTIME") {
            r.ENDTIME = value;
        } else if (key == "DURATION") {
            r.DURATION = value;
        } else if (key == "DESC") {
            r.DESC = value;
        } else if (key == "FLAG") {
            // Any FLAG value but "1" reads as false.
            r.FLAG = value == "1";
        } else if (key == "FINISHED") {
            d.finished = value == "1";
        }
    }
    if (!haveChannel || d.record.STARTDATE.empty() || d.record.STARTTIME.empty()) return std::nullopt;
    // A torn or partial finish is no finish: the recording's own length then tells the end.
    if (d.finished && (d.record.ENDDATE.empty() || d.record.ENDTIME.empty() || d.record.DURATION.empty()))
        d.finished = false;
    return d;
}

bool CallDetailsFile::write(const std::string& path, const CallDetails& details, std::string* error) {
    const std::string text = toText(details);
    // Without O_TRUNC the file keeps its blocks; the ftruncate after the write drops any tail of a
    // longer earlier version.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    bool ok = fd >= 0;
    // In place, never longer than the file system's first block: a rewrite needs no new room.
    if (ok) ok = writeAt(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    // Taken before close so close cannot change it; after a failed open it is open's own error.
    const int failure = errno;
    if (fd >= 0) ::close(fd);
    if (!ok && error) *error = std::strerror(failure);
    return ok;
}

std::optional<CallDetails> CallDetailsFile::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file over kRoom was not written by write and is refused unread.
    if (text.size() > kRoom) return std::nullopt;
    return fromText(text);
}

}  // namespace kovan
