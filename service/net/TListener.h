#pragma once
// The client server: accepts desktop clients on the TCP port ListenPort (section General of Kovan.INI,
// 18000 by default; 0 picks a free port, which port() tells), keeps the list of open connections in the
// order they were accepted, and fans out what the service pushes: list changes, line states, unsolicited
// commands, level reports and log lines. It also holds what the connections share for announcements,
// playing to the line and the background conversion of announcements.
//
// A successful login closes the connection that was the oldest when the newest one was accepted, when
// more than one connection is open (a single client session).
//
// Limits: at most MaxConnections (section General, default 64) connections are open at once; one more is
// closed as soon as it is accepted, with a W line at most once a minute. A connection that has not logged
// in within kLoginLimit is closed. So the connection threads (one per connection) stay bounded, and the
// memory of connections that went is given back to the system. When the port cannot be bound the listener
// tries again every kBindRetry, logging the failure at most once a minute; listenStatus() tells the state.
//
// Threads: the accept thread accepts and starts connections; each connection runs on its own thread and
// leaves the list from there when it ends. broadcastChange, pushLineState, sendToAll, broadcastLevels and
// broadcastLogLine are called from the main thread, the logger thread, channel threads and connection
// threads: they iterate the list under m_listLock and only queue packets. start and deactivate belong to
// the main thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log/LogLevel.h"
#include "common/model/TChannelProperties.h"
#include "common/security/PasswordVerifier.h"
#include "service/host/ServiceSeams.h"
#include "service/net/TLogLimiter.h"
#include "service/net/TLoginGuard.h"
#include "service/storage/TAnnouncements.h"
#include "service/storage/TConversionQueue.h"
#include "service/storage/TLinePlayback.h"

namespace kovan {

class TMainThread;
class TServerUser;

// What Kovan.INI says about logins and the wire (section Security, and MaxConnectionsPerAddress of
// section General).
struct TSecuritySettings {
    static constexpr const char* kSection = "Security";
    static constexpr const char* kLegacyLoginKey = "LegacyLogin";
    static constexpr const char* kHashMemoryKey = "HashMemoryKiB";
    static constexpr const char* kHashPassesKey = "HashPasses";
    static constexpr const char* kMaxPerAddressKey = "MaxConnectionsPerAddress";  // section General
    bool legacyLogin = true;  // the older login that carries the password is still accepted
    security::KdfCost cost;   // the Argon2id cost of verifiers the service makes
    int maxPerAddress = 8;    // connections not logged in, per address
    static TSecuritySettings fromIni(const class TZelIni& ini);
};

class TListener : public IClientServer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr const char* kMaxConnectionsKey = "MaxConnections";
    static constexpr int kDefaultMaxConnections = 64;
    static constexpr std::chrono::seconds kLoginLimit{30};
    // The login limit of a connection that has sent nothing while more than half the slots are taken.
    static constexpr std::chrono::seconds kSilentLimit{5};
    static constexpr std::chrono::seconds kBindRetry{5};

    // Port and connection limit from Kovan.INI. At most MaxConnectionsPerAddress of the connections not
    // logged in come from one address, and the last MaxConnections / 8 slots are kept for addresses where
    // a login succeeded within a day (and this machine).
    explicit TListener(TMainThread& main);
    // The clock (tests pass their own) times the login limit, the bind retries and the rate of log lines.
    TListener(TMainThread& main, int port, int maxConnections = kDefaultMaxConnections, Clock clock = {});
    ~TListener() override;

    // Binds and listens (all IPv4 addresses) and starts accepting; a failure is logged.
    void start() override;
    // Stops accepting, closes the server socket and every connection, and waits for them.
    void deactivate() override;

    void broadcastChange(const void* originator, int kind, const std::string& text, int operation) override;
    void pushLineState(const TChannelProperties& channel) override;
    void sendToAll(int code, const std::string& text) override;
    void broadcastLevels(const std::string& text) override;
    void broadcastLogLine(const std::string& line) override;

