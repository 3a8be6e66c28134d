/*
 * Parses a form-encoded body into a name-to-value map. The body is split on '&' and each piece on
 * its first '='. Both halves are percent-decoded with decode, and get and has read the resulting
 * map.
 */
#include "web/FormData.h"

namespace kovan::web {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FormData::decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

FormData::FormData(std::string_view body) {
    std::size_t from = 0;
    while (from <= body.size()) {
        std::size_t to = body.find('&', from);
        if (to == std::string_view::npos) to = body.size();
        const std::string_view pair = body.substr(from, to - from);
        // Empty pieces, from an empty body or a doubled or trailing '&', are skipped; a name
        // without '=' gets an empty value.
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string name = decode(pair.substr(0, eq));
            const std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
            m_fields.emplace(name, value);
        }
        from = to + 1;
    }
}

std::string FormData::get(const std::string& name, const std::string& def) const {
    const auto it = m_fields.find(name);
    return it == m_fields.end() ? def : it->second;
}

}  // namespace kovan::web
