#pragma once
// The service's end of one client connection. It handles the client's packets on the connection thread:
// login, subscriptions to change kinds, playback of stored recordings, announcements and live lines, and
// command messages (TCommandSet). It also carries what the service pushes to its client: change
// notifications, line states, level reports, log lines, live audio from a channel, recorded audio from
// its player, and the asynchronous results of e-mail requests.
//
// Only the login packet is handled before the connection has logged in; anything else is refused (logged,
// no reply). A connection that sends more than kMaxPacketsBeforeLogin packets without logging in is closed,
// and the listener closes one that has not logged in within its login limit. Repeated log lines of one
// connection are rate-limited per kind (TLogLimiter). Broadcasts and pushes reach only logged-in
// connections.
//
// Threads: the packet handler, the notifications (player end, mail outcome), the playback state and the
// open record search belong to the connection thread. The listener's broadcasts (main thread, logger
// thread, connection threads), channels (live audio) and the player thread send through the thread-safe
// TAbstractUser::send. The subscription and stale sets are atomics: the connection thread sets and clears
// them, broadcasts read them and mark kinds stale under the listener's connection lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/protocol/Packets.h"
#include "common/protocol/TAbstractUser.h"
#include "common/security/ScramServer.h"
#include "service/net/ILiveAudioSink.h"
#include "service/net/TLogLimiter.h"

namespace kovan {

class TListener;
class TKytRecordQuery;
class TPlayerItem;
class TCommandSet;

class TServerUser : public TAbstractUser, public ILiveAudioSink {
public:
    // The connection's own notification numbers (besides kMsgMailOutcome).
    static constexpr std::uint32_t kMsgPlaybackEnded = 1137;  // wParam: the playback's serial number
    static constexpr std::uint32_t kMsgDisplaced = 1145;      // lParam: flush deadline, steady-clock ticks
    // How long a displaced connection may take to hand its client what is already queued.
    static constexpr std::chrono::milliseconds kDisplacedFlushLimit{2000};
    // Packets (login attempts included) a connection may send before it has logged in.
    static constexpr int kMaxPacketsBeforeLogin = 8;
    // The offer of cmdLoginBegin for a user whose password only the older login can check.
    static constexpr const char* kLegacyOffer = "legacy";

    // Takes over the accepted socket; `serial` names the connection in the listener's list.
    TServerUser(int socketFd, TListener& listener, std::uint64_t serial);
    ~TServerUser() override;

    std::uint64_t serial() const { return m_serial; }
    // When the listener accepted the connection (the listener's clock).
    std::chrono::steady_clock::time_point acceptedAt() const { return m_acceptedAt; }
    void setAcceptedAt(std::chrono::steady_clock::time_point at) { m_acceptedAt = at; }
    // The login limit passed: asks the connection to end. True the first time only.
    bool closeForLoginLimit() {
        if (m_loginLimitHit.exchange(true)) return false;
        requestStop();
        return true;
    }
    static std::string peerAddressOf(int fd);
    // Connection thread: whether a log line of this kind may be written now (see TLogLimiter).
    bool logAllowed(TLogLimiter::Kind kind) { return m_logLimiter.allow(kind); }
    bool loggedIn() const { return m_loggedIn.load(); }
    bool isLocal() const { return m_local; }
    const std::string& peerAddress() const { return m_peerAddress; }
    // The logged-in user's name, or empty. Connection thread.
    const std::string& userName() const { return m_userName; }
    std::uint8_t subscriptions() const { return m_subscriptions.load(); }
    std::uint8_t staleKinds() const { return m_stale.load(); }
    bool subscribed(int kind) const { return (m_subscriptions.load() >> kind) & 1; }
    // The play state (connection thread): the id playing, -1 for none.
    std::int32_t playingId() const { return m_playingId; }

    // Broadcast step for one connection (called under the listener's connection lock): sends the change
    // when subscribed and not stale; marks a kind 0..3 (or above 6) stale and sends the stale notice when
    // neither; otherwise nothing.
    void deliverChange(int kind, const std::string& text, int operation);

