#pragma once

// The settings file (Kovan.INI): Windows-style INI text read once when opened, and written back
// whole, at once, on every write, keeping every line it did not change byte for byte (comments, blank
// lines, unknown keys, line ends, a UTF-8 byte order mark).
//
// Lookups are case-insensitive for section and key names (ASCII letters), the first section and the first
// key of a name win, values are trimmed, and a value wrapped in matching quotes loses them. Lines starting
// with ';' or '#' are comments. Reads never fail: a missing or unreadable file reads as empty and every key
// gives its default.
//
// Threads: every member may be called from any thread; m_lock guards the lines.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kovan {

class IniFile {
public:
    // Larger files are not read (and then not overwritten either).
    static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // A decimal integer with an optional sign; anything else (empty, trailing text, out of range) gives def.
    int readInt(std::string_view section, std::string_view key, int def) const;
    // "1", "true", "yes", "on" and "0", "false", "no", "off" (any case); anything else gives def.
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    // Key names of a section in file order, as spelt in the file.
    std::vector<std::string> keys(std::string_view section) const;

    // Sets the value, adding the key (after the section's last key) or the section (at the end) when
    // missing, and rewrites the file at once. False when the file cannot be written, when the file existed
    // but could not be read, or when a name or value would break the line structure (line breaks, '=' in a
    // key, ']' in a section, names that are empty or start with a comment mark). Nothing changes then.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInt(std::string_view section, std::string_view key, int value);

private:
    // A line and what it is, worked out once when the line is read or made (lookups only compare names).
    struct Line {
        enum class Kind : unsigned char { Other, Section, Key };

        Line(std::string lineText, std::string lineEnd);

        std::string_view name() const { return std::string_view(text).substr(nameStart, nameSize); }

        std::string text;  // without its line end
        std::string end;   // "\n", "\r\n", or "" or "\r" for a last line without an LF
        Kind kind = Kind::Other;
        std::size_t nameStart = 0;   // the section's or key's name within text
        std::size_t nameSize = 0;
        std::size_t valueStart = 0;  // keys: where the value starts (after the blanks that follow '=')
    };

    void load();
    // Index of the value of key inside section, as (line index, start of value in the line) or npos.
    std::size_t findKey(std::string_view section, std::string_view key, std::size_t* valueStart) const;
    bool save(const std::vector<Line>& lines) const;
    void endLine(Line& line) const;  // m_lock held

    const std::filesystem::path m_path;
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;     // guarded by m_lock
    bool m_bom = false;            // guarded by m_lock: the file started with a UTF-8 byte order mark
    std::string m_newLine = "\n";  // guarded by m_lock: line end for added lines, as the file's first line
    bool m_writable = true;        // guarded by m_lock: false when an existing file could not be read
};

}  // namespace kovan
