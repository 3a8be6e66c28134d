/*
 * Builds and sends one SMTP message through libcurl for TSmtpClient. send() runs perform() once
 * and, when the server refused the login while listing authentication methods without LOGIN, runs
 * it once more without credentials. perform() checks port, host and recipients, then sets up a
 * fresh easy handle, the envelope, the header list and a MIME body of an empty text part, the
 * Latin-5 HTML part and one base64 part per attachment. A debug callback reads the server's reply
 * lines into a ServerTraits, and a progress callback aborts the transfer once the shared cancel
 * flag is set.
 */
#include "service/events/TSmtpClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

#include "common/text/TItemParser.h"
#include "common/text/Utils.h"
#include "service/events/MailEncoding.h"
#include "service/events/Texts.h"

namespace kovan {

namespace {

// Seconds allowed for the connection to be made; after that curl_easy_perform fails.
constexpr long kConnectTimeoutSeconds = 30;
// A conversation that moves less than a byte a second for this long is given up.
constexpr long kStallSeconds = 120;

// The three deleters let every early return of perform() free the handle, the MIME tree and the
// lists.
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the list's head (a new one for an empty list) or null with the old
// list left intact. Releasing before reset keeps the old head from being freed when it is also the
// returned one; on null the caller keeps its list.
bool appendTo(ListPtr& list, const std::string& text) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// curl_global_init must run once per process before any handle is made, and it is not thread-safe,
// so call_once guards it for clients made on several threads.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the server's replies told about its authentication methods. Filled by the debug callback, which
// sees every reply line; our own lines are looked at only to notice a new EHLO (after STARTTLS the
// second list counts). Nothing is kept of any other line, so the password never leaves libcurl.
struct ServerTraits {
    bool authOffered = false;
    bool loginOffered = false;
    std::string lastRefusal;  // the server's latest 4xx/5xx reply line, for the error text
    const std::atomic<bool>* cancel = nullptr;
};

// Example: "250-AUTH LOGIN PLAIN" leaves "AUTH LOGIN PLAIN", sets authOffered, then checks the
// words "LOGIN" and "PLAIN" from position 5 and sets loginOffered. "250 AUTH=LOGIN" has '=' at
// position 4 and yields the same. A refusal line is cut to 200 characters.
void readReplyLine(ServerTraits& traits, std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) traits.lastRefusal = line.substr(0, 200);
    // "250-AUTH LOGIN PLAIN", "250 AUTH=LOGIN" ...
    if (line.size() < 4 || line.compare(0, 3, "250") != 0) return;
    line = upperAscii(line.substr(4));
    if (line.compare(0, 4, "AUTH") != 0 || line.size() < 5 || (line[4] != ' ' && line[4] != '=')) return;
    traits.authOffered = true;
    std::size_t pos = 5;
    while (pos < line.size()) {
        std::size_t end = line.find_first_of(" \r\n", pos);
        if (end == std::string::npos) end = line.size();
        if (line.compare(pos, end - pos, "LOGIN") == 0) traits.loginOffered = true;
        pos = end + 1;
    }
}

// libcurl may hand several reply lines in one call, so they are split at '\n'. The EHLO reset
// makes only the latest EHLO reply count. The callback must return 0.
int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* traits = static_cast<ServerTraits*>(user);
    const std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        if (text.size() >= 4 && upperAscii(text.substr(0, 4)) == "EHLO") {
            traits->authOffered = false;
            traits->loginOffered = false;
        }
    } else if (type == CURLINFO_HEADER_IN) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            readReplyLine(*traits, std::string(text.substr(start, end - start)));
            start = end + 1;
        }
    }
    return 0;
}

// A nonzero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which perform()
// turns into the cancel text. A null cancel pointer never aborts.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* traits = static_cast<ServerTraits*>(user);
    return traits->cancel != nullptr && traits->cancel->load() ? 1 : 0;
}

