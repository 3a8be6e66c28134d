#pragma once
// Shared by the database tests: a temporary folder, a logger whose lines the test can read, and a few
// direct looks into a database file that bypass TDatabase.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log/TLogger.h"

namespace kovan::dbtest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovan-db-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string sub(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A logger that hands every line (with its level prefix, e.g. "E* ...") to the test.
class LogCapture {
public:
    explicit LogCapture(const std::filesystem::path& folder)
        : m_logger((folder / "test.log").string(), kLogDebug) {
        m_logger.open(true);
        m_logger.setDisplayOutput([this](const std::string& line) {
            std::lock_guard g(m_lock);
            m_lines.push_back(line);
        });
        m_logger.setDisplayLevel(kLogDebug);
    }
    TLogger& logger() { return m_logger; }

    // Every line logged so far, in order, and forgets them. Lines are written by the logger's thread, so
    // a marker line is logged and waited for: everything before it has arrived then.
    std::vector<std::string> take() {
        const std::string marker = "--marker " + std::to_string(++m_markers) + "--";
        m_logger.debug(marker);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard g(m_lock);
                for (size_t i = 0; i < m_lines.size(); ++i) {
                    if (m_lines[i].find(marker) == std::string::npos) continue;
                    std::vector<std::string> before(m_lines.begin(), m_lines.begin() + static_cast<long>(i));
                    m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<long>(i) + 1);
                    return before;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("logger did not deliver its lines");
    }

private:
    TLogger m_logger;
    std::mutex m_lock;
    std::vector<std::string> m_lines;  // guarded by m_lock
    int m_markers = 0;
};

// A separate connection to a database file, for looking at rows as stored and for planting faults.
class RawDb {
public:
    explicit RawDb(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file);
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    // Rows as texts ("NULL" for NULL), columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in " + sql);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                if (c) row += "|";
                const auto* t = sqlite3_column_text(s, c);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
        return out;
    }
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? std::string("<none>") : r.front();
    }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace kovan::dbtest
