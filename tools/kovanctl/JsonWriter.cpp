/*
 * Builds one line of JSON text. Each add overload calls key(), which writes a comma when needed
 * and the quoted name. It then appends the value to m_body, and str() wraps that in braces.
 * quote() does the escaping: ASCII characters are copied or escaped, and higher bytes are checked
 * with utf8Length. Valid UTF-8 is copied as is, and each other byte becomes one U+FFFD.
 */
#include "tools/kovanctl/JsonWriter.h"

#include <cstdio>

namespace kovan::ctl {
namespace {

// Length of the valid UTF-8 character at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    std::uint32_t low = 0;
    // The lead byte sets the length. C0 and C1 are left out because they can only start an
    // overlong form of an ASCII character, and F5 and above would go past U+10FFFF. low is the
    // smallest code point that needs n bytes, so an overlong encoding is rejected further down.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        low = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as invalid, so its lead byte becomes
    // U+FFFD.
    if (i + n > text.size()) return 0;
    // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    std::uint32_t code = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, which is below 0x800, so it is overlong and rejected. ED
    // A0 80 decodes to 0xD800, a UTF-16 surrogate, and is rejected too.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string JsonWriter::quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                        out += escaped;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out + "\"";
}

void JsonWriter::key(std::string_view name) {
    // The first key is recognised by the body still being empty; every later key gets a comma
    // first.
    if (!m_body.empty()) m_body += ",";
    m_body += quote(name) + ":";
}

JsonWriter& JsonWriter::add(std::string_view name, std::string_view text) {
    key(name);
    m_body += quote(text);
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view name, std::int64_t number) {
    key(name);
    m_body += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view name, bool value) {
    key(name);
    m_body += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::addNull(std::string_view name) {
    key(name);
    m_body += "null";
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view name, const std::vector<std::string>& texts) {
    key(name);
    m_body += "[";
    // An empty vector gives [], and each element goes through the same escaping as a single text.
    for (std::size_t i = 0; i < texts.size(); ++i) m_body += (i ? "," : "") + quote(texts[i]);
    m_body += "]";
    return *this;
}

JsonWriter& JsonWriter::addRaw(std::string_view name, const std::string& json) {
    key(name);
    m_body += json;
    return *this;
}

}  // namespace kovan::ctl
