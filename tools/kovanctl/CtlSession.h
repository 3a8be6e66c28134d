#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "common/model/TItemLists.h"
#include "common/model/rChannelState.h"
#include "tools/kovanctl/CtlConnection.h"
#include "tools/kovanctl/CtlOptions.h"

namespace kovan::ctl {

// One run of kovanctl: connects, logs in and carries out the verb of the command line. Results go to
// the output stream, totals and progress to the error stream, and every failure to one line on the
// error stream; run() returns the exit status.
//
// Threads: the program's thread; the connection has its own (CtlConnection).
class CtlSession {
public:
    CtlSession(const CtlOptions& options, std::ostream& out, std::ostream& err);
    ~CtlSession();

    int run();

private:
    int connectAndLogin(bool printReply);
    int login();
    int states();
    int search();
    int record();
    int fetch();
    int log();
    int listen();
    int play();
    int dial();
    int phonebook();
    int command();

    // The service's live channel list; its line states (subscribes to the live lines on the way).
    CtlConnection::Wait loadLiveChannels(TLiveChannelList& live);
    CtlConnection::Wait currentStates(std::map<std::int32_t, rChannelState>& states);
    // True when record id is a missed call (asked after a fetch or play failed, to say why).
    bool isMissedCall(const std::string& id);
    // The reply to a raw command; kTimedOut as soon as the service has handled the message without one.
    CtlConnection::Wait awaitReply(int code, const std::string& p1, const std::string& p2,
                                   rRspCommonMsg& reply);

    // Collects decoded audio after an accepted play request until the stream ends, maxSamples have come
    // or the service stays silent; writes it to --out.
    int receiveAudio(std::size_t maxSamples, bool live, std::int32_t totalBytes);

    // One line on the error stream, and the exit status for a wait that did not bring its packet.
    int fail(int status, const std::string& line);
    int waitFailed(CtlConnection::Wait wait);
    std::chrono::milliseconds limit() const { return std::chrono::seconds(m_options.timeoutSeconds); }
    bool progressShown() const;

    const CtlOptions& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    std::unique_ptr<CtlConnection> m_connection;
};

}  // namespace kovan::ctl
