/*
 * Parses the simulator's command line into SimOptions and derives the FTDI serial of each device.
 * parse starts from default options, walks the arguments in order, lets a repeated option
 * overwrite the earlier value, and checks the whole result only after the loop. serialOf counts up
 * the trailing number of the first serial, and SimServer calls it once per device.
 */
#include "tools/devsim/SimOptions.h"

#include <charconv>

#include "tools/devsim/FrameBuilder.h"
#include "tools/devsim/Texts.h"

namespace kovan::devsim {
namespace {

// Must agree with the 60 stated in texts::kBadSerial.
constexpr std::size_t kMaxSerial = 60;

// Rejects an empty serial, one over kMaxSerial characters, and any character at or below space
// (controls and space) or DEL.
bool validSerial(const std::string& serial) {
    if (serial.empty() || serial.size() > kMaxSerial) {
        return false;
    }
    for (const char c : serial) {
        if (c <= ' ' || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Options are reset first, so the result never depends on what the caller passed in. --help and
// --version return at once, skipping any later arguments and every check after the loop.
bool SimOptions::parse(const std::vector<std::string>& args, SimOptions& options, std::string& error) {
    options = SimOptions{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the option's value and advances i past it, so that value is
        // never read as an option itself.
        const auto value = [&](std::string& target) {
            if (i + 1 >= args.size()) {
                error = texts::kMissingValue + arg;
                return false;
            }
            target = args[++i];
            return true;
        };
        std::string devices;
        if (arg == "--socket") {
            if (!value(options.socketPath)) return false;
        } else if (arg == "--serial") {
            if (!value(options.serial)) return false;
        } else if (arg == "--devices") {
            if (!value(devices)) return false;
            int n = 0;
            // The whole text must be a number: "3x" fails the end check, "17" fails the range, and
            // "+3" fails because from_chars accepts no plus sign.
            const auto [end, ec] = std::from_chars(devices.data(), devices.data() + devices.size(), n);
            if (ec != std::errc{} || end != devices.data() + devices.size() || n < 1 || n > kMaxDevices) {
                error = texts::kBadDevices;
                return false;
            }
            options.devices = n;
        } else if (arg == "--device-serial") {
            if (!value(options.deviceSerial)) return false;
        } else if (arg == "--script") {
            if (!value(options.scriptPath)) return false;
        } else if (arg == "--log-commands") {
            if (!value(options.logCommandsPath)) return false;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        } else if (arg == "--version") {
            options.version = true;
            return true;
        } else {
            error = texts::kUnknownOption + arg;
            return false;
        }
    }
    // These checks run after the loop, so their order decides which error is reported when several
    // options are wrong.
    if (options.socketPath.empty()) {
        error = texts::kMissingSocket;
        return false;
    }
    if (!validSerial(options.serial)) {
        error = texts::kBadSerial;
        return false;
    }
    if (!FrameBuilder::parseDeviceSerial(options.deviceSerial)) {
        error = texts::kBadDeviceSerial;
        return false;
    }
    if (options.demo && !options.scriptPath.empty()) {
        error = texts::kScriptAndDemo;
        return false;
    }
    return true;
}

// Index 0 returns first unchanged. Worked example: "KV000001" with index 1 gives start 2, digits
// "000001", number 1, counted "2", padded to "000002", result "KV000002". "A99" with index 1 gives
// "A100", because the width only grows. With no trailing digits the index is appended: "KV" with
// index 3 gives "KV3".
std::string SimOptions::serialOf(const std::string& first, int index) {
    if (index <= 0) {
        return first;
    }
    std::size_t start = first.size();
    while (start > 0 && first[start - 1] >= '0' && first[start - 1] <= '9') {
        --start;
    }
    const std::string digits = first.substr(start);
    // Only the last 18 digits count, so the number always fits.
    const std::size_t used = digits.size() > 18 ? digits.size() - 18 : 0;
    unsigned long long number = 0;
    for (std::size_t i = used; i < digits.size(); ++i) {
        number = number * 10 + static_cast<unsigned long long>(digits[i] - '0');
    }
    // When more than 18 digits are present, the leading extra digits stay in the prefix through
    // start + used and are never counted.
    std::string counted = std::to_string(number + static_cast<unsigned long long>(index));
    if (counted.size() < digits.size() - used) {
        counted.insert(0, digits.size() - used - counted.size(), '0');
    }
    return first.substr(0, start + used) + counted;
}

}  // namespace kovan::devsim
