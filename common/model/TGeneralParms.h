#pragma once
// System-wide settings: server name, data folder, recording and retention limits, mail server and
// notification rules, announcement files, dialling rules and two switches.

#include <cstdint>
#include <string>

namespace kovan {

class TGeneralParms {
public:
    std::string toText() const;
    void fromText(const std::string& text);
    bool operator==(const TGeneralParms&) const = default;

    std::string SERVER_NAME;
    std::string dataFolder;  // not stored in SYSPARMS; set by the service at start
    int32_t FILE_KEEPING_DURATION = 0;
    int32_t MIN_RECORD_LENGTH = 0;
    std::string NOTIFY_TO;
    std::string SMTP_HOST;
    std::string SMTP_PORT;
    std::string SMTP_USER;
    std::string SMTP_PASSWORD;  // clear in memory and in the text; scrambled in the database
    bool SMTP_AuthRequired = false;
    std::string TSFILE;
    std::string WARNINGFILE;
    std::string EXT_LINE_NO;
    std::string SERVICE_NO;
    std::string PREFIX;
    std::string EMAIL_RULES;
    std::string EMAIL_NUMBERS;
    bool ALLOW_NETWORK = false;
    bool LISTEN_LINE = false;
};

}  // namespace kovan