// A host name or an IPv4/IPv6 literal: nothing that could change what the URL means.
bool hostText(const std::string& host, std::string& urlHost) {
    // Anything holding ':' is taken as an IPv6 literal, with or without brackets: "::1" or "[::1]"
    // both give "[::1]". Names allow only letters, digits, '.', '-' and '_', up to 253 characters.
    if (host.empty() || host.size() > 253) return false;
    if (host.find(':') != std::string::npos) {
        std::string bare = host;
        if (bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
        if (bare.empty()) return false;
        for (char c : bare)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        urlHost = "[" + bare + "]";
        return true;
    }
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    urlHost = host;
    return true;
}

std::string messageId(const std::string& from) {
    static std::mutex lock;
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uint64_t value;
    {
        std::lock_guard guard(lock);
        value = random();
    }
    std::string domain = textAfter(from, "@");
    if (domain.empty()) domain = "kovan.localdomain";
    char text[64];
    std::snprintf(
        text, sizeof text, "%lld.%016llx",
        static_cast<long long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())),
        static_cast<unsigned long long>(value));
    return "<" + std::string(text) + "@" + domain + ">";
}

}  // namespace

TSmtpClient::TSmtpClient(const std::atomic<bool>* cancel) : m_cancel(cancel) {
    initialiseCurl();
}

std::string TSmtpClient::attachmentType(const std::string& path) {
    std::string extension = upperAscii(textAfterLast(path, '.'));
    // A path without any '.' gets no extension and so the octet-stream type; "rec.wav" gives "WAV"
    // and "audio/wav".
    if (extension == path || path.find('.') == std::string::npos) extension.clear();
    if (extension == "WAV") return "audio/wav";
    if (extension == "CSV") return "text/csv";
    if (extension == "TXT" || extension == "LOG") return "text/plain";
    if (extension == "PDF") return "application/pdf";
    return "application/octet-stream";
}

bool TSmtpClient::send(const TSmtpSettings& settings, const TMailMessage& message) {
    m_error.clear();
    bool authOffered = false;
    bool loginOffered = false;
    const bool withLogin = !settings.user.empty();
    int rc = perform(settings, message, withLogin, authOffered, loginOffered);
    // The server asked for a method other than LOGIN: the mail goes out without logging in.
    if (rc == CURLE_LOGIN_DENIED && withLogin && authOffered && !loginOffered) {
        m_error.clear();
        rc = perform(settings, message, false, authOffered, loginOffered);
    }
    return rc == CURLE_OK;
}

