#pragma once
// The service's settings file "Kovan.INI" in the program folder. Every read falls back to its default on
// any error (missing file, unreadable or garbled value); a failed write is ignored.

#include <memory>
#include <string>

#include "common/platform/IniFile.h"

namespace kovan {

namespace ini {
// [General]
inline constexpr const char* kGeneral = "General";
inline constexpr const char* kLogLevel = "LogLevel";                // 1
inline constexpr const char* kDisplayLogLevel = "DisplayLogLevel";  // 2
inline constexpr const char* kWriteHost = "WriteHost";              // "127.0.0.1"
inline constexpr const char* kWritePort = "WritePort";              // 17500
inline constexpr const char* kCIDType = "CIDType";                  // 0
inline constexpr const char* kCleanShutDown = "CleanShutDown";      // written only
inline constexpr const char* kListenPort = "ListenPort";            // 18000
inline constexpr const char* kAllowBanner = "AllowBanner";          // true
inline constexpr const char* kMinDiskSpace = "MinDiskSpace";        // 1024 (MB)
// This recorder's name in a database that several recorders share; empty = the host name.
inline constexpr const char* kRecorderName = "RecorderName";
// [Database]
inline constexpr const char* kDatabase = "Database";
inline constexpr const char* kDriver = "Driver";          // "sqlite" (default) or "postgresql"
inline constexpr const char* kConnInfo = "ConnInfo";      // libpq connection text, no password in it
inline constexpr const char* kSearchRole = "SearchRole";  // "kovan_search"
// [Defaults]
inline constexpr const char* kDefaults = "Defaults";
inline constexpr const char* kSendEmailTotalSize = "SendEmailTotalSize";  // 3 (MB)
// Ringing ends when no ring has come for this long (longer than any pause of a ring cadence).
inline constexpr const char* kRingHoldSeconds = "RingHoldSeconds";  // 6
// A caller number heard with no ringing following within this long is dropped.
inline constexpr const char* kCallerIdHoldSeconds = "CallerIdHoldSeconds";  // 10
// [Devices]
inline constexpr const char* kDevices = "Devices";
inline constexpr const char* kSimSocket = "SimSocket";  // "" = no simulated devices

inline constexpr int kDefaultLogLevel = 1;
inline constexpr int kDefaultDisplayLogLevel = 2;
inline constexpr const char* kDefaultWriteHost = "127.0.0.1";
inline constexpr int kDefaultWritePort = 17500;
inline constexpr int kDefaultCIDType = 0;
inline constexpr int kDefaultListenPort = 18000;
inline constexpr bool kDefaultAllowBanner = true;
inline constexpr int kDefaultMinDiskSpace = 1024;
inline constexpr int kDefaultSendEmailTotalSize = 3;
inline constexpr int kDefaultRingHoldSeconds = 6;
inline constexpr int kDefaultCallerIdHoldSeconds = 10;
}  // namespace ini

class TZelIni {
public:
    explicit TZelIni(const std::string& path);

    std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
    int readInteger(const std::string& section, const std::string& key, int def) const;
    bool readBool(const std::string& section, const std::string& key, bool def) const;
    void writeInteger(const std::string& section, const std::string& key, int value);

    const std::string& path() const { return m_path; }
    // The underlying file, for units that read further sections (for instance [Security]).
    const IniFile* file() const { return m_file.get(); }

private:
    std::string m_path;
    std::unique_ptr<IniFile> m_file;  // null when the file could not be read at all
};

}  // namespace kovan
