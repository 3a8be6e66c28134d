#pragma once

#include <string>
#include <vector>

namespace kovan::devsim {

// The simulator's command line.
struct SimOptions {
    static constexpr int kMaxDevices = 16;

    std::string socketPath;
    std::string serial = "KV000001";      // FTDI serial of device 1; the others count up from it
    int devices = 1;
    std::string deviceSerial = "123456";  // slots 7..9
    std::string scriptPath;
    bool demo = false;
    bool fast = false;
    std::string logCommandsPath;
    bool help = false;
    bool version = false;

    // False with error set on a bad command line.
    static bool parse(const std::vector<std::string>& args, SimOptions& options, std::string& error);

    // The FTDI serial of device index (0-based): the trailing number of first counted up,
    // keeping its width ("KV000001" -> "KV000002"); without a trailing number one is appended.
    static std::string serialOf(const std::string& first, int index);
};

}  // namespace kovan::devsim
