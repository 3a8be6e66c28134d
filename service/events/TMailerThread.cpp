/*
 * Queues mails from any thread and sends them one at a time over SMTP on the mailer's own thread.
 * QueueMail, QueueRecordMail and QueueSmtpTest build an item and hand it to enqueue, which appends
 * it under m_queueLock and wakes run. run takes one item, dispatches it by kind to SendSingle,
 * SendRecord or SendTest, and passes the resulting code to the item's reply. The settings of the
 * latest accepted SMTP test are shared with SendTest under the same lock. start succeeds once and
 * never after stop; stop ends the thread and then drops whatever still waits.
 */
#include "service/events/TMailerThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/log/LogThreadFilter.h"
#include "common/text/TItemParser.h"
#include "common/text/Utils.h"
#include "service/events/MailEncoding.h"
#include "service/events/NetworkState.h"
#include "service/events/RecordDetails.h"
#include "service/host/TZelIni.h"
#include "service/net/TLogLimiter.h"
#include "service/net/Texts.h"

namespace kovan {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long run sleeps on an empty queue before it looks at the stop flags again.
constexpr auto kIdleWait = 1000ms;
// Bytes per megabyte, for the sendEmailTotalSize limit.
constexpr std::int64_t kMegabyte = 1048576;

// A record id as the client sends it: a decimal number, blanks around allowed.
bool parseRecordId(const std::string& text, int32_t& id) {
    // Example: " 42 " gives 42, while "42a", "+42" and a value beyond int32 fail. The last fails
    // because from_chars reports it as out of range.
    const std::string digits = trim(text);
    if (digits.empty()) return false;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, id);
    return result.ec == std::errc() && result.ptr == end;
}

