#pragma once
// One mail waiting in the mailer's queue, and the way its outcome goes back to whoever asked for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/platform/MessageQueue.h"

namespace kovan {

enum TMailKind : int {
    mkSingle = 1,    // an automatic mail of the events thread (after-call mail, report, system event)
    mkRecord = 3,    // a recording e-mailed on a user's request
    mkSmtpTest = 4,  // a test of SMTP settings a user typed
};

// The outcome of a mail, told to the requester on the mail thread (or on the queueing thread when the
// queue refused the request). `forTest` is 1 for an SMTP test and 0 otherwise; `code` is the outcome
// code of the mail's kind (a refused request: forTest 0, code -1).
//
// The function must stay safe to call after the requester has gone away (a connection that closed while
// its mail waited): capture a weak reference, as mailReplyTo() does, never a bare pointer.
using TMailReply = std::function<void(int forTest, int code)>;

struct TMailQueueItem {
    std::string extraText;   // carried along; plays no part in sending
    std::string recipients;  // address list text
    std::string subject;
    std::string body;                 // HTML fragment
    std::string attachment;           // kind 1: path of one file or empty; kind 3: the record id as text
    bool deleteAfterSending = false;  // kind 1: delete the attachment when handled, whatever the outcome
    TMailKind kind = mkSingle;
    TMailReply reply;  // empty = nobody to tell
};

// A reply that posts kMsgMailOutcome to a thread's message queue: wParam = forTest, lParam = the code as
// a 64-bit two's complement value (read it back with mailOutcomeCode). Nothing happens once the queue
// is gone or stopped.
TMailReply mailReplyTo(std::weak_ptr<MessageQueue> queue);
int mailOutcomeCode(const Message& message);

}  // namespace kovan
