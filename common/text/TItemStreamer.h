#pragma once
// Writers of the item text format: fields joined by a separator, nested items enclosed in chr(5) … chr(6).
// Nothing is escaped; a field holding an unbalanced quote, bracket or the separator makes the fields after it
// unreadable, and writers deliberately do not guard against that (readers on the other side expect it).

#include <cstdint>
#include <string>
#include <string_view>

namespace kovan {

inline constexpr char kFieldSep = '\x04';
inline constexpr char kItemOpen = '\x05';
inline constexpr char kItemClose = '\x06';

class TItemStreamer {
public:
    explicit TItemStreamer(std::string separator = std::string(1, kFieldSep));

    void addInteger(int64_t value);
    void addText(std::string_view value);
    void addBoolean(bool value);
    // Appends chr(5) item chr(6), preceded by the separator unless the result is still empty.
    void addItem(std::string_view itemText);

    const std::string& result() const { return m_result; }

private:
    std::string m_result;
    std::string m_separator;
    bool m_hasField = false;  // an empty first field still counts as a field
};

// Builds long list texts in one growing buffer (thousands of records without repeated concatenation).
class TLargeItemStreamer {
public:
    explicit TLargeItemStreamer(char separator = kFieldSep);

    void addText(std::string_view value);
    void addInteger(int64_t value);
    void beginItem();
    void endItem();
    void addItem(std::string_view itemText);
    void reserve(size_t bytes) { m_buffer.reserve(bytes); }

    const std::string& result() const { return m_buffer; }

private:
    std::string m_buffer;
    char m_separator;
    bool m_atLevelStart = true;
};

}  // namespace kovan
