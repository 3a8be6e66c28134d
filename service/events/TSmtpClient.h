#pragma once
// One SMTP conversation that delivers one message, on libcurl. The connection is made without
// authentication; when the server offers STARTTLS the conversation goes on encrypted (the server's
// certificate is checked); when the server's greeting lists LOGIN among its authentication methods the
// client logs in with LOGIN, otherwise it sends without logging in. The connection is closed at the end,
// after a failure too. Nothing of the password reaches the log or the error text.
//
// The message: multipart/mixed in ISO-8859-9 with an empty text/plain part, the HTML document as a
// text/html part, then one part per attached file (base64). Texts are given in UTF-8 and converted.
//
// Threads: one object per conversation, used by one thread. The cancel flag it is given may be set from
// any thread; a running send() then fails soon.

#include <atomic>
#include <string>
#include <vector>

namespace kovan {

struct TSmtpSettings {
    std::string host;
    std::string port;      // decimal text; 465 means TLS from the first byte
    std::string user;      // also the sender address
    std::string password;  // never logged
    // Extra certificate authorities for the server's certificate (a PEM file); empty = the system's.
    std::string caFile;
};

struct TMailMessage {
    std::string from;                      // sender address
    std::string replyTo;                   // empty = no Reply-To header
    std::string recipients;                // address list text ("," or ";" between addresses)
    std::string subject;                   // UTF-8
    std::string html;                      // UTF-8, the whole HTML document
    std::vector<std::string> attachments;  // paths of files that exist
};

class TSmtpClient {
public:
    explicit TSmtpClient(const std::atomic<bool>* cancel = nullptr);
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    // True when the server took the message; false with error() telling why.
    bool send(const TSmtpSettings& settings, const TMailMessage& message);
    const std::string& error() const { return m_error; }

    // MIME type of an attachment by its file extension.
    static std::string attachmentType(const std::string& path);

private:
    // One try; loginOffered tells afterwards whether the server listed LOGIN.
    int perform(const TSmtpSettings& settings, const TMailMessage& message, bool withLogin, bool& authOffered,
                bool& loginOffered);

    const std::atomic<bool>* m_cancel;  // not owned; may be null
    std::string m_error;                // why the latest send failed
};

}  // namespace kovan