    // The port listened on; 0 while not listening.
    int port() const { return m_boundPort.load(); }
    std::size_t connectionCount() const;
    // Connections that have not logged in and have not sent a byte yet.
    std::size_t silentConnectionCount() const;
    int maxConnections() const { return m_maxConnections; }
    // One line for a status display: the port listened on, or that it cannot be bound and is retried.
    std::string listenStatus() const override;
    std::chrono::steady_clock::time_point now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }
    const Clock& clock() const { return m_clock; }
    // Any thread: writes a line (W unless told) through the listener's rate limit.
    void logLimited(TLogLimiter::Kind kind, const std::string& line, int level = kLogWarning);
    // The log filter of every connection thread: each line a peer's packets make the service write counts
    // against its kind (peerLineKind), for the whole listener, so a peer that reconnects starts nothing
    // anew. Lines written through logLimited are counted there and pass.
    bool allowPeerLine(const std::string& text);
    // The kind of a line written on a connection thread, by the fixed beginning of its text.
    static TLogLimiter::Kind peerLineKind(std::string_view text);
    // Runs the periodic checks now (the accept thread runs them twice a second): the login limit, a bind
    // retry when due, giving back freed memory.
    void housekeeping();

    // For the connections.
    TMainThread& main() { return m_main; }
    const TSecuritySettings& security() const { return m_security; }
    TLoginGuard& loginGuard() { return m_loginGuard; }
    // A secret of this run: the salt offered for a user name the service does not know derives from it.
    const std::string& loginSecret() const { return m_loginSecret; }
    // Slots kept for known addresses: a connection from elsewhere is refused when fewer are free.
    int reservedSlots() const { return std::max(1, m_maxConnections / 8); }
    TAnnouncements& announcements() { return m_announcements; }
    TLinePlayback& linePlayback() { return m_linePlayback; }
    // After a successful login. With MaxSessions 1 (the default): closes the connection that was the oldest
    // when the newest was accepted, if it is still open and more than one connection is open. With more:
    // while no more than MaxSessions connections are logged in nobody goes; past it, the one logged in
    // longest ago is closed.
    void displace();
    int maxSessions() const { return m_maxSessions; }
    // Any thread: a number for each login, so the one logged in longest ago is known.
    std::uint64_t nextLoginSerial() { return ++m_loginSerial; }
    static constexpr const char* kMaxSessionsKey = "MaxSessions";
    static constexpr int kMaxMaxSessions = 64;
    // A connection whose loop ended takes itself out of the list; the caller releases what is returned
    // (null when deactivate took it already).
    std::shared_ptr<TServerUser> removeConnection(const TServerUser* connection);

private:
    void acceptLoop(std::stop_token stop);
    void onAccept(int fd);
    void closeServerSocket();
    // Binds and listens; false (logged through the rate limit) when it cannot.
    bool bindPort();

    // Gives users whose digest is that of the empty password (a first start) a verifier of it, so they can
    // still log in when the older login is switched off.
    void upgradeEmptyPasswords();

    TMainThread& m_main;
    const int m_port;
    const int m_maxConnections;
    const Clock m_clock;
    const TSecuritySettings m_security;
    const int m_maxSessions;
    std::atomic<std::uint64_t> m_loginSerial{0};
    const std::string m_loginSecret;
    TLoginGuard m_loginGuard;
    std::atomic<int> m_boundPort{0};
    // Set by start() before the accept thread runs, then by the accept thread (bind retries); closed by
    // deactivate() after the thread has ended.
    std::atomic<int> m_serverFd{-1};
    std::atomic<bool> m_bindFailing{false};
    std::chrono::steady_clock::time_point m_nextBind;  // guarded by m_houseLock after start

    std::mutex m_logLock;
    TLogLimiter m_logLimiter;  // guarded by m_logLock
    mutable std::mutex m_failureLock;
    std::string m_lastFailure;  // guarded by m_failureLock
    std::mutex m_houseLock;         // housekeeping runs on the accept thread and in tests
    std::size_t m_countAtTrim = 0;  // guarded by m_houseLock
    int m_wakeFd = -1;    // eventfd that ends the accept thread's poll

    mutable std::mutex m_listLock;
    std::vector<std::shared_ptr<TServerUser>> m_connections;  // guarded by m_listLock; accept order
    std::uint64_t m_oldestAtLastAccept = 0;                   // guarded by m_listLock; 0 = none
    std::uint64_t m_nextSerial = 1;                           // guarded by m_listLock
    bool m_accepting = false;                                 // guarded by m_listLock

    TConversionQueue m_conversions;
    TAnnouncements m_announcements;
    TLinePlayback m_linePlayback;

    std::jthread m_acceptThread;  // main thread only (start, deactivate)
};

}  // namespace kovan
