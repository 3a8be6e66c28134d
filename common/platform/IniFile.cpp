/*
 * Reads the settings file once into a list of lines. Each line is classed when made as section
 * header, key line or other, and its name and value are kept as offsets into its own text. Reads
 * look keys up in that list under the lock. Writes check the names, change a copy of the list,
 * write the copy to a temporary file that is renamed over the original, and keep the copy only
 * when that worked. Each line keeps its own line end, and a byte order mark that was read is
 * written back.
 */
#include "common/platform/IniFile.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace kovan {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

// Blanks are spaces and tabs only; an all-blank text gives an empty view.
std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold, so names with other letters must match byte for byte.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

bool isComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The name of a section header line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    // Text after the first ']' is ignored: "[ Main ]x" names Main.
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(t.substr(1, close - 1));
}

// The key of a "key=value" line and where its value starts (after blanks following '='), or nothing.
std::optional<std::string_view> keyName(std::string_view line, std::size_t* valueStart) {
    const std::string_view t = trim(line);
    if (t.empty() || isComment(t) || t.front() == '[') return std::nullopt;
    // The '=' is searched in the untrimmed line, so the value start is an offset into the line as
    // given. The first '=' splits, so "a=b=c" has key a and value b=c.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) return std::nullopt;
    if (valueStart) {
        std::size_t start = line.find_first_not_of(kBlanks, eq + 1);
        *valueStart = start == std::string_view::npos ? line.size() : start;
    }
    return key;
}

// Only a matching pair is removed: "'x'" gives x, while "'x"" or a lone quote stays as it is.
// Blanks inside the quotes are kept.
std::string_view unquote(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Names are kept as offsets, not views, so a Line stays correct when it is copied, as writeString
// copies the whole list.
IniFile::Line::Line(std::string lineText, std::string lineEnd) : text(std::move(lineText)), end(std::move(lineEnd)) {
    std::size_t start = 0;
    std::optional<std::string_view> found = sectionName(text);
    if (found) {
        kind = Kind::Section;
    } else if ((found = keyName(text, &start))) {
        kind = Kind::Key;
        valueStart = start;
    }
    if (found) {
        // trim gives an empty view with no position in text for "[]", so the offset is set to 0.
        nameStart = found->empty() ? 0 : static_cast<std::size_t>(found->data() - text.data());
        nameSize = found->size();
    }
}

IniFile::IniFile(std::filesystem::path path) : m_path(std::move(path)) {
    load();
}

void IniFile::load() {
    std::lock_guard lock(m_lock);
    std::error_code ec;
    // A missing file reads as empty and stays writable, so the first write creates it.
    if (!std::filesystem::exists(m_path, ec)) return;
    const auto size = std::filesystem::file_size(m_path, ec);
    std::ifstream in(m_path, std::ios::binary);
    if (ec || size > kMaxFileSize || !in) {
        m_writable = false;
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked again after reading, since the file may have grown after its size was taken.
    if (text.size() > kMaxFileSize) {
        m_writable = false;
        return;
    }
    std::string_view rest(text);
    // The mark is kept out of the lines and remembered, so save writes it back.
    if (rest.starts_with(kBom)) {
        m_bom = true;
        rest.remove_prefix(kBom.size());
    }
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) {
            // A last line cut after the CR of its CR LF: the CR is its line end, not part of its value
            // (once a line is added after it, the CR and the new LF would read as one CR LF).
            const bool cr = rest.back() == '\r';
            m_lines.emplace_back(std::string(rest.substr(0, rest.size() - (cr ? 1 : 0))), cr ? "\r" : "");
            rest = {};
        } else {
            // Example: "a=1\r\nb=2" gives the line "a=1" ending in "\r\n", then the line "b=2"
            // ending in "".
            const bool crlf = lf > 0 && rest[lf - 1] == '\r';
            m_lines.emplace_back(std::string(rest.substr(0, crlf ? lf - 1 : lf)), crlf ? "\r\n" : "\n");
            rest.remove_prefix(lf + 1);
        }
    }
    // Added lines take the first line's end; a one-line file without an LF keeps "\n".
    if (!m_lines.empty() && m_lines.front().end.find('\n') != std::string::npos) m_newLine = m_lines.front().end;
}

std::size_t IniFile::findKey(std::string_view section, std::string_view key, std::size_t* valueStart) const {
    bool inSection = false;
    bool sectionSeen = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Line::Kind::Section) {
            if (inSection) return std::string::npos;  // only the first section of a name counts
            // sectionSeen stops a later section of the same name from matching again; the search
            // ends at the next header after the found section.
            inSection = !sectionSeen && equalNoCase(line.name(), section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (inSection && line.kind == Line::Kind::Key && equalNoCase(line.name(), key)) {
            if (valueStart) *valueStart = line.valueStart;
            return i;
        }
    }
    return std::string::npos;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    std::lock_guard lock(m_lock);
    std::size_t start = 0;
    const std::size_t index = findKey(section, key, &start);
    if (index == std::string::npos) return std::string(def);
    // The value runs from its start to the end of the line and is then trimmed and unquoted. A
    // missing key returns def as given, not unquoted.
    return std::string(unquote(std::string_view(m_lines[index].text).substr(start)));
}

