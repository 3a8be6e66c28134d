#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovan::ctl {

// Builds one JSON object on a single line, keys in the order they are added. Texts are UTF-8; a byte
// that is not part of a valid UTF-8 character is written as U+FFFD, so the output always parses.
class JsonWriter {
public:
    JsonWriter& add(std::string_view key, std::string_view text);
    JsonWriter& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
    JsonWriter& add(std::string_view key, std::int64_t number);
    JsonWriter& add(std::string_view key, int number) { return add(key, static_cast<std::int64_t>(number)); }
    JsonWriter& add(std::string_view key, bool value);
    JsonWriter& addNull(std::string_view key);
    JsonWriter& add(std::string_view key, const std::vector<std::string>& texts);
    // A value that is already JSON (a nested object).
    JsonWriter& addRaw(std::string_view key, const std::string& json);

    // The object, "{...}".
    std::string str() const { return "{" + m_body + "}"; }

    static std::string quote(std::string_view text);

private:
    void key(std::string_view name);
    std::string m_body;
};

}  // namespace kovan::ctl
