#pragma once
// Ends a device reader: the device stopped answering its queue-status or read calls.

#include <stdexcept>
#include <string>

namespace kovan {

class EDevFail : public std::runtime_error {
public:
    explicit EDevFail(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace kovan
