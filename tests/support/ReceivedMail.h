#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A received mail as Python's email package reads it (tests/support/mail_inspect.py): the message's own
// headers and every leaf part with its decoded bytes, so tests judge what a mail program would show.
namespace kovan::test {

struct MailPart {
    std::string contentType;  // lower case, e.g. "text/html"
    std::string charset;      // lower case, empty when none
    std::string transferEncoding;
    std::string disposition;  // "attachment", "inline" or empty
    std::string filename;
    std::vector<std::uint8_t> bytes;  // after the transfer encoding is undone
    std::string text;                 // text parts: decoded by their charset, as UTF-8
};

struct ReceivedMail {
    bool ok = false;
    std::string error;
    // content_type, charset, subject (decoded), raw_subject, from, to, reply_to, date, message_id,
    // mime_version, defects (count), parts (count)
    std::map<std::string, std::string> headers;
    std::vector<MailPart> parts;
    std::string raw;  // the .eml bytes

    std::string header(const std::string& key) const;
    // The first part whose content type is `type`; null when none.
    const MailPart* part(const std::string& type) const;
};

ReceivedMail readReceivedMail(const std::string& emlPath);

}  // namespace kovan::test
