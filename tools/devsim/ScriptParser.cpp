/*
 * Turns script text into ScriptEvents: parse splits lines, parseLine strips the comment, reads the
 * time, an optional @K address and the verb, then dispatches to a table of switch verbs, a table
 * of argument-free verbs, inline checks, or parseCadence and parseAudio. Each failing check
 * records an Error through fail and drops only that line, so errors and events both accumulate
 * across the whole text and across repeated parse calls. After each call all events are
 * stable-sorted by time.
 */
#include "tools/devsim/ScriptParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "tools/devsim/Texts.h"

namespace kovan::devsim {
namespace {

constexpr std::string_view kSpace = " \t\r\v\f";
// Caller-ID digits allowed per burst, and characters per chars line.
constexpr std::size_t kMaxDigits = 20;
constexpr std::size_t kMaxChars = 255;

// Returns an empty view when s holds only whitespace; \r is in kSpace so CRLF scripts parse the
// same.
std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// Splits off the first word; rest keeps everything after it, trimmed.
std::string_view nextWord(std::string_view& rest) {
    rest = trim(rest);
    const std::size_t end = rest.find_first_of(kSpace);
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
    return word;
}

// The whole word must be a finite number: "1.5s" stops short of the end and "inf" is not finite,
// both giving nullopt.
std::optional<double> number(std::string_view word) {
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Like number but for int; a value past int's range such as 99999999999 fails with
// result_out_of_range.
std::optional<int> integer(std::string_view word) {
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || word.empty()) {
        return std::nullopt;
    }
    return value;
}

// "on"/"off" style switches; the first of the pair is the active one.
std::optional<bool> toggle(std::string_view word, std::string_view active, std::string_view inactive) {
    if (word == active) {
        return true;
    }
    if (word == inactive) {
        return false;
    }
    return std::nullopt;
}

// Only 1 to kMaxDigits ASCII decimal digits; no sign or other symbols.
bool validDigits(std::string_view digits) {
    return !digits.empty() && digits.size() <= kMaxDigits &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ScriptParser::ScriptParser(int deviceCount) : m_deviceCount(deviceCount) {}

std::string ScriptParser::describe(const Error& error) {
    return texts::kLinePrefix + std::to_string(error.line) + ": " + error.message;
}

bool ScriptParser::fail(int line, std::string message) {
    m_errors.push_back(Error{line, std::move(message)});
    return false;
}

bool ScriptParser::parse(std::string_view text, const std::string& baseDir) {
    // Counting from the error total before this call makes the result reflect only this text while
    // earlier errors stay listed.
    const std::size_t errorsBefore = m_errors.size();
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A final newline leaves text empty, so it adds no extra line number.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.size() > kMaxLineLength) {
            fail(number, texts::kLineTooLong);
            continue;
        }
        parseLine(line, number, baseDir);
    }
    // Stable, so equal times keep file order, cadence pairs included. Events from earlier calls
    // are sorted in too.
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.seconds < b.seconds; });
    return m_errors.size() == errorsBefore;
}

// loopSeconds stays 0: a parsed script never loops.
Script ScriptParser::script() const { return Script{m_events, 0}; }

// "cadence ON_S OFF_S COUNT": COUNT rings of ON_S seconds, OFF_S seconds apart, as ring on/off events.
bool ScriptParser::parseCadence(std::string_view rest, const ScriptEvent& first) {
    nextWord(rest);  // "cadence"
    const auto on = number(nextWord(rest));
    const auto off = number(nextWord(rest));
    const auto count = integer(nextWord(rest));
    if (!on || !off || !count || !rest.empty() || *on <= 0 || *on > kMaxCadenceSeconds || *off < 0 ||
        *off > kMaxCadenceSeconds || *count < 1 || *count > kMaxRings) {
        return fail(first.line, texts::kBadCadence);
    }
    // Each copy keeps first's time base, device and line. Example: at 10 s, "cadence 2 4 3" gives
    // on at 10, 16, 22 and off at 12, 18, 24. With OFF_S 0 an off and the next on share a time,
    // and the stable sort keeps the off first.
    for (int ring = 0; ring < *count; ++ring) {
        ScriptEvent event = first;
        event.verb = ScriptVerb::Ring;
        event.seconds = first.seconds + ring * (*on + *off);
        event.active = true;
        m_events.push_back(event);
        event.seconds += *on;
        event.active = false;
        m_events.push_back(event);
    }
    return true;
}

