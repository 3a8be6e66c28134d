#pragma once
// Keeps what one source (a client connection, the listener) can make the log say within bounds: of each
// kind of line the first kFreeLines of a minute are written; the rest are only counted, and the next line
// of that kind after the minute brings one summary line with the count (so does flush(), when the
// connection ends). A peer that floods the service with packets therefore costs a few log lines a minute.
//
// Every line a client's peer can make the service write is counted by the listener's limiter: the lines
// the connection code writes itself through TListener::logLimited, and everything else written on a
// connection thread (the parser's refusals, the lines of the units a command runs) through that thread's
// LogThreadFilter, by the kinds below (TListener::peerLineKind). The mailer thread limits its own lines.
//
// Threads: not locked; one owner (a connection thread, the listener's accept thread), or its owner's lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kovan {

class TLogLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Kinds of line counted apart.
    enum Kind : std::size_t {
        kNotLoggedIn,
        kLoginRefused,
        kUnknownPacket,
        kCommandError,
        kTooManyBeforeLogin,
        kLoginTimeout,
        kRefusedConnection,
        kListenFailed,
        kLongStringRefused,  // a long string announced too long, or too many or too much of them pending
        kUserLoggedIn,
        kUserLoggedOut,
        kPlayRequest,  // the debug lines of play, play control and play stop requests
        kPlayFailed,
        kUnknownCommand,
        kPeerOther,  // anything else a connection's packets make any part of the service write
        kMailer,     // the mailer thread's lines: clients ask for mail at will
        kKindCount
    };
    static constexpr int kFreeLines = 10;
    // Lines of a kind written per minute before counting starts: kFreeLines, and one for the listener's
    // own kinds (a refused connection, a failed bind), which repeat without telling anything new.
    static int freeLines(Kind kind) {
        return kind == kRefusedConnection || kind == kListenFailed ? 1 : kFreeLines;
    }
    static constexpr std::chrono::seconds kPeriod{60};

    // Writes a summary line: the kind and how many of its lines were left out.
    using Summary = std::function<void(Kind kind, std::uint64_t suppressed)>;

    explicit TLogLimiter(Summary summary, Clock clock = {});

    // Whether a line of this kind is to be written now; a summary of the lines left out before it comes
    // first when the minute has passed.
    bool allow(Kind kind);
    // Writes the summaries still owed.
    void flush();

    // A short name of the kind for the summary line.
    static const char* kindName(Kind kind);

    std::uint64_t suppressed(Kind kind) const { return m_state[kind].suppressed; }

private:
    struct State {
        bool started = false;
        std::chrono::steady_clock::time_point windowStart;
        int written = 0;
        std::uint64_t suppressed = 0;
    };

    std::chrono::steady_clock::time_point now() const;

    Summary m_summary;
    Clock m_clock;
    std::array<State, kKindCount> m_state{};
};

}  // namespace kovan