// The fields of a request text split at every separator. The texts are the user's own (notes, passwords):
// quotes and brackets in them are plain characters, so the item parser's quote rule is not applied.
class RequestFields {
public:
    // Consecutive separators give empty fields, and an empty text gives one empty field: "a,,b"
    // splits into a, empty and b.
    RequestFields(const std::string& text, char separator) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find(separator, start);
            m_fields.push_back(
                text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            // The last field runs to the end of the text, so a trailing separator adds one empty
            // field.
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // The next field, or empty past the last one.
    std::string next() { return m_next < m_fields.size() ? m_fields[m_next++] : std::string(); }

private:
    std::vector<std::string> m_fields;
    std::size_t m_next = 0;
};

bool isWaveFile(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    // Only the file name's last dot counts, so a dot in a folder name is ignored and "take.1.Wav"
    // matches; upperAscii makes the test case-insensitive.
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && upperAscii(name.substr(dot)) == ".WAV";
}

std::string replacePlaceholder(std::string text, const std::string& value) {
    // Only the first %s is replaced, and a text without one comes back unchanged.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

void deleteFile(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The mail thread runs one step below normal priority, as the events thread does.
void lowerOwnPriority() {
    // The kernel thread id makes PRIO_PROCESS act on this thread alone on Linux.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority can return -1 as a valid value, so only the cleared errno tells a failure; a
    // failing setpriority is ignored.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, current + 1);
}

}  // namespace

void TMailerSetup::readSettings(const TZelIni& ini) {
    // Each setting falls back to its default when the ini lacks it.
    sendEmailTotalSize =
        ini.readInteger(ini::kDefaults, ini::kSendEmailTotalSize, ini::kDefaultSendEmailTotalSize);
    productUrlTr = ini.readString(ini::kDefaults, ini::kProductUrlTr, mailtext::kDefaultProductUrlTr);
    productUrlEn = ini.readString(ini::kDefaults, ini::kProductUrlEn, mailtext::kDefaultProductUrlEn);
    caFile = ini.readString(ini::kDefaults, ini::kSmtpCaFile, "");
}

TMailerThread::TMailerThread(TLogger& logger, TMailerSetup setup)
    : m_logger(logger), m_setup(std::move(setup)) {}

TMailerThread::~TMailerThread() {
    stop();
}

bool TMailerThread::start() {
    // exchange lets only the first caller start, and once stop has set m_cancel the mailer cannot
    // be started at all.
    if (m_started.exchange(true) || m_cancel) return false;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void TMailerThread::stop() {
    // Set before the join so that run leaves its loop, and so that the SMTP clients, which are
    // handed this flag, can see it.
    m_cancel = true;
    if (m_thread.joinable()) {
        m_thread.request_stop();  // also wakes the thread's wait on m_queueChanged
        m_thread.join();
    }
    // Items still waiting after the join are dropped, and their replies are never called.
    std::vector<std::unique_ptr<TMailQueueItem>> dropped;
    {
        std::lock_guard lock(m_queueLock);
        dropped.swap(m_queue);
    }
    // Report files exist only to be mailed; one that will never go must not stay behind.
    for (const auto& item : dropped)
        if (item->kind == mkSingle && item->deleteAfterSending && !item->attachment.empty())
            deleteFile(item->attachment);
}

std::size_t TMailerThread::waitingCount() const {
    std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

bool TMailerThread::QueueMail(const std::string& recipients, const std::string& subject, TMailReply reply,
                              bool deleteAfterSending, const std::string& attachment,
                              const std::string& body) {
    auto item = std::make_unique<TMailQueueItem>();
    item->kind = mkSingle;
    item->recipients = recipients;
    item->subject = subject;
    item->body = body;
    item->attachment = attachment;
    // Only kind 1 uses this flag: SendSingle deletes the attachment on every outcome, and stop
    // deletes it when dropping the item.
    item->deleteAfterSending = deleteAfterSending;
    item->reply = std::move(reply);
    return enqueue(std::move(item));
}

bool TMailerThread::QueueRecordMail(const std::string& request, TMailReply reply) {
    // The \x04 separator splits the request into recipients, the user's note and the record id,
    // and missing fields come out empty. The subject is made only at sending time.
    RequestFields fields(request, '\x04');
    auto item = std::make_unique<TMailQueueItem>();
    item->kind = mkRecord;
    item->recipients = fields.next();
    item->body = fields.next();        // the user's note
    item->attachment = fields.next();  // the record id
    item->reply = std::move(reply);
    return enqueue(std::move(item));
}

bool TMailerThread::QueueSmtpTest(const std::string& request, TMailReply reply) {
    // The field order is host, port, user, password, authentication flag, recipients, extra text,
    // subject and body. A comma inside any field shifts all later ones.
    RequestFields fields(request, ',');
    TSmtpSettings settings;
    settings.host = fields.next();
    settings.port = fields.next();
    settings.user = fields.next();
    settings.password = fields.next();
    (void)itemTextToBool(fields.next());  // authentication flag: LOGIN is used whenever the server offers it
    // The CA file comes from the mailer's setup, not from the request.
    settings.caFile = m_setup.caFile;
    auto item = std::make_unique<TMailQueueItem>();
    item->kind = mkSmtpTest;
    item->recipients = fields.next();
    item->extraText = fields.next();
    item->subject = fields.next();
    item->body = fields.next();
    item->reply = std::move(reply);
    // The settings travel apart from the item, and enqueue stores them only when it accepts the
    // item.
    return enqueue(std::move(item), &settings);
}

bool TMailerThread::enqueue(std::unique_ptr<TMailQueueItem> item, const TSmtpSettings* testSettings) {
    {
        std::lock_guard lock(m_queueLock);
        // The size is checked before the push, so the queue can hold kMaxWaiting + 1 items.
        if (m_queue.size() <= kMaxWaiting) {
            // A later test replaces these settings, so a test that is still waiting is sent with
            // the newest ones (see SendTest).
            if (testSettings != nullptr) m_testSettings = *testSettings;
            m_queue.push_back(std::move(item));
            m_queueChanged.notify_one();
            return true;
        }
    }
    // For a refused item the error is logged, and the reply runs here on the queueing thread with
    // forTest 0 and code -1.
    m_logger.error(mailtext::kQueueFull);
    if (item->reply) item->reply(0, -1);
    return false;
}

std::unique_ptr<TMailQueueItem> TMailerThread::takeNext() {
    // guarded by m_queueLock (held by the caller)
    std::unique_ptr<TMailQueueItem> first = std::move(m_queue.front());
    // The last item fills the first slot, so the order is not first-in-first-out: from [A, B, C],
    // A is taken, leaving [C, B], and C goes next. The caller holds m_queueLock and the queue is
    // not empty.
    if (m_queue.size() > 1) m_queue.front() = std::move(m_queue.back());
    m_queue.pop_back();
    return first;
}

void TMailerThread::run(std::stop_token stop) {
    lowerOwnPriority();
    // Clients ask for mail (a record, a test mail) at will: what sending them makes the log say is
    // rate-limited like every line a peer can cause.
    TLogLimiter limiter([this](TLogLimiter::Kind kind, std::uint64_t suppressed) {
        // The limiter reports the number of lines it held back as one warning.
        char line[256];
        std::snprintf(line, sizeof line, nettext::kSuppressedLines, static_cast<unsigned long long>(suppressed),
                      TLogLimiter::kindName(kind), "-");
        m_logger.warning(line);
    });
    // One decision per mail, taken at its first line: a mail's lines are written whole or left out whole
    // (the log never holds half an attempt), and a flood of mails costs a few mails' lines a minute.
    enum class MailLines { undecided, written, counted };
    MailLines mailLines = MailLines::undecided;
    LogThreadFilter filter([&limiter, &mailLines](int, const std::string&) {
        if (mailLines == MailLines::undecided) {
            mailLines = limiter.allow(TLogLimiter::kMailer) ? MailLines::written : MailLines::counted;
        }
        return mailLines == MailLines::written;
    });
    while (!stop.stop_requested() && !m_cancel) {
        std::unique_ptr<TMailQueueItem> item;
        {
            std::unique_lock lock(m_queueLock);
            if (m_queue.empty()) {
                // The wait returns on a new item, on a stop request or after kIdleWait, and
                // continue then checks both stop flags before anything is taken.
                m_queueChanged.wait_for(lock, stop, kIdleWait, [this] { return !m_queue.empty(); });
                continue;
            }
            // The lock is released before sending, so queueing threads never wait on a slow
            // server.
            item = takeNext();
        }
        // Resets the log decision so that each mail is judged at its own first line.
        mailLines = MailLines::undecided;
        try {
            const int outcome = handle(*item);
            // forTest is 1 only for an SMTP test, and once stop has set m_cancel the outcome is
            // not told.
            if (item->reply && !m_cancel) item->reply(item->kind == mkSmtpTest ? 1 : 0, outcome);
        } catch (...) {
            // The item is dropped without an outcome; the thread goes on with the next one.
        }
    }
}

int TMailerThread::handle(const TMailQueueItem& item) {
    switch (item.kind) {
        case mkSingle:
            return SendSingle(item);
        case mkRecord:
            return SendRecord(item);
        case mkSmtpTest:
            return SendTest(item);
    }
    // Reached only with a value outside the three kinds; run catches the exception and drops the
    // item.
    throw std::logic_error("unknown mail kind");
}

bool TMailerThread::connected() const {
    // The setup's isConnected hook, when set, replaces the system's network check.
    return m_setup.isConnected ? m_setup.isConnected() : hasNetworkConnection();
}

TSmtpSettings TMailerThread::serverSettings(const TGeneralParms& parms) const {
    TSmtpSettings settings;
    settings.host = parms.SMTP_HOST;
    settings.port = parms.SMTP_PORT;
    settings.user = parms.SMTP_USER;
    settings.password = parms.SMTP_PASSWORD;
    // Server, port and account come from the general parameters given by the caller, and only the
    // CA file comes from the setup.
    settings.caFile = m_setup.caFile;
    return settings;
}

std::string TMailerThread::bookName(const std::string& number) const {
    if (m_setup.phoneBook == nullptr) return {};
    // The number is trimmed before the lookup and only the name half of the pair is used; without
    // a phone book the name is empty.
    return m_setup.phoneBook->callerNameAndNote(trim(number)).first;
}

std::vector<std::string> TMailerThread::existingAttachments(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        // A missing or non-regular file is logged and left out, and the mail still goes without
        // it.
        if (fs::is_regular_file(path, error)) {
            files.push_back(path);
        } else {
            m_logger.error(mailtext::kAttachmentMissing + path);
        }
    }
    return files;
}

std::string TMailerThread::HtmlDocument(const std::string& body, const std::string& attachment) const {
    const bool turkish = m_setup.language == mailtext::kTurkish;
    // The recording footer is chosen only when the first attachment that exists is a .wav file;
    // anything else gets the plain one.
    const bool recording = !attachment.empty() && isWaveFile(attachment);
    const char* footer = recording ? (turkish ? mailtext::kFooterRecordingTr : mailtext::kFooterRecordingEn)
                                   : (turkish ? mailtext::kFooterPlainTr : mailtext::kFooterPlainEn);
    // The product URL is escaped for an HTML attribute before it replaces %s in the footer.
    const std::string url = mail::htmlAttribute(turkish ? m_setup.productUrlTr : m_setup.productUrlEn);
    return std::string(mailtext::kHtmlHead) + "\r\n" + body + "\r\n" + replacePlaceholder(footer, url) +
           "\r\n" + mailtext::kHtmlTail;
}

int TMailerThread::SendSingle(const TMailQueueItem& item) {
    // The attachment goes in every case, sent or not, also when something below throws.
    struct DeleteLater {
        const TMailQueueItem& item;
        // As a destructor, this runs on every return and also while an exception leaves
        // SendSingle.
        ~DeleteLater() {
            if (item.deleteAfterSending && !item.attachment.empty()) deleteFile(item.attachment);
        }
    } deleteLater{item};

    // The outcome is 1 when the mail was sent and 0 when there is no connection or the send fails.
    if (!connected()) {
        m_logger.error(mailtext::kNoInternet);
        return 0;
    }
    // The parameters are read for each mail, so changed SMTP settings apply to the next one.
    const TGeneralParms parms = m_setup.generalParms();
    std::vector<std::string> files;
    if (!item.attachment.empty()) files = existingAttachments({item.attachment});

    TMailMessage message;
    message.from = parms.SMTP_USER;
    message.replyTo = parms.SMTP_USER;
    message.recipients = item.recipients;
    message.subject = item.subject;
    message.html = HtmlDocument(item.body, files.empty() ? std::string() : files.front());
    message.attachments = files;
    TSmtpClient client(&m_cancel);
    if (client.send(serverSettings(parms), message)) return 1;
    m_logger.error(mailtext::kSendFailed + client.error());
    return 0;
}

int TMailerThread::SendRecord(const TMailQueueItem& item) {
    const TGeneralParms parms = m_setup.generalParms();
    // Nothing is sent while NOTIFY_TO is blank, whatever recipients the request names. -1 is the
    // outcome then and for every failure below.
    if (trim(parms.NOTIFY_TO).empty()) return -1;
    const std::string& idText = item.attachment;
    try {
        int32_t id = 0;
        if (!parseRecordId(idText, id)) throw std::invalid_argument(mailtext::kBadRecordId);
        if (m_setup.records == nullptr) throw std::runtime_error(mailtext::kNoRecordSource);
        // A missing record gives only a debug line and ends with -1.
        const std::unique_ptr<TKytRecord> record = m_setup.records->getRecord(id);
        if (!record) {
            m_logger.debug(mailtext::kRecordNotFound + idText);
            return -1;
        }
        const std::string name = bookName(record->NUMBER);
        const std::string subject =
            mailtext::kRecordMailSubject + parms.SERVER_NAME + mailtext::kSubjectNameSeparator + name;
        const std::string br2 = std::string(mailtext::kLineBreak) + mailtext::kLineBreak;
        // The body is the user's note, two line breaks, the record details with the phone-book
        // name, and two more breaks.
        const std::string body = item.body + br2 + recordDetails(*record, name) + br2;
        // SendMultiple's code becomes the outcome that the requester is told.
        const int outcome =
            SendMultiple(parms, item.recipients, subject, body, {m_setup.records->recordingPath(*record)});
        m_logger.information(mailtext::kRecordMailQueued + std::to_string(record->ID));
        return outcome;
    } catch (const std::exception& error) {
        m_logger.error(error.what() + std::string(mailtext::kRecordMailFailed) + idText);
        return -1;
    }
}

int TMailerThread::SendMultiple(const TGeneralParms& parms, const std::string& recipients,
                                const std::string& subject, const std::string& body,
                                const std::vector<std::string>& attachments) {
    // Only regular files count toward the total, and a file whose size cannot be read counts as
    // zero.
    std::int64_t total = 0;
    for (const std::string& path : attachments) {
        std::error_code error;
        if (!fs::is_regular_file(path, error)) continue;
        const auto size = fs::file_size(path, error);
        if (!error) total += static_cast<std::int64_t>(size);
    }
    // The codes are 1 too large, 2 no connection, 0 sent and -1 failed. With sendEmailTotalSize 10
    // the limit is 10485760 bytes, so a recording of exactly that size already gives 1, even
    // without a connection. The 64-bit multiplication keeps a large setting from overflowing.
    if (total >= static_cast<std::int64_t>(m_setup.sendEmailTotalSize) * kMegabyte) return 1;
    if (!connected()) {
        m_logger.error(mailtext::kNoInternet);
        return 2;
    }
    const std::vector<std::string> files = existingAttachments(attachments);
    TMailMessage message;
    message.from = parms.SMTP_USER;
    message.replyTo = parms.SMTP_USER;
    message.recipients = recipients;
    message.subject = subject;
    message.html = HtmlDocument(body, files.empty() ? std::string() : files.front());
    message.attachments = files;
    TSmtpClient client(&m_cancel);
    if (client.send(serverSettings(parms), message)) return 0;
    m_logger.error(mailtext::kSendMultipleFailed + client.error());
    return -1;
}

int TMailerThread::SendTest(const TMailQueueItem& item) {
    // The codes are 1 for no connection, 0 for sent and -1 for failed.
    if (!connected()) {
        m_logger.error(mailtext::kNoInternet);
        return 1;
    }
    TSmtpSettings settings;
    {
        std::lock_guard lock(m_queueLock);
        settings = m_testSettings;
    }
    TMailMessage message;
    // The sender is the tested account; unlike the other kinds no reply-to is set, and extraText
    // is not used.
    message.from = settings.user;
    message.recipients = item.recipients;
    message.subject = item.subject;
    message.html = HtmlDocument(item.body, std::string());
    TSmtpClient client(&m_cancel);
    return client.send(settings, message) ? 0 : -1;
}

}  // namespace kovan