// "1|2 tone HZ DBFS | noise DBFS | silence | file WAV"
bool ScriptParser::parseAudio(std::string_view rest, ScriptEvent& event, const std::string& baseDir) {
    const int line = event.line;
    const auto input = integer(nextWord(rest));
    if (!input || (*input != 1 && *input != 2)) {
        return fail(line, texts::kBadInput);
    }
    event.value = *input;
    const std::string_view kind = nextWord(rest);
    // "silence" followed by anything falls through to the bad-arguments error.
    if (kind == "silence" && rest.empty()) {
        event.audio = AudioKind::Silence;
        return true;
    }
    if (kind == "tone") {
        const auto hz = number(nextWord(rest));
        const auto dbfs = number(nextWord(rest));
        // The 11000 Hz bound stays under half the 22050 Hz sample rate.
        if (!hz || !dbfs || !rest.empty() || *hz < 1 || *hz > 11000 || *dbfs < -100 || *dbfs > 0) {
            return fail(line, texts::kBadTone);
        }
        event.audio = AudioKind::Tone;
        event.frequency = *hz;
        event.level = *dbfs;
        return true;
    }
    if (kind == "noise") {
        const auto dbfs = number(nextWord(rest));
        if (!dbfs || !rest.empty() || *dbfs < -100 || *dbfs > 0) {
            return fail(line, texts::kBadNoise);
        }
        event.audio = AudioKind::Noise;
        event.level = *dbfs;
        return true;
    }
    if (kind == "file" && !rest.empty()) {
        // The rest of the line is the path, spaces included.
        event.audio = AudioKind::File;
        event.text = rest;
        // rest is trimmed and non-empty here, so text[0] exists; paths starting with '/' are taken
        // as given.
        if (event.text[0] != '/' && !baseDir.empty()) {
            event.text = baseDir + "/" + event.text;
        }
        return true;
    }
    return fail(line, texts::kBadArguments + std::string("audio"));
}

