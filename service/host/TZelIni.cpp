/*
 * Wraps IniFile so that no exception reaches the caller: a file that cannot be opened leaves
 * m_file null, each read then gives its default, and writeInteger tries to create the file again
 * before writing.
 */
#include "service/host/TZelIni.h"

namespace kovan {

TZelIni::TZelIni(const std::string& path) : m_path(path) {
    try {
        m_file = std::make_unique<IniFile>(path);
    } catch (...) {
        m_file.reset();
    }
}

std::string TZelIni::readString(const std::string& section, const std::string& key, const std::string& def) const {
    try {
        // A value that is present but cannot be read as the asked type also gives def, through the
        // catch.
        return m_file ? m_file->readString(section, key, def) : def;
    } catch (...) {
        return def;
    }
}

int TZelIni::readInteger(const std::string& section, const std::string& key, int def) const {
    try {
        return m_file ? m_file->readInt(section, key, def) : def;
    } catch (...) {
        return def;
    }
}

bool TZelIni::readBool(const std::string& section, const std::string& key, bool def) const {
    try {
        return m_file ? m_file->readBool(section, key, def) : def;
    } catch (...) {
        return def;
    }
}

void TZelIni::writeInteger(const std::string& section, const std::string& key, int value) {
    try {
        // The file is opened here on demand, for instance when it did not exist at construction.
        if (!m_file) m_file = std::make_unique<IniFile>(m_path);
        m_file->writeInt(section, key, value);
    } catch (...) {
    }
}

}  // namespace kovan
