#pragma once

#include <stdexcept>
#include <string>

namespace kovan {

// The system's own exception: raised where a failure has to leave the code that found it (the logger's
// error with raise, device commands, the client's refusals), carrying the text that explains it.
class KytException : public std::runtime_error {
public:
    explicit KytException(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace kovan
