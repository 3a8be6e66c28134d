#pragma once

#include <stdexcept>
#include <string>

namespace kovan {

// The error every database helper throws internally; TDatabase's operations catch it, roll back and log.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const std::string& text, int code = 0) : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

}  // namespace kovan
