#pragma once
// The service's mail sender. Automatic mails of the events thread (after-call mails, reports, system
// events), recordings users ask to have e-mailed and tests of SMTP settings wait in one queue and go out
// one at a time over SMTP from the mailer's own thread.
//
// Queue order: the thread always takes the item in the first place, and taking it moves the last waiting
// item into that place, so after the first one the newest requests go first. At most 200 items may be
// waiting when a request comes; a request beyond that is refused (logged, and answered with -1).
//
// Outcome codes handed to an item's reply (TMailReply; forTest is 1 for kind 4, else 0):
//   kind 1 (single mail):   1 sent; 0 not sent (no network connection, or sending failed)
//   kind 3 (a recording):   0 sent; 1 attachments too large; 2 no network connection; -1 record not found,
//                           no notification address, or sending failed
//   kind 4 (SMTP test):     0 sent; 1 no network connection; -1 sending failed
// An item whose handling failed unexpectedly is dropped without an outcome.
//
// Threads: the Queue... calls, waitingCount and HtmlDocument from any thread; start, stop and destruction
// by the owner (the events thread). Sending, the record source, the phone book lookups and the replies
// happen on the mail thread (a refused request is answered on the queueing thread).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TPhoneBook.h"
#include "service/events/IMailRecords.h"
#include "service/events/TMailQueueItem.h"
#include "service/events/TSmtpClient.h"
#include "service/events/Texts.h"

namespace kovan {

class TZelIni;

namespace ini {
// [Defaults] keys of the mailer besides SendEmailTotalSize.
inline constexpr const char* kProductUrlTr = "ProductUrlTr";  // the product page the Turkish footers link to
inline constexpr const char* kProductUrlEn = "ProductUrlEn";  // the product page the English footers link to
inline constexpr const char* kSmtpCaFile = "SmtpCaFile";      // extra CA certificates (PEM) for STARTTLS
}  // namespace ini

struct TMailerSetup {
    // The current general parameters (SMTP_HOST, SMTP_PORT, SMTP_USER, SMTP_PASSWORD, SERVER_NAME,
    // NOTIFY_TO, the data folder); asked for on the mail thread for every mail, so changes apply to the
    // next mail. Required.
    std::function<TGeneralParms()> generalParms;
    IMailRecords* records = nullptr;        // not owned; needed for kind 3
    const TPhoneBook* phoneBook = nullptr;  // not owned; names of numbers in record mails (none: empty)
    // Whether the machine has a network connection; empty = hasNetworkConnection().
    std::function<bool()> isConnected;

    int sendEmailTotalSize = 3;  // [Defaults] SendEmailTotalSize: attachment limit of kind 3, in MB
    std::string productUrlTr = mailtext::kDefaultProductUrlTr;
    std::string productUrlEn = mailtext::kDefaultProductUrlEn;
    std::string language = mailtext::kLanguageMarker;  // "tr": Turkish footers, else English
    std::string caFile;                                // empty: the system's certificate authorities

    // Takes SendEmailTotalSize, ProductUrlTr, ProductUrlEn and SmtpCaFile from [Defaults].
    void readSettings(const TZelIni& ini);
};

class TMailerThread {
public:
    // Requests are accepted while at most this many are waiting.
    static constexpr std::size_t kMaxWaiting = 200;

    TMailerThread(TLogger& logger, TMailerSetup setup);
    // Stops (see stop()).
    ~TMailerThread();
    TMailerThread(const TMailerThread&) = delete;
    TMailerThread& operator=(const TMailerThread&) = delete;

    // Starts the mail thread. Requests queued before are kept. False when it already ran.
    bool start();
    // Cancels the mail being sent, ends and joins the thread. Mails still waiting are not sent (their
    // files marked for deletion are deleted) and get no outcome. Idempotent.
    void stop();

    // Kind 1. `attachment` is the path of one file or empty; with `deleteAfterSending` the file is
    // deleted once the mail was handled, whatever the outcome. False when the queue refused it.
    bool QueueMail(const std::string& recipients, const std::string& subject, TMailReply reply,
                   bool deleteAfterSending, const std::string& attachment, const std::string& body);
    // Kind 3. The request holds three fields separated by chr(4): recipients, note, record id
    // (2147483647 = the latest microphone recording).
    bool QueueRecordMail(const std::string& request, TMailReply reply);
    // Kind 4. The request holds nine comma-separated fields: SMTP host, port, user, password,
    // authentication flag (not used), recipients, an unused field, subject, body. The first four become
    // the settings every waiting test is sent with.
    bool QueueSmtpTest(const std::string& request, TMailReply reply);

    std::size_t waitingCount() const;

    // The HTML document of a mail: head line, the body, the footer (the one asking to listen to the
    // recording when `attachment` is a ".wav" file, else the plain one; Turkish or English by the
    // language marker) and the closing line, joined by CR LF.
    std::string HtmlDocument(const std::string& body, const std::string& attachment) const;

private:
    void run(std::stop_token stop);
    bool enqueue(std::unique_ptr<TMailQueueItem> item, const TSmtpSettings* testSettings = nullptr);
    std::unique_ptr<TMailQueueItem> takeNext();
    int handle(const TMailQueueItem& item);

    int SendSingle(const TMailQueueItem& item);
    int SendRecord(const TMailQueueItem& item);
    int SendMultiple(const TGeneralParms& parms, const std::string& recipients, const std::string& subject,
                     const std::string& body, const std::vector<std::string>& attachments);
    int SendTest(const TMailQueueItem& item);

    bool connected() const;
    TSmtpSettings serverSettings(const TGeneralParms& parms) const;
    std::string bookName(const std::string& number) const;
    // The files of `paths` that exist; every missing one is logged.
    std::vector<std::string> existingAttachments(const std::vector<std::string>& paths);

    TLogger& m_logger;
    const TMailerSetup m_setup;

    mutable std::mutex m_queueLock;
    std::condition_variable_any m_queueChanged;            // signalled when an item is queued
    std::vector<std::unique_ptr<TMailQueueItem>> m_queue;  // guarded by m_queueLock
    TSmtpSettings m_testSettings;                          // guarded by m_queueLock; of the latest test

    std::atomic<bool> m_cancel{false};   // set by stop(); aborts the conversation in progress
    std::atomic<bool> m_started{false};  // start() ran
    std::jthread m_thread;               // owner only
};

}  // namespace kovan