int TSmtpClient::perform(const TSmtpSettings& settings, const TMailMessage& message, bool withLogin,
                         bool& authOffered, bool& loginOffered) {
    // Trimmed text that is not a number, or lies outside 1..65535, becomes -1 and ends the try
    // before any connection.
    const int port = textToIntDef(trim(settings.port), -1);
    if (port < 1 || port > 65535) {
        m_error = std::string(mailtext::kBadPort) + mail::headerSafe(settings.port);
        return CURLE_URL_MALFORMAT;
    }
    std::string urlHost;
    if (!hostText(trim(settings.host), urlHost)) {
        m_error = std::string(mailtext::kBadHost) + mail::headerSafe(settings.host);
        return CURLE_URL_MALFORMAT;
    }
    const std::vector<std::string> recipients = mail::parseAddressList(message.recipients);
    if (recipients.empty()) {
        m_error = mailtext::kNoRecipients;
        return CURLE_SEND_ERROR;
    }
    // With no parsable sender the envelope gets "<>" and the Message-ID uses the fallback domain.
    const std::vector<std::string> senders = mail::parseAddressList(message.from);
    const std::string sender = senders.empty() ? std::string() : senders.front();

    EasyPtr curl(curl_easy_init());
    if (!curl) {
        m_error = mailtext::kMailLibraryFailed;
        return CURLE_FAILED_INIT;
    }
    CURL* c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ServerTraits traits;
    traits.cancel = m_cancel;

    // Port 465 speaks TLS from the first byte; every other port starts plain and relies on
    // CURLUSESSL_TRY below.
    const std::string url =
        std::string(port == 465 ? "smtps://" : "smtp://") + urlHost + ":" + std::to_string(port);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps libcurl's timeouts from using signals, which would disturb other threads of
    // the service.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together these give up a conversation that moves under one byte a second for kStallSeconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // FORBID_REUSE closes the connection after this transfer, so each send has its own
    // conversation.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    // TRY upgrades with STARTTLS when the server offers it and goes on unencrypted when it does
    // not.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (!settings.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());
    // VERBOSE must be on or libcurl never calls onDebug, and then authOffered and loginOffered
    // would stay false.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &traits);
    // The progress callback is called only while NOPROGRESS is off; it is what lets stop() cancel.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &traits);
    if (withLogin) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings.password.c_str());
        // Limits the login to the LOGIN method; a server without it refuses, which send() handles
        // by retrying.
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }

    const std::string mailFrom = "<" + sender + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    ListPtr rcpt;
    std::string toHeader;
    for (const std::string& address : recipients) {
        // Each parsed address becomes one RCPT TO; a list failure ends the try before anything is
        // sent.
        if (!appendTo(rcpt, "<" + address + ">")) return CURLE_OUT_OF_MEMORY;
        if (!toHeader.empty()) toHeader += ", ";
        toHeader += address;
    }
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    ListPtr headers;
    // For SMTP these headers head the message; the first failed append stops the chain and the
    // try.
    bool ok =
        appendTo(headers, "Date: " + mail::mailDate(std::time(nullptr))) &&
        appendTo(headers, "From: " + mail::headerSafe(message.from)) &&
        appendTo(headers, "To: " + toHeader) &&
        (message.replyTo.empty() || appendTo(headers, "Reply-To: " + mail::headerSafe(message.replyTo))) &&
        appendTo(headers, "Subject: " + mail::encodeHeaderText(message.subject)) &&
        appendTo(headers, "Message-ID: " + messageId(sender)) &&
        appendTo(headers, std::string("Content-Type: multipart/mixed; charset=") + mailtext::kMailCharset);
    if (!ok) return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    MimePtr mime(curl_mime_init(c));
    if (!mime) return CURLE_OUT_OF_MEMORY;
    const std::string charset = std::string("; charset=") + mailtext::kMailCharset;
    curl_mimepart* part = curl_mime_addpart(mime.get());
    // The empty text part goes before the HTML part.
    curl_mime_data(part, "", 0);
    curl_mime_type(part, ("text/plain" + charset).c_str());
    curl_mime_encoder(part, "7bit");
    part = curl_mime_addpart(mime.get());
    // The HTML is converted to ISO-8859-9 to match the declared charset; quoted-printable keeps
    // its 8-bit bytes within mail line rules.
    const std::string html = mail::utf8ToLatin5(message.html);
    curl_mime_data(part, html.data(), html.size());
    curl_mime_type(part, ("text/html" + charset).c_str());
    curl_mime_encoder(part, "quoted-printable");
    for (const std::string& path : message.attachments) {
        part = curl_mime_addpart(mime.get());
        // The file is read while the message is sent; a part that can't be set up ends the try
        // with the memory code.
        if (curl_mime_filedata(part, path.c_str()) != CURLE_OK) return CURLE_OUT_OF_MEMORY;
        curl_mime_type(part, attachmentType(path).c_str());
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        m_error = mailtext::kCancelled;
    } else if (rc != CURLE_OK) {
        m_error = curl_easy_strerror(rc);
        // libcurl's own detail is used when it adds something; otherwise the server's latest
        // refusal line explains the failure.
        std::string detail = trim(errorBuffer);
        if (detail.empty() || detail == m_error) detail = traits.lastRefusal;
        if (!detail.empty()) m_error += " (" + mail::headerSafe(detail) + ")";
    }
    // Closing the connection (QUIT) happens here, after a failure as well, while the lists and the
    // message it was given still exist.
    curl.reset();
    authOffered = traits.authOffered;
    loginOffered = traits.loginOffered;
    return rc;
}

}  // namespace kovan
