#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A strict JSON reader for tests that check what a program printed: one value per text, nothing
// after it but white space; objects keep their members by name.
namespace kovan::test {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // nullopt when the text is not exactly one JSON value.
    static std::optional<JsonValue> parse(std::string_view text);
    // Every non-empty line of a text as a value; nullopt when any line is not JSON.
    static std::optional<std::vector<JsonValue>> parseLines(std::string_view text);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool boolean() const { return m_bool; }
    double number() const { return m_number; }
    long long integer() const { return static_cast<long long>(m_number); }
    const std::string& text() const { return m_text; }
    const std::vector<JsonValue>& items() const { return m_items; }
    bool has(const std::string& key) const { return m_members.count(key) != 0; }
    // The member, or a null value when absent.
    const JsonValue& operator[](const std::string& key) const;

private:
    friend class JsonReader;
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    double m_number = 0;
    std::string m_text;
    std::vector<JsonValue> m_items;
    std::map<std::string, JsonValue> m_members;
};

}  // namespace kovan::test
