#pragma once
// The fields of an application/x-www-form-urlencoded body (what the pages send with every change),
// percent-decoded. Repeated names keep their first value.
//
// Threads: any (no shared state).

#include <map>
#include <string>
#include <string_view>

namespace kovan::web {

class FormData {
public:
    explicit FormData(std::string_view body);
    std::string get(const std::string& name, const std::string& def = {}) const;
    bool has(const std::string& name) const { return m_fields.count(name) != 0; }

    static std::string decode(std::string_view text);

private:
    std::map<std::string, std::string> m_fields;
};

}  // namespace kovan::web
