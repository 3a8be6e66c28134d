#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ScratchDir.h"

// A real SMTP server for mail tests: tests/support/smtp_server.py (aiosmtpd, Debian's python3-aiosmtpd)
// run by /usr/bin/python3 as a child process on a free loopback port. Every message it takes is saved as
// <n>.eml with its envelope in <n>.env; received() waits for them by polling.
namespace kovan::test {

struct SmtpServerOptions {
    std::string auth = "login";  // the AUTH methods offered: login, plain, both or none
    std::string user;            // accepted account; empty = SmtpTestServer::kUser / kPassword
    std::string password;
    bool requireAuth = false;   // refuse MAIL before AUTH
    std::string fail = "none";  // data: answer every message with 554; drop: close without answering
    std::string tlsCert;        // offer STARTTLS with this certificate and key (PEM files)
    std::string tlsKey;
};

class SmtpTestServer {
public:
    static constexpr const char* kUser = "kovan@example.test";
    static constexpr const char* kPassword = "Test-Pass-42";

    explicit SmtpTestServer(SmtpServerOptions options = {});
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    // False when the server did not come up; error() then says why.
    bool running() const { return m_port > 0; }
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }

    // Paths of the saved messages in arrival order, once at least `count` are there (fewer on time-out).
    std::vector<std::string> received(std::size_t count,
                                      std::chrono::seconds timeout = std::chrono::seconds(60)) const;
    // The .env lines of a saved message: mail_from, rcpt_tos, auth_mechanism, auth_login, tls.
    static std::map<std::string, std::string> envelope(const std::string& emlPath);

    void stop();

private:
    ScratchDir m_dir;
    std::string m_error;
    int m_port = 0;
    int m_pid = -1;
    int m_stdin = -1;  // our end of the server's standard input; closing it also stops the server
};

// A loopback port on which nothing listens (bound for a moment, then released).
int unusedLoopbackPort();

// The /usr/bin/python3 run of a script in tests/support; exit status, or -1 when it could not run.
int runSupportScript(const std::string& script, const std::vector<std::string>& args);
std::string supportScriptPath(const std::string& script);

}  // namespace kovan::test
