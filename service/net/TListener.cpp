/*
 * Accepts TCP connections on the configured port, makes one TServerUser per connection and keeps
 * them in a list under m_listLock, through which changes, line states and messages reach the
 * logged-in connections. start binds the port and runs acceptLoop on its own thread. Each pass of
 * that loop runs housekeeping, which retries a failed bind, closes connections that did not log in
 * in time and trims freed memory, then waits on the server socket and the wake eventfd. onAccept
 * applies the connection limits before a connection starts. Log lines go through m_logLimiter
 * under m_logLock. deactivate stops accepting, ends the accept thread, and closes the connections
 * outside the list lock.
 */
#include "service/net/TListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/log/LogThreadFilter.h"
#include "common/platform/OleDate.h"
#include "common/model/TUser.h"
#include "common/protocol/PacketTypes.h"
#include "common/security/EncDec.h"
#include "common/protocol/Texts.h"
#include "service/db/TDatabase.h"
#include "service/host/TMainThread.h"
#include "service/net/TServerUser.h"
#include "service/net/Texts.h"

namespace kovan {

namespace {

// Copies the parameters while their lock is held, so the caller gets a snapshot that later changes
// cannot alter.
TGeneralParms currentParms(TMainThread& main) {
    std::lock_guard g(main.generalParmsLock());
    return main.generalParms();
}

// Empty text when the main thread has no file handler.
std::string dayFolderOf(TMainThread& main, std::string_view dateText) {
    TFileHandler* files = main.fileHandler();
    return files ? files->DayFolder(false, dateText) : std::string();
}

// `use` runs while the channel list is locked. The result is false only when there is no channel.
// When the first channel cannot play to a line, `use` gets nullptr and the result is still true.
bool withFirstChannel(TMainThread& main, const std::function<void(IPlayToLineChannel*)>& use) {
    TMainThread::ChannelList& channels = main.channelList();
    auto g = channels.lockList();
    if (channels.count() == 0) return false;
    ILiveChannel* first = channels.at(0);
    if (auto* line = dynamic_cast<IPlayToLineChannel*>(first)) {
        use(line);
    } else {
        use(nullptr);  // refused
    }
    return true;
}

// Defaults to 1 and is clamped into [1, kMaxMaxSessions]. For example, 0 in the ini becomes 1, and
// a warning shows both values.
int readMaxSessions(TMainThread& main) {
    const int wanted = main.ini().readInteger(ini::kGeneral, TListener::kMaxSessionsKey, 1);
    const int used = std::clamp(wanted, 1, TListener::kMaxMaxSessions);
    if (used != wanted) {
        char line[160];
        std::snprintf(line, sizeof line, nettext::kMaxSessionsClamped, wanted, used);
        main.logger().warning(line);
    }
    return used;
}

}  // namespace

// Starts from the defaults. Negative ini values are raised to 0 before the unsigned cast, so they
// cannot wrap to huge costs. The per-address limit is read from the general section, and a value
// of zero or below keeps the default.
TSecuritySettings TSecuritySettings::fromIni(const TZelIni& ini) {
    TSecuritySettings s;
    s.legacyLogin = ini.readBool(kSection, kLegacyLoginKey, s.legacyLogin);
    const security::KdfCost wanted{
        static_cast<std::uint32_t>(std::max(0, ini.readInteger(kSection, kHashMemoryKey,
                                                               static_cast<int>(s.cost.memoryKiB)))),
        static_cast<std::uint32_t>(std::max(0, ini.readInteger(kSection, kHashPassesKey,
                                                               static_cast<int>(s.cost.passes))))};
    // Memory and passes are taken together: if costAllowed rejects the pair, both keep their
    // defaults.
    if (security::costAllowed(wanted)) s.cost = wanted;
    const int perAddress = ini.readInteger(ini::kGeneral, kMaxPerAddressKey, s.maxPerAddress);
    if (perAddress > 0) s.maxPerAddress = perAddress;
    return s;
}

// Port and connection cap come from the general section and are handed to the main constructor.
TListener::TListener(TMainThread& main)
    : TListener(main, main.ini().readInteger(ini::kGeneral, ini::kListenPort, ini::kDefaultListenPort),
                main.ini().readInteger(ini::kGeneral, kMaxConnectionsKey, kDefaultMaxConnections)) {}

// A cap of zero or below falls back to kDefaultMaxConnections. The helpers' callbacks capture this
// listener or main, so they call back into the service rather than holding copies of its state.
TListener::TListener(TMainThread& main, int port, int maxConnections, Clock clock)
    : m_main(main),
      m_port(port),
      m_maxConnections(maxConnections > 0 ? maxConnections : kDefaultMaxConnections),
      m_clock(std::move(clock)),
      m_security(TSecuritySettings::fromIni(main.ini())),
      m_maxSessions(readMaxSessions(main)),
      m_loginSecret(security::randomBytes(32)),
      m_loginGuard([&main](const std::string& line) { main.logger().warning(line); }, m_clock),
      m_logLimiter(
          [this](TLogLimiter::Kind kind, std::uint64_t suppressed) {
              // One summary line per kind, giving how many lines the limiter held back.
              char line[256];
              std::snprintf(line, sizeof line, nettext::kSuppressedLines,
                            static_cast<unsigned long long>(suppressed), TLogLimiter::kindName(kind), "-");
              m_main.logger().warning(line);
          },
          m_clock),
      m_conversions(main.logger()),
      m_announcements({.logger = &main.logger(),
                       .database = &main.database(),
                       .dataFolder = [&main] { return currentParms(main).dataFolder; },
                       .dayFolder = [&main](std::string_view date) { return dayFolderOf(main, date); },
                       .convert = [this](const std::string& path) { return m_conversions.post(path); }}),
      m_linePlayback({.logger = &main.logger(),
                      .database = &main.database(),
                      .dayFolder = [&main](std::string_view date) { return dayFolderOf(main, date); },
                      .firstChannel =
                          [&main](const std::function<void(IPlayToLineChannel*)>& use) {
                              return withFirstChannel(main, use);
                          },
                      .tellPlayingEnded = [this] { sendToAll(cmdPlayToLine, std::string()); },
                      .clock = nullptr}) {
    // The eventfd lets closeServerSocket end a poll at once. If it cannot be made, m_wakeFd stays
    // negative, and poll ignores an entry with a negative descriptor.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// deactivate joins the accept thread first, so the wake descriptor is closed only after nothing
// polls it any more.
TListener::~TListener() {
    deactivate();
    m_conversions.stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// Does nothing while the accept thread already runs. A failed bind does not stop the start:
// housekeeping retries it once kBindRetry has passed.
void TListener::start() {
    if (m_acceptThread.joinable()) return;
    {
        std::lock_guard g(m_listLock);
        m_accepting = true;
    }
    // Runs before the port is bound, so no connection can be served while an empty-password digest
    // is still stored.
    upgradeEmptyPasswords();
    if (!bindPort()) {
        m_bindFailing = true;
        m_nextBind = now() + kBindRetry;
    }
    m_countAtTrim = 0;
    m_acceptThread = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

// Copies users whose PASSWORD equals the digest of "" by a round trip through their text. The
// copies are made while the list is locked. Outside the lock, each copy gets a verifier of "" at
// the configured cost and is stored with a null originator, so every logged-in connection is told.
// A user counts as done only when the verifier is non-empty and the update succeeds.
void TListener::upgradeEmptyPasswords() {
    TUserList& users = m_main.userList();
    const std::string emptyDigest = PasswordDigest("");
    std::vector<std::unique_ptr<TUser>> changed;
    {
        auto g = users.lockList();
        for (TAbstractItem* item : users.snapshot()) {
            const auto* user = static_cast<TUser*>(item);
            if (user->PASSWORD != emptyDigest) continue;
            auto copy = std::make_unique<TUser>();
            copy->fromText(user->toText());
            changed.push_back(std::move(copy));
        }
    }
    int done = 0;
    for (auto& user : changed) {
        user->PASSWORD = security::makeVerifier("", m_security.cost);
        if (!user->PASSWORD.empty() && users.update(nullptr, *user)) ++done;
    }
    if (done > 0) {
        char line[160];
        std::snprintf(line, sizeof line, nettext::kEmptyPasswordsUpgraded, done);
        m_main.logger().information(line);
    }
}

// Listens on every IPv4 address. SO_REUSEADDR lets a restart bind while old connections linger.
// Port 0 lets the kernel choose, and getsockname reads back the real port.
bool TListener::bindPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The reason text is built from errno before close runs, because close could change errno. The
    // reason is kept for listenStatus, and the log line goes through the limiter so that repeated
    // retries do not flood the log.
    auto fail = [&](const char* what) {
        const std::string reason = std::string(what) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        {
            std::lock_guard g(m_failureLock);
            m_lastFailure = reason;
        }
        char retry[128];
        std::snprintf(retry, sizeof retry, nettext::kListenRetry, static_cast<int>(kBindRetry.count()));
        std::lock_guard g(m_logLock);
        if (m_logLimiter.allow(TLogLimiter::kListenFailed))
            m_main.logger().error(std::string(nettext::kListenFailed) + std::to_string(m_port) + " (" + reason +
                                  ")" + retry);
        return false;
    };
    if (fd < 0) return fail("socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    // An out-of-range port is reported like a system failure, for example "port: " followed by the
    // text for EINVAL.
    if (m_port < 0 || m_port > 65535) {
        errno = EINVAL;
        return fail("port");
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind");
    if (::listen(fd, SOMAXCONN) != 0) return fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Stored only on success, so m_serverFd stays -1 while binding fails.
    m_serverFd = fd;
    m_boundPort = ntohs(address.sin_port);
    return true;
}

// "Listening" with the bound port when bound. Empty when the listener is neither bound nor
// failing, as before start or after closeServerSocket. Otherwise it gives the same failure text
// that bindPort logs.
std::string TListener::listenStatus() const {
    if (const int bound = m_boundPort.load(); bound != 0) return nettext::kListening + std::to_string(bound);
    if (!m_bindFailing.load()) return {};
    std::string reason;
    {
        std::lock_guard g(m_failureLock);
        reason = m_lastFailure;
    }
    char retry[128];
    std::snprintf(retry, sizeof retry, nettext::kListenRetry, static_cast<int>(kBindRetry.count()));
    return std::string(nettext::kListenFailed) + std::to_string(m_port) + " (" + reason + ")" + retry;
}

// The line is dropped when the limiter refuses its kind. A level that none of the cases names is
// written as a warning.
void TListener::logLimited(TLogLimiter::Kind kind, const std::string& line, int level) {
    std::lock_guard g(m_logLock);
    if (!m_logLimiter.allow(kind)) return;
    LogUnfiltered counted;  // not a second time by the connection thread's filter
    switch (level) {
        case kLogDebug: m_main.logger().debug(line); break;
        case kLogInformation: m_main.logger().information(line); break;
        case kLogError: m_main.logger().error(line); break;
        default: m_main.logger().warning(line); break;
    }
}

namespace {

// Every line a client's peer can make the service write on its connection thread, by kind: the fixed
// beginning of its text (a printf text up to its first field). Lines of other units that a command makes
// (database refusals, announcement and recording-file lines, the player's) are kPeerOther.
struct PeerLine {
    TLogLimiter::Kind kind;
    std::string_view text;
};

// The text up to its first '%', or the whole text when it has none. For example, "x %d y" gives "x
// ".
constexpr std::string_view beginning(std::string_view text) { return text.substr(0, text.find('%')); }

// peerLineKind takes the first entry whose text begins the line, so an earlier entry wins over a
// later one with a shared prefix.
constexpr PeerLine kPeerLines[] = {
    {TLogLimiter::kLongStringRefused, prototext::kLongStringTooLong},
    {TLogLimiter::kLongStringRefused, prototext::kTooManyLongStrings},
    {TLogLimiter::kLongStringRefused, prototext::kTooManyLongStringBytes},
    {TLogLimiter::kNotLoggedIn, beginning(nettext::kNotLoggedIn)},
    {TLogLimiter::kTooManyBeforeLogin, nettext::kTooManyBeforeLogin},
    {TLogLimiter::kLoginRefused, nettext::kLoginRefused},
    {TLogLimiter::kUserLoggedIn, nettext::kUserLoggedIn},
    {TLogLimiter::kUserLoggedOut, nettext::kUserLoggedOut},
    {TLogLimiter::kUnknownPacket, beginning(nettext::kUnknownPacket)},
    {TLogLimiter::kPlayRequest, nettext::kLivePlay},
    {TLogLimiter::kPlayRequest, nettext::kFilePlay},
    {TLogLimiter::kPlayRequest, nettext::kPlayCommand},
    {TLogLimiter::kPlayRequest, nettext::kPlayStopRequest},
    {TLogLimiter::kPlayRequest, nettext::kInvalidPlayId},
    {TLogLimiter::kPlayFailed, nettext::kPlayFailed},
    {TLogLimiter::kCommandError, nettext::kCommandError},
    {TLogLimiter::kUnknownCommand, beginning(nettext::kUnknownCommand)},
};

}  // namespace

// A linear prefix search over kPeerLines. Lines that match no entry count as kPeerOther.
TLogLimiter::Kind TListener::peerLineKind(std::string_view text) {
    for (const PeerLine& line : kPeerLines)
        if (text.starts_with(line.text)) return line.kind;
    return TLogLimiter::kPeerOther;
}

bool TListener::allowPeerLine(const std::string& text) {
    std::lock_guard g(m_logLock);
    return m_logLimiter.allow(peerLineKind(text));
}

// The bind retry runs only while binding is failing and no socket is open. Late connections are
// collected under the list lock and closed after it is released.
void TListener::housekeeping() {
    std::lock_guard house(m_houseLock);
    const auto t = now();
    if (m_bindFailing.load() && m_serverFd < 0 && t >= m_nextBind) {
        if (bindPort()) {
            m_bindFailing = false;
            m_main.logger().information(nettext::kListening + std::to_string(m_boundPort.load()));
        } else {
            m_nextBind = t + kBindRetry;
        }
    }
    std::vector<std::shared_ptr<TServerUser>> late;
    std::size_t count = 0;
    {
        std::lock_guard g(m_listLock);
        // While more than half the slots are taken, a connection that has said nothing gets kSilentLimit.
        const bool crowded = m_connections.size() * 2 > static_cast<std::size_t>(m_maxConnections);
        for (auto& connection : m_connections) {
            if (connection->loggedIn()) continue;
            const auto age = t - connection->acceptedAt();
            if (age >= kLoginLimit || (crowded && age >= kSilentLimit && connection->bytesReceived() == 0))
                late.push_back(connection);
        }
        count = m_connections.size();
    }
    for (auto& connection : late) {
        // Only connections that closeForLoginLimit reports as closed here get a time-out line.
        if (!connection->closeForLoginLimit()) continue;
        logLimited(TLogLimiter::kLoginTimeout, nettext::kLoginTimeout + connection->peerAddress());
    }
    late.clear();
    // Connections went: give their memory (buffers, thread arenas) back instead of keeping it for a burst
    // that may never come again.
    if (count < m_countAtTrim) ::malloc_trim(0);
    m_countAtTrim = count;
}

// The 500 ms poll time-out keeps housekeeping running while the listener is idle. While unbound,
// m_serverFd is -1 and only the wake entry is watched. EINTR is retried, and any other poll error
// ends the loop.
void TListener::acceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        housekeeping();
        pollfd fds[2] = {{m_serverFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, 500);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0 || stop.stop_requested()) continue;
        // The eventfd counter is read back to zero, so it does not stay readable and wake every
        // later poll.
        if (fds[1].revents & POLLIN) {
            eventfd_t value;
            ::eventfd_read(m_wakeFd, &value);
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(m_serverFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // the peer gave up already, or no descriptors left: try again later
        onAccept(fd);
    }
}

// Refusals are checked in this order. First, the total cap. Second, the not-yet-logged-in
// connections from the same address reaching maxPerAddress. Third, the reserved slots. For
// example, with a cap of 10, 2 reserved slots and 8 connections, 8 + 2 >= 10, so only the local
// address or one the login guard knows is let in.
void TListener::onAccept(int fd) {
    std::unique_lock lock(m_listLock);
    // After deactivate cleared m_accepting, a connection that was already accepted is closed
    // without being listed.
    if (!m_accepting) {
        lock.unlock();
        ::close(fd);
        return;
    }
    const std::string peer = TServerUser::peerAddressOf(fd);
    std::string refusal;
    if (m_connections.size() >= static_cast<std::size_t>(m_maxConnections)) {
        char line[256];
        std::snprintf(line, sizeof line, nettext::kTooManyConnections, m_maxConnections);
        refusal = line + peer;
    } else if (std::count_if(m_connections.begin(), m_connections.end(), [&](const auto& c) {
                   return !c->loggedIn() && c->peerAddress() == peer;
               }) >= m_security.maxPerAddress) {
        char line[256];
        std::snprintf(line, sizeof line, nettext::kTooManyFromAddress, m_security.maxPerAddress);
        refusal = line + peer;
    } else if (m_connections.size() + static_cast<std::size_t>(reservedSlots()) >=
                   static_cast<std::size_t>(m_maxConnections) &&
               peer != nettext::kLocalAddress && !m_loginGuard.knownAddress(peer)) {
        refusal = nettext::kReservedSlots + peer;
    }
    if (!refusal.empty()) {
        lock.unlock();
        // Refused at once: the peer sees the connection closed before anything was said.
        ::close(fd);
        logLimited(TLogLimiter::kRefusedConnection, refusal);
        return;
    }
    // Serials rise with each accept. m_oldestAtLastAccept keeps the serial at the list front (0
    // for an empty list) for single-session displacement. The connection starts only after it is
    // in the list, so its own thread can find and remove it.
    const std::uint64_t serial = m_nextSerial++;
    auto connection = std::make_shared<TServerUser>(fd, *this, serial);
    connection->setAcceptedAt(now());
    connection->setSelf(connection);
    m_oldestAtLastAccept = m_connections.empty() ? 0 : m_connections.front()->serial();
    m_connections.push_back(connection);
    connection->start();
}

// The wake write makes poll return at once instead of after up to 500 ms. The thread is joined
// before the server descriptor is closed, so the loop never polls or accepts on a closed
// descriptor. exchange closes it only once.
void TListener::closeServerSocket() {
    if (m_wakeFd >= 0) ::eventfd_write(m_wakeFd, 1);
    if (m_acceptThread.joinable()) {
        m_acceptThread.request_stop();
        m_acceptThread.join();
    }
    if (const int fd = m_serverFd.exchange(-1); fd >= 0) ::close(fd);
    m_boundPort = 0;
    m_bindFailing = false;
}

// m_accepting is cleared before the thread stops, so a connection accepted meanwhile is closed in
// onAccept. The list is emptied by a swap, which leaves nothing in it for later broadcasts.
void TListener::deactivate() {
    std::vector<std::shared_ptr<TServerUser>> closing;
    {
        std::lock_guard g(m_listLock);
        m_accepting = false;
    }
    closeServerSocket();
    {
        std::lock_guard g(m_listLock);
        closing.swap(m_connections);
    }
    // Outside the lock: a connection that is ending takes the lock to leave the list.
    for (auto& connection : closing) connection->close();
    closing.clear();
}

std::size_t TListener::connectionCount() const {
    std::lock_guard g(m_listLock);
    return m_connections.size();
}

// Counts connections that are not logged in and have sent no byte.
std::size_t TListener::silentConnectionCount() const {
    std::lock_guard g(m_listLock);
    return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
        return !c->loggedIn() && c->bytesReceived() == 0;
    }));
}

// With more than one session allowed, each call displaces at most one logged-in, not-yet-displaced
// session, the one with the lowest loginSerial, and only when the count is over the limit. For
// example, with a limit of 2 and login serials 4, 7 and 9, serial 4 is displaced. With one
// session, the connection that was at the front at the last accept is displaced.
void TListener::displace() {
    std::lock_guard g(m_listLock);
    if (m_maxSessions > 1) {
        std::vector<TServerUser*> sessions;
        for (auto& connection : m_connections)
            if (connection->loggedIn() && !connection->isDisplaced()) sessions.push_back(connection.get());
        if (sessions.size() <= static_cast<std::size_t>(m_maxSessions)) return;
        const auto oldest = std::min_element(sessions.begin(), sessions.end(), [](const auto* a, const auto* b) {
            return a->loginSerial() < b->loginSerial();
        });
        (*oldest)->displace();
        return;
    }
    if (m_connections.size() <= 1 || m_oldestAtLastAccept == 0) return;
    for (auto& connection : m_connections) {
        // Only asked to go: its own thread ends it and takes it out of the list.
        if (connection->serial() == m_oldestAtLastAccept) connection->displace();
    }
}

// Hands back the owning pointer, so the connection stays alive after the lock is released. Gives
// nullptr when the connection is no longer listed, for example after deactivate swapped the list
// out.
std::shared_ptr<TServerUser> TListener::removeConnection(const TServerUser* connection) {
    std::lock_guard g(m_listLock);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != connection) continue;
        std::shared_ptr<TServerUser> out = std::move(*it);
        m_connections.erase(it);
        return out;
    }
    return nullptr;
}

