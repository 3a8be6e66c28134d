/*
 * Tests the SMTP client against a local test server, end to end. Each test points settingsFor at
 * the server, sends a message built from simpleMessage, then reads back the files the server
 * stored and their envelope data to see what actually arrived. The cases cover which login
 * mechanism is used, header injection, dot transparency, attachments, settings refused before
 * connecting, STARTTLS with a generated certificate, and the cancel flag. After a failed send, the
 * client's error() gives the reason that is checked.
 */
#include "service/events/TSmtpClient.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/ReceivedMail.h"
#include "support/ScratchDir.h"
#include "support/SmtpTestServer.h"
#include "support/SoundFiles.h"

namespace kovan {
namespace {

using test::SmtpServerOptions;
using test::SmtpTestServer;

// Settings that reach the test server on loopback with the server's own account. The port is taken
// from the running server rather than fixed.
TSmtpSettings settingsFor(const SmtpTestServer& server) {
    TSmtpSettings s;
    s.host = "127.0.0.1";
    s.port = server.portText();
    s.user = SmtpTestServer::kUser;
    s.password = SmtpTestServer::kPassword;
    return s;
}

// The smallest message the tests use: one recipient, the server account as sender, an HTML body
// and no attachments. Tests change their own copy.
TMailMessage simpleMessage() {
    TMailMessage m;
    m.from = SmtpTestServer::kUser;
    m.recipients = "bir@example.test";
    m.subject = "Deneme";
    m.html = "<html><body>Merhaba</body></html>";
    return m;
}

TEST(SmtpClientTest, LogsInWithLoginOnlyWhenTheServerOffersIt) {
    struct Case {
        const char* offered;
        bool requireAuth;
        bool sent;
        const char* mechanism;  // what the server saw
    };
    // The client logs in with LOGIN only when the server offers it ("login" or "both"). With only
    // PLAIN or nothing offered, it sends without logging in, which works unless the server
    // requires a login.
    const Case cases[] = {
        {"login", false, true, "LOGIN"},
        {"both", false, true, "LOGIN"},
        {"plain", false, true, ""},  // no LOGIN offered: sent without logging in
        {"none", false, true, ""},
        {"plain", true, false, ""},  // ... which a server that insists on a login refuses
        {"login", true, true, "LOGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + (c.requireAuth ? " required" : ""));
        SmtpServerOptions options;
        options.auth = c.offered;
        options.requireAuth = c.requireAuth;
        SmtpTestServer server(options);
        ASSERT_TRUE(server.running()) << server.error();
        TSmtpClient client;
        EXPECT_EQ(client.send(settingsFor(server), simpleMessage()), c.sent) << client.error();
        // When the send is expected to fail, it waits zero seconds for zero files, so the check
        // does not sit through a timeout. Otherwise it waits up to 60 seconds for the one mail.
        const auto files = server.received(c.sent ? 1 : 0, std::chrono::seconds(c.sent ? 60 : 0));
        ASSERT_EQ(files.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // An empty auth_mechanism means the server saw no login at all.
            EXPECT_EQ(SmtpTestServer::envelope(files[0]).at("auth_mechanism"), c.mechanism);
        } else {
            EXPECT_FALSE(client.error().empty());
        }
    }
}

TEST(SmtpClientTest, BodyHeadersAndRecipientsArriveIntact) {
    SmtpTestServer server;
    ASSERT_TRUE(server.running()) << server.error();
    test::ScratchDir dir;
    const std::string data = dir.file("ek.bin");
    std::string bytes;
    // 70000 bytes (more than 65536) in which the byte values cycle through CR, LF and zero among
    // others. Any line-ending or text handling of the attachment would change them.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    std::ofstream(data, std::ios::binary) << bytes;

    TMailMessage m = simpleMessage();
    // A CRLF inside the Reply-To value tries to start a Bcc header line. The check on the raw mail
    // below requires that no such line exists.
    m.replyTo = std::string(SmtpTestServer::kUser) + "\r\nBcc: gizli@example.test";
    // The recipients mix a display name with non-ASCII text and a semicolon separator. The
    // envelope must get the bare addresses joined by commas, and the To header the same addresses
    // joined by ", ".
    m.recipients = "Bir Kişi <bir@example.test>; iki@example.test";
    // A line of a single dot would end the message early without the transparency rule.
    m.subject = "Şu satır: \r\nX-Injected: 1";
    m.html = "<html><body>\r\n.\r\n..iki nokta\r\nçğış</body></html>";
    m.attachments = {data};
    TSmtpClient client;
    ASSERT_TRUE(client.send(settingsFor(server), m)) << client.error();

    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    // A "defects" count of 0 means the parser found nothing malformed in the mail's structure.
    EXPECT_EQ(mail.header("defects"), "0");
    // The CR and LF of the subject each arrive as a space, giving three spaces after the colon, so
    // "X-Injected" stays inside the subject text.
    EXPECT_EQ(mail.header("subject"), "Şu satır:   X-Injected: 1");
    EXPECT_EQ(mail.raw.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(mail.raw.find("\nX-Injected:"), std::string::npos);
    EXPECT_EQ(SmtpTestServer::envelope(files[0]).at("rcpt_tos"), "bir@example.test,iki@example.test");
    EXPECT_EQ(mail.header("to"), "bir@example.test, iki@example.test");
    EXPECT_EQ(mail.header("from"), SmtpTestServer::kUser);
    ASSERT_NE(mail.part("text/html"), nullptr);
    // The body must match byte for byte. That means the lone dot and the leading double dot came
    // through unchanged and the line endings were kept.
    EXPECT_EQ(mail.part("text/html")->text, m.html);
    const test::MailPart* attachment = mail.part("application/octet-stream");
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->filename, "ek.bin");
    EXPECT_EQ(std::string(attachment->bytes.begin(), attachment->bytes.end()), bytes);
    EXPECT_FALSE(mail.header("message_id").empty());
    EXPECT_EQ(mail.header("mime_version"), "1.0");
}

TEST(SmtpClientTest, RefusesSettingsThatCannotBeAServer) {
    struct Case {
        const char* host;
        const char* port;
        const char* recipients;
        const char* error;
    };
    // Each case must fail with exactly this text before any connection. The port cases are empty,
    // above 65535, and not all digits. The host cases contain URL characters, contain a user part,
    // or are empty. A recipient list of only separators and spaces gives no address.
    const Case cases[] = {
        {"127.0.0.1", "", "a@example.test", "Invalid SMTP port: "},
        {"127.0.0.1", "70000", "a@example.test", "Invalid SMTP port: 70000"},
        {"127.0.0.1", "25x", "a@example.test", "Invalid SMTP port: 25x"},
        {"mail.example.test/x?y", "25", "a@example.test", "Invalid SMTP host: mail.example.test/x?y"},
        {"user@mail.example.test", "25", "a@example.test", "Invalid SMTP host: user@mail.example.test"},
        {"", "25", "a@example.test", "Invalid SMTP host: "},
        {"127.0.0.1", "25", " , ", "No recipient address"},
    };
    for (const Case& c : cases) {
        TSmtpSettings s;
        s.host = c.host;
        s.port = c.port;
        TMailMessage m = simpleMessage();
        m.recipients = c.recipients;
        TSmtpClient client;
        EXPECT_FALSE(client.send(s, m));
        EXPECT_EQ(client.error(), c.error);
    }
}

TEST(SmtpClientTest, AttachmentTypes) {
    // The type follows the extension of the last path component, whatever its case. "/d/wav" has
    // no dot in its file name, so it falls back to octet-stream.
    EXPECT_EQ(TSmtpClient::attachmentType("/d/2009/03/27/12.wav"), "audio/wav");
    EXPECT_EQ(TSmtpClient::attachmentType("12.WAV"), "audio/wav");
    EXPECT_EQ(TSmtpClient::attachmentType("20090327.csv"), "text/csv");
    EXPECT_EQ(TSmtpClient::attachmentType("/d/wav"), "application/octet-stream");
    EXPECT_EQ(TSmtpClient::attachmentType("noextension"), "application/octet-stream");
}

// STARTTLS with a certificate made for the test by the openssl command.
class StartTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "no /usr/bin/openssl to make a certificate";
        const std::string command =
            "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            m_dir.file("key.pem") + " -out " + m_dir.file("cert.pem") + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
    }
    test::ScratchDir m_dir;
};

TEST_F(StartTlsTest, GoesEncryptedWhenOfferedAndChecksTheCertificate) {
    SmtpServerOptions options;
    options.tlsCert = m_dir.file("cert.pem");
    options.tlsKey = m_dir.file("key.pem");
    SmtpTestServer server(options);
    ASSERT_TRUE(server.running()) << server.error();

    // The certificate is nobody's the system trusts: refused.
    TSmtpClient untrusting;
    // Without caFile, the client verifies against the default trust, which does not include this
    // self-signed certificate, so the send fails.
    EXPECT_FALSE(untrusting.send(settingsFor(server), simpleMessage()));
    EXPECT_FALSE(untrusting.error().empty());

    TSmtpSettings trusting = settingsFor(server);
    // Giving the certificate itself as the CA file makes it trusted, so the same server is now
    // accepted.
    trusting.caFile = m_dir.file("cert.pem");
    TSmtpClient client;
    ASSERT_TRUE(client.send(trusting, simpleMessage())) << client.error();
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const auto envelope = SmtpTestServer::envelope(files[0]);
    // "tls" set to 1 shows the mail went over the upgraded connection, and LOGIN still took place
    // after the upgrade.
    EXPECT_EQ(envelope.at("tls"), "1");
    EXPECT_EQ(envelope.at("auth_mechanism"), "LOGIN");
}

TEST(SmtpClientTest, CancelFlagEndsTheConversation) {
    SmtpTestServer server;
    ASSERT_TRUE(server.running()) << server.error();
    // The flag is set before send starts, so the client stops at once: nothing reaches the server
    // and the error names the cancel.
    std::atomic<bool> cancel{true};
    TSmtpClient client(&cancel);
    EXPECT_FALSE(client.send(settingsFor(server), simpleMessage()));
    EXPECT_EQ(client.error(), "Sending cancelled");
    EXPECT_EQ(server.received(0, std::chrono::seconds(0)).size(), 0u);
}

}  // namespace
}  // namespace kovan
