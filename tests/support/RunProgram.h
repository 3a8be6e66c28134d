#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// Runs a program to its end, as a user at a terminal would: arguments, extra environment variables,
// standard input from /dev/null; both output streams are kept. A program that outlives the limit is
// killed, and the result says so.
namespace kovan::test {

struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // the exit status when the program exited, -1 otherwise
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

ProgramResult runProgram(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace kovan::test