// The originator and connections that are not logged in are skipped. User texts are cut down by
// publicTextOf, except when the text is empty or the operation is coStale.
void TListener::broadcastChange(const void* originator, int kind, const std::string& text, int operation) {
    // What a user's password is checked against stays in the service.
    if (kind == ckUsers && operation != coStale && !text.empty()) {
        const std::string visible = TUser::publicTextOf(text);
        std::lock_guard g(m_listLock);
        for (auto& connection : m_connections) {
            if (connection.get() == originator || !connection->loggedIn()) continue;
            connection->deliverChange(kind, visible, operation);
        }
        return;
    }
    std::lock_guard g(m_listLock);
    for (auto& connection : m_connections) {
        if (connection.get() == originator || !connection->loggedIn()) continue;
        connection->deliverChange(kind, text, operation);
    }
}

// sentAt is stamped for each connection right before its send, so a late receiver still sees when
// its copy left.
void TListener::pushLineState(const TChannelProperties& channel) {
    rChannelState state = channel.liveState();
    std::lock_guard g(m_listLock);
    for (auto& connection : m_connections) {
        if (!connection->loggedIn() || !connection->subscribed(ckLiveLines)) continue;
        state.sentAt = toOleDate(std::chrono::system_clock::now());
        connection->send(state);
    }
}

// Only logged-in connections that subscribe to ckLiveLines receive the message.
void TListener::sendToAll(int code, const std::string& text) {
    rRspCommonMsg message;
    message.code = static_cast<std::uint16_t>(code);
    message.param1 = text;
    std::lock_guard g(m_listLock);
    for (auto& connection : m_connections) {
        if (connection->loggedIn() && connection->subscribed(ckLiveLines)) connection->send(message);
    }
}

// A null originator matches no connection, so every logged-in connection receives the levels.
void TListener::broadcastLevels(const std::string& text) {
    broadcastChange(nullptr, ckLevels, text, coAdded);
}

// Like broadcastLevels, but for log lines.
void TListener::broadcastLogLine(const std::string& line) {
    broadcastChange(nullptr, ckLogLines, line, coAdded);
}

}  // namespace kovan
