#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/devsim/ScriptEvent.h"

namespace kovan::devsim {

// Reads a simulator script: one event per line, "<seconds> [@K] <verb> [args]", "#" starting a
// comment anywhere on a line, blank lines ignored. Every bad line is reported with its number;
// the good lines are kept so all mistakes show at once.
class ScriptParser {
public:
    struct Error {
        int line = 0;
        std::string message;
    };

    static constexpr std::size_t kMaxLineLength = 4096;
    static constexpr double kMaxSeconds = 1e7;
    static constexpr double kMaxCadenceSeconds = 60;
    static constexpr int kMaxRings = 1000;

    // deviceCount bounds the "@K" addresses.
    explicit ScriptParser(int deviceCount);

    // False when any line was bad. Relative WAVE paths are taken from baseDir when given.
    bool parse(std::string_view text, const std::string& baseDir = {});

    Script script() const;
    const std::vector<ScriptEvent>& events() const { return m_events; }
    const std::vector<Error>& errors() const { return m_errors; }

    // "line N: message"
    static std::string describe(const Error& error);

private:
    bool parseLine(std::string_view line, int number, const std::string& baseDir);
    bool parseAudio(std::string_view rest, ScriptEvent& event, const std::string& baseDir);
    bool parseCadence(std::string_view rest, const ScriptEvent& first);
    bool fail(int line, std::string message);

    const int m_deviceCount;
    std::vector<ScriptEvent> m_events;
    std::vector<Error> m_errors;
};

}  // namespace kovan::devsim