int IniFile::readInt(std::string_view section, std::string_view key, int def) const {
    const std::string text = readString(section, key, "");
    std::string_view digits(text);
    // from_chars takes a '-' but no '+'.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9')
        digits.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Examples: "+42" gives 42, while "+", "42x", "" and a value beyond the range of int give def.
    if (ec != std::errc() || end != digits.data() + digits.size()) return def;
    return value;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    const std::string text = readString(section, key, "");
    // Empty or unknown text matches no word and falls through to def.
    for (std::string_view word : {"1", "true", "yes", "on"}) {
        if (equalNoCase(text, word)) return true;
    }
    for (std::string_view word : {"0", "false", "no", "off"}) {
        if (equalNoCase(text, word)) return false;
    }
    return def;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> result;
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line& line : m_lines) {
        if (line.kind == Line::Kind::Section) {
            if (inSection) break;
            inSection = !sectionSeen && equalNoCase(line.name(), section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection || line.kind != Line::Kind::Key) continue;
        bool known = false;
        // Case-insensitive duplicates are dropped, and the first spelling is kept.
        for (const std::string& k : result) known = known || equalNoCase(k, line.name());
        if (!known) result.emplace_back(line.name());
    }
    return result;
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    // Checked before locking, on trimmed names. The value may hold '=' or ']', since only the
    // first '=' of a line splits it.
    if (section.empty() || key.empty() || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        isComment(key) || key.front() == '[') {
        return false;
    }
    std::lock_guard lock(m_lock);
    if (!m_writable) return false;

    // Changes go to a copy, so a failed save leaves m_lines matching the file as it still is.
    std::vector<Line> lines = m_lines;
    std::size_t start = 0;
    const std::size_t index = findKey(section, key, &start);
    if (index != std::string::npos) {
        // Everything before the value (key, '=' and blanks) is kept, and the old value, quotes
        // included, is replaced. The line is built again so its offsets fit the new text.
        lines[index] = Line(lines[index].text.substr(0, start) + std::string(value), lines[index].end);
    } else {
        // After the last key of the first matching section, or a new section at the end.
        std::size_t insertAt = std::string::npos;
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == Line::Kind::Section) {
                if (inSection) break;
                if (equalNoCase(lines[i].name(), section)) {
                    inSection = true;
                    // A header with no keys puts the new key right after it. Comments or blank
                    // lines that follow the last key stay after the new key.
                    insertAt = i + 1;
                }
                continue;
            }
            if (inSection && lines[i].kind == Line::Kind::Key) insertAt = i + 1;
        }
        Line keyLine(std::string(key) + "=" + std::string(value), m_newLine);
        if (insertAt == std::string::npos) {
            // The old last line gets a line end first; otherwise the new header would join it.
            if (!lines.empty()) endLine(lines.back());
            lines.emplace_back("[" + std::string(section) + "]", m_newLine);
            lines.push_back(std::move(keyLine));
        } else {
            endLine(lines[insertAt - 1]);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(keyLine));
        }
    }
    if (!save(lines)) return false;
    m_lines = std::move(lines);
    return true;
}

void IniFile::endLine(Line& line) const {
    // A line that ends the file, without an end or with a lone CR, gets a line end before anything is
    // written after it: the file's own, or CR LF when the line's text itself ends in a CR (an LF alone would
    // make that CR the line end and take it from the value).
    if (line.end.find('\n') != std::string::npos) return;
    line.end = !line.text.empty() && line.text.back() == '\r' ? "\r\n" : m_newLine;
}

bool IniFile::writeInt(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::save(const std::vector<Line>& lines) const {
    std::ostringstream out;
    if (m_bom) out << kBom;
    for (const Line& line : lines) out << line.text << line.end;
    const std::string text = out.str();

    // Written beside the file and renamed over it, so a crash never leaves half a settings file.
    std::filesystem::path temp = m_path;
    temp += ".tmp";
    std::error_code ec;
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        // Closing flushes, so checking the stream after close also catches a failed final write.
        if (!file) {
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    const auto status = std::filesystem::status(m_path, ec);
    // The temporary file takes the original's permissions, so the rename does not change them.
    if (!ec && std::filesystem::exists(status)) std::filesystem::permissions(temp, status.permissions(), ec);
    std::filesystem::rename(temp, m_path, ec);
    // On failure the original file stays as it was and the temporary file is removed.
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace kovan