    // Any thread: a later login closes this connection. What is already queued for the client still goes
    // out (for at most kDisplacedFlushLimit); packets from the client are no longer handled.
    void displace();

    // ILiveAudioSink: one piece of a channel's live audio.
    void sendLiveAudio(std::span<const std::uint8_t> encoded) override;

    // Command-set access (connection thread).
    TListener& listener() { return m_listener; }
    TKytRecordQuery* query() { return m_query.get(); }
    TKytRecordQuery& openQuery();
    void closeQuery();
    // The reply for asynchronous e-mail results: posts kMsgMailOutcome to this connection while it exists.
    std::function<void(int forTest, int code)> mailReply();
    std::shared_ptr<TServerUser> self() const { return m_self.lock(); }
    void setSelf(const std::shared_ptr<TServerUser>& self) { m_self = self; }

protected:
    void handlePacket(const Packet& packet) override;
    void handleNotification(const Message& message) override;
    void connectionEnded() override;

private:
    // The user a login attempt names, as the list holds it.
    struct LoginUser {
        std::int32_t id = 0;
        std::string name, stored, clue, item;
        bool disabled = false;
    };
    std::optional<LoginUser> findUser(const std::string& name) const;
    // The older login: the password itself in the packet (only while LegacyLogin=1).
    void login(const rCmdLogin& request);
    // The challenge-response login.
    void loginBegin(const rCmdCommonMsg& request);
    void loginProof(const rCmdCommonMsg& request);
    // Decides and answers a login whose password was checked (or not, when checked is false); a stored
    // digest is replaced by a verifier of `clearPassword` when it is given.
    // A blocked attempt (back-off, or an older login while it is off) is refused and not counted again.
    void finishLogin(const std::string& requestedName, const std::optional<LoginUser>& user, bool passwordOk,
                     const std::string& serverFinal, const std::string* clearPassword, bool blocked);
    void upgradeDigest(const LoginUser& user, const std::string& password);
    void changePassword(const rCmdCommonMsg& request);
    void logout();
    void startPlayback(const rCmdPlay& request);
    void startLive(const rCmdPlay& request, rRspPlay& reply);
    void startFile(const rCmdPlay& request, rRspPlay& reply);
    void controlPlayback(const rCmdPlayControl& request);
    // Ends the playback and, with `tell`, sends rRspPlayEnd; nothing when nothing plays.
    void stopPlayback(bool tell);
    std::string describeUser() const;
    void logSuppressed(TLogLimiter::Kind kind, std::uint64_t suppressed);

    TListener& m_listener;
    const std::uint64_t m_serial;
    std::weak_ptr<TServerUser> m_self;  // set by the listener right after creation
    std::string m_peerAddress;
    bool m_local = false;

    std::chrono::steady_clock::time_point m_acceptedAt;  // set by the listener before the thread starts
    TLogLimiter m_logLimiter;                            // connection thread
    int m_packetsBeforeLogin = 0;                        // connection thread

    std::atomic<bool> m_loggedIn{false};
    std::atomic<bool> m_loginLimitHit{false};
    std::atomic<bool> m_displaced{false};
    std::atomic<std::uint8_t> m_subscriptions{0};
    std::atomic<std::uint8_t> m_stale{0};

    // Connection thread only.
    security::ScramServer m_scram;   // the challenge of a login under way
    std::string m_scramUser;         // the name it was asked for
    std::string m_userName;
    std::int32_t m_userId = 0;
    std::unique_ptr<TKytRecordQuery> m_query;
    std::unique_ptr<TPlayerItem> m_player;
    std::unique_ptr<TCommandSet> m_commands;
    std::int32_t m_playingId = -1;
    bool m_live = false;
    std::uint64_t m_playSerial = 0;
    std::atomic<std::int32_t> m_livePosition{0};  // bytes of live audio sent (channel threads)
};

}  // namespace kovan
