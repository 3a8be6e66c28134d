// Arbitrary bytes as the settings file: every section and key in it read as text, number and switch, the
// scrambler keys taken from it, then one write, and the file read again.
//
// Input: the file's bytes, optionally followed by "\0section\0key\0value" for the write; without them the
// write goes to a section and key found in the file (or a new one).
// Checked after a successful write: a fresh reader of the file sees the written value, every other
// key keeps the value it had, and the writer's own view agrees with the fresh reader's.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/IniFile.h"
#include "common/security/ScramblerKeys.h"

namespace {

using namespace kovan;

// Section names as a reader of the file would find them: the text between '[' and the first ']' of a
// line whose first non-blank is '[' (trimmed). Used only to pick names to look up.
std::vector<std::string> sectionsIn(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        const std::size_t open = line.find_first_not_of(" \t");
        if (open == std::string_view::npos || line[open] != '[') continue;
        const std::size_t close = line.find(']', open);
        if (close == std::string_view::npos) continue;
        std::string_view name = line.substr(open + 1, close - open - 1);
        const std::size_t first = name.find_first_not_of(" \t");
        name = first == std::string_view::npos ? std::string_view{}
                                                : name.substr(first, name.find_last_not_of(" \t") - first + 1);
        out.emplace_back(name);
    }
    return out;
}

using Values = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;

Values readAll(const IniFile& ini, const std::vector<std::string>& sections) {
    Values out;
    for (const std::string& section : sections) {
        for (const std::string& key : ini.keys(section)) {
            out.push_back({{section, key}, ini.readString(section, key, "\x01missing")});
            (void)ini.readInt(section, key, -1);
            (void)ini.readBool(section, key, false);
        }
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings file: %s\n", what);
        std::abort();
    }
}

std::filesystem::path folder;

void removeFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when there is one: the file is written and replaced for every input.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/kovan-fuzz-ini-XXXXXX"
                                                                     : "/tmp/kovan-fuzz-ini-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern.c_str();
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    std::vector<std::string_view> request;
    for (std::string_view rest = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);;) {
        const std::size_t nul = rest.find('\0');
        request.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }

    const std::filesystem::path path = folder / "Kovan.INI";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    const std::vector<std::string> sections = sectionsIn(text);
    IniFile ini(path);
    const Values before = readAll(ini, sections);
    (void)ScramblerKeys::fromIni(ini);

    std::string section = request.size() >= 1 ? std::string(request[0]) : "General";
    std::string key = request.size() >= 2 ? std::string(request[1]) : "LogLevel";
    const std::string value = request.size() >= 3 ? std::string(request[2]) : std::to_string(size);
    if (request.size() < 2 && !before.empty()) {
        section = before[size % before.size()].first.first;
        key = before[size % before.size()].first.second;
    }
    if (!ini.writeString(section, key, value)) return 0;

    // The writer trims the names it is given; lookups take names as they are.
    section = std::string(trimmed(section));
    key = std::string(trimmed(key));
    IniFile fresh(path);
    const std::string missing = "\x01missing";
    const std::string written = fresh.readString(section, key, missing);
    check(written == ini.readString(section, key, missing), "the writer and a fresh reader disagree");
    const std::string_view plain = trimmed(value);
    const bool quoted = plain.size() >= 2 && (plain.front() == '"' || plain.front() == '\'') &&
                        plain.back() == plain.front();
    check(written == (quoted ? plain.substr(1, plain.size() - 2) : plain), "the written value reads back changed");

    for (const auto& [name, old] : before) {
        if (sameName(name.first, section) && sameName(name.second, key)) continue;
        check(fresh.readString(name.first, name.second, missing) == old, "another key changed its value");
    }
    std::size_t keysAfter = 0;
    for (const std::string& name : sections) keysAfter += fresh.keys(name).size();
    check(keysAfter >= before.size(), "a key went away");
    return 0;
}