bool ScriptParser::parseLine(std::string_view line, int lineNumber, const std::string& baseDir) {
    // Everything from the first '#' on is dropped, even inside chars text or a WAVE path.
    std::string_view rest = trim(line.substr(0, line.find('#')));
    if (rest.empty()) {
        return true;
    }
    ScriptEvent event;
    event.line = lineNumber;

    const auto time = number(nextWord(rest));
    if (!time || *time < 0 || *time > kMaxSeconds) {
        return fail(lineNumber, texts::kBadTime);
    }
    event.seconds = *time;

    std::string_view verb = nextWord(rest);
    // A lone "@" is too short to be an address and ends up reported as an unknown verb.
    if (verb.size() > 1 && verb[0] == '@') {
        const auto device = integer(verb.substr(1));
        if (!device || *device < 1 || *device > m_deviceCount) {
            return fail(lineNumber, texts::kBadDevice + std::string(verb));
        }
        event.device = *device;
        verb = nextWord(rest);
    }
    if (verb.empty()) {
        return fail(lineNumber, texts::kMissingVerb);
    }
    const std::string verbText(verb);
    const auto badArguments = [&] { return fail(lineNumber, texts::kBadArguments + verbText); };

    // peek is a copy, so rest still holds "cadence" for parseCadence, which skips it; checked
    // before the switch table, where "cadence" would fail toggle.
    if (std::string_view peek = rest; verb == "ring" && nextWord(peek) == "cadence") {
        return parseCadence(rest, event);
    }

    // Verbs with one switch argument.
    struct Switch {
        std::string_view name;
        ScriptVerb verb;
        std::string_view active;
        std::string_view inactive;
    };
    // For hook the active word is "off", since off-hook means line current.
    static constexpr Switch kSwitches[] = {
        {"ring", ScriptVerb::Ring, "on", "off"},
        {"hook", ScriptVerb::Hook, "off", "on"},
        {"linecut", ScriptVerb::LineCut, "on", "off"},
        {"mic-button", ScriptVerb::MicButton, "down", "up"},
        {"tam-button", ScriptVerb::TamButton, "down", "up"},
    };
    for (const Switch& s : kSwitches) {
        if (verb == s.name) {
            const auto state = toggle(nextWord(rest), s.active, s.inactive);
            if (!state || !rest.empty()) {
                return badArguments();
            }
            event.verb = s.verb;
            event.active = *state;
            m_events.push_back(std::move(event));
            return true;
        }
    }

    // Verbs without arguments.
    struct Plain {
        std::string_view name;
        ScriptVerb verb;
    };
    static constexpr Plain kPlain[] = {
        {"greeting-request", ScriptVerb::GreetingRequest},
        {"unplug", ScriptVerb::Unplug},
        {"replug", ScriptVerb::Replug},
        {"end", ScriptVerb::End},
    };
    for (const Plain& p : kPlain) {
        if (verb == p.name) {
            if (!rest.empty()) {
                return badArguments();
            }
            event.verb = p.verb;
            m_events.push_back(std::move(event));
            return true;
        }
    }

    if (verb == "voltage") {
        const auto volts = integer(nextWord(rest));
        // The 0..255 range fits the uint8_t that SimDevice::apply casts the value to.
        if (!volts || !rest.empty() || *volts < 0 || *volts > 255) {
            return fail(lineNumber, texts::kBadVoltage);
        }
        event.verb = ScriptVerb::Voltage;
        event.value = *volts;
    } else if (verb == "cid-fsk" || verb == "cid-dtmf") {
        const std::string_view digits = nextWord(rest);
        if (!validDigits(digits)) {
            return fail(lineNumber, texts::kBadDigits);
        }
        event.verb = verb == "cid-fsk" ? ScriptVerb::CidFsk : ScriptVerb::CidDtmf;
        event.text = digits;
        // Options may repeat in any order; a later --level replaces an earlier one. --bell is
        // accepted only for cid-fsk, so cid-dtmf with it fails.
        while (!rest.empty()) {
            const std::string_view option = nextWord(rest);
            if (option == "--level") {
                const auto dbfs = number(nextWord(rest));
                if (!dbfs || *dbfs < -100 || *dbfs > 0) {
                    return fail(lineNumber, texts::kBadLevel);
                }
                event.level = *dbfs;
                event.levelSet = true;
            } else if (option == "--bell" && event.verb == ScriptVerb::CidFsk) {
                event.bell = true;
            } else {
                return fail(lineNumber, texts::kBadCallerIdOption);
            }
        }
    } else if (verb == "chars") {
        // rest keeps inner spaces, so the text is everything after the verb, trimmed at both ends,
        // up to kMaxChars bytes.
        if (rest.empty() || rest.size() > kMaxChars) {
            return fail(lineNumber, texts::kBadChars);
        }
        event.verb = ScriptVerb::Chars;
        event.text = rest;
    } else if (verb == "audio") {
        event.verb = ScriptVerb::Audio;
        // parseAudio has already recorded its own error, so none is added here.
        if (!parseAudio(rest, event, baseDir)) {
            return false;
        }
    } else {
        return fail(lineNumber, texts::kUnknownVerb + verbText);
    }
    // Any check that fails returns before this push, so a bad line adds no event.
    m_events.push_back(std::move(event));
    return true;
}

}  // namespace kovan::devsim
