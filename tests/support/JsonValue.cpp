/*
 * Parses JSON with a recursive-descent reader over a string_view, moving a cursor m_at. value()
 * picks the kind from the first non-space character and, as a friend, fills JsonValue's fields
 * directly, recursing into arrays and objects. parse() requires the whole text to be exactly one
 * value. parseLines() parses each non-blank line separately. Any syntax error anywhere makes the
 * result nullopt.
 */
#include "support/JsonValue.h"

#include <cstdlib>

namespace kovan::test {

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : m_text(text) {}

    bool document(JsonValue& out) {
        if (!value(out, 0)) return false;
        space();
        return m_at == m_text.size();
    }

private:
    // The top value has depth 0, so 65 nested levels are accepted and deeper input fails rather
    // than deepening the call stack.
    static constexpr int kMaxDepth = 64;

    void space() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // and fails.
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }
    // Encodes a code point in one to four UTF-8 bytes; for example 0xE9 is below 0x800 and gives
    // 0xC3 then 0xA9.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Reads exactly four hex digits, most significant first, and fails when fewer remain or any is
    // not hex.
    bool hex4(unsigned& code) {
        if (m_at + 4 > m_text.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool string(std::string& out) {
        if (m_at >= m_text.size() || m_text[m_at] != '"') return false;
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            // JSON requires raw control characters to be escaped, so an unescaped one fails the
            // string.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code < 0xDC00) {
                        unsigned low = 0;
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    appendUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    bool number(double& out) {
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
        const auto digits = [&] {
            const std::size_t from = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
            return m_at > from;
        };
        // A leading 0 stands alone: in "012" only the 0 is read, and the "12" left over fails in
        // the caller, which expects the end, a comma or a bracket.
        if (m_at < m_text.size() && m_text[m_at] == '0') ++m_at;
        else if (!digits()) return false;
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digits()) return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
            if (!digits()) return false;
        }
        // strtod runs only after the grammar check has passed, and the copy gives it a terminated
        // string, which a string_view slice is not.
        out = std::strtod(std::string(m_text.substr(start, m_at - start)).c_str(), nullptr);
        return true;
    }
    bool value(JsonValue& out, int depth) {
        if (depth > kMaxDepth) return false;
        space();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        // out keeps its default Null kind; only the spelling is checked.
        if (c == 'n') return literal("null");
        // The kind is set before the word is checked, but a failed check fails the whole parse
        // anyway.
        if (c == 't' || c == 'f') {
            out.m_kind = JsonValue::Kind::Bool;
            out.m_bool = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == '"') {
            out.m_kind = JsonValue::Kind::String;
            return string(out.m_text);
        }
        if (c == '[') {
            ++m_at;
            out.m_kind = JsonValue::Kind::Array;
            space();
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            for (;;) {
                JsonValue item;
                if (!value(item, depth + 1)) return false;
                out.m_items.push_back(std::move(item));
                space();
                if (m_at >= m_text.size()) return false;
                // After each item the next non-space character must be ']' or ','. A trailing
                // comma, as in "[1,]", fails because value() then falls through to number() on
                // ']'.
                if (m_text[m_at++] == ']') return true;
                if (m_text[m_at - 1] != ',') return false;
            }
        }
        if (c == '{') {
            ++m_at;
            out.m_kind = JsonValue::Kind::Object;
            space();
            if (m_at < m_text.size() && m_text[m_at] == '}') {
                ++m_at;
                return true;
            }
            for (;;) {
                space();
                std::string key;
                // Object keys must be JSON strings; a bare word fails here.
                if (!string(key)) return false;
                space();
                if (m_at >= m_text.size() || m_text[m_at++] != ':') return false;
                JsonValue member;
                if (!value(member, depth + 1)) return false;
                // A repeated key fails the whole parse instead of one value replacing the other.
                if (out.m_members.count(key)) return false;  // a key twice is a writer's fault
                out.m_members.emplace(std::move(key), std::move(member));
                space();
                if (m_at >= m_text.size()) return false;
                if (m_text[m_at++] == '}') return true;
                if (m_text[m_at - 1] != ',') return false;
            }
        }
        // Anything not recognised above is tried as a number, so an unexpected character fails in
        // number().
        out.m_kind = JsonValue::Kind::Number;
        return number(out.m_number);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

std::optional<JsonValue> JsonValue::parse(std::string_view text) {
    JsonValue value;
    JsonReader reader(text);
    if (!reader.document(value)) return std::nullopt;
    return value;
}

// Splits the text on '\n' only; a '\r' left over from CRLF is skipped as white space by the
// reader.
std::optional<std::vector<JsonValue>> JsonValue::parseLines(std::string_view text) {
    std::vector<JsonValue> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // On the last line start passes the text's size, which ends the loop.
        start = end + 1;
        // Lines holding only spaces, tabs or carriage returns produce no value.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        auto value = parse(line);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
    }
    return values;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // Returning a static null lets a missing key chain safely, as in v["a"]["b"], with kind() Null
    // at the end.
    static const JsonValue null;
    const auto it = m_members.find(key);
    return it == m_members.end() ? null : it->second;
}

}  // namespace kovan::test
