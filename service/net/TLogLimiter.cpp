/*
 * Limits log lines per kind with a window of kPeriod that opens at the first line of that kind
 * after the previous window ran out, not on clock minutes. allow counts each line and decides
 * whether it is written; when it opens a new window it first hands the previous window's count of
 * left-out lines to the summary callback. flush hands over every count still owed and zeroes it,
 * but leaves the windows running.
 */
#include "service/net/TLogLimiter.h"

namespace kovan {

TLogLimiter::TLogLimiter(Summary summary, Clock clock) : m_summary(std::move(summary)), m_clock(std::move(clock)) {}

const char* TLogLimiter::kindName(Kind kind) {
    switch (kind) {
        case kNotLoggedIn: return "not logged in";
        case kLoginRefused: return "login refused";
        case kUnknownPacket: return "unknown packet";
        case kCommandError: return "command error";
        case kTooManyBeforeLogin: return "packets before login";
        case kLoginTimeout: return "login time-out";
        case kRefusedConnection: return "connection limit";
        case kListenFailed: return "listen failed";
        case kLongStringRefused: return "long string refused";
        case kUserLoggedIn: return "logged in";
        case kUserLoggedOut: return "logged out";
        case kPlayRequest: return "play request";
        case kPlayFailed: return "play failed";
        case kUnknownCommand: return "unknown command";
        case kPeerOther: return "other";
        case kMailer: return "mail";
        case kKindCount: break;
    }
    // kKindCount, or any value past the named kinds, gets an empty name.
    return "";
}

std::chrono::steady_clock::time_point TLogLimiter::now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

// With kFreeLines 10 and lines between 0 s and 59 s, the first ten pass and the next five are only
// counted; a line at 61 s reports those five through the summary, opens a new window and passes.
bool TLogLimiter::allow(Kind kind) {
    State& s = m_state[kind];
    const auto t = now();
    if (!s.started || t - s.windowStart >= kPeriod) {
        if (s.suppressed > 0 && m_summary) m_summary(kind, s.suppressed);
        s.started = true;
        s.windowStart = t;
        s.written = 0;
        s.suppressed = 0;
    }
    if (s.written < freeLines(kind)) {
        ++s.written;
        return true;
    }
    ++s.suppressed;
    return false;
}

// Only the counts are zeroed: a kind whose window is still open and full keeps refusing, and
// counts afresh until its window runs out.
void TLogLimiter::flush() {
    for (std::size_t k = 0; k < kKindCount; ++k) {
        State& s = m_state[k];
        if (s.suppressed > 0 && m_summary) m_summary(static_cast<Kind>(k), s.suppressed);
        s.suppressed = 0;
    }
}

}  // namespace kovan
