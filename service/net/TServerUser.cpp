/*
 * Serves one client connection. handlePacket takes each packet in turn, lets only a bounded number
 * through before a login, and hands logged-in requests to subscriptions, playback, password change
 * or the command set. A login comes either as one packet carrying the password or as a two-step
 * exchange (loginBegin, then loginProof through m_scram). Both paths end in finishLogin, which
 * consults the listener's login guard and may displace an older session. deliverChange filters
 * list changes through per-connection subscription and stale bit masks. Playback either registers
 * the connection as listener of a live channel or runs a TPlayerItem whose callbacks send audio
 * packets and post an end notification back to the connection.
 */
#include "service/net/TServerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "common/audio/CodecRegistry.h"
#include "common/log/KytException.h"
#include "common/platform/OleDate.h"
#include "common/model/TUser.h"
#include "common/security/EncDec.h"
#include "common/security/PasswordVerifier.h"
#include "common/text/Utils.h"
#include "service/db/TKytRecordQuery.h"
#include "service/host/TMainThread.h"
#include "service/net/IListenableChannel.h"
#include "service/net/TCommandSet.h"
#include "service/net/TListener.h"
#include "service/net/Texts.h"
#include "service/storage/TPlayerItem.h"

namespace kovan {

namespace {

// Audio packets stay well below the 16,320-byte packet limit.
constexpr std::size_t kMaxAudioPiece = 8190;

}  // namespace

// Returns an empty string when getpeername fails or the family is neither IPv4 nor IPv6. The
// constructor compares the result with nettext::kLocalAddress to decide m_local once for the
// connection's life.
std::string TServerUser::peerAddressOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

namespace {

// Output longer than 255 bytes is cut by snprintf.
std::string filled(const char* format, int value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string programVersion() {
    return versionText() + "." + releaseText();
}

}  // namespace

// The per-connection limiter shares the listener's clock, so a test that drives the listener's
// time drives it too; its summaries go to logSuppressed together with the peer's address.
TServerUser::TServerUser(int socketFd, TListener& listener, std::uint64_t serial)
    : TAbstractUser(socketFd, &listener.main().logger()),
      m_listener(listener),
      m_serial(serial),
      m_peerAddress(peerAddressOf(socketFd)),
      m_local(m_peerAddress == nettext::kLocalAddress),
      m_logLimiter([this](TLogLimiter::Kind kind, std::uint64_t suppressed) { logSuppressed(kind, suppressed); },
                   listener.clock()),
      m_commands(std::make_unique<TCommandSet>(*this)) {}

// stopPlayback(false) clears the playing state without sending anything, so the stopPlayback(true)
// inside logout then finds nothing to stop and sends no end packet.
TServerUser::~TServerUser() {
    close();
    stopPlayback(false);
    logout();
}

void TServerUser::logSuppressed(TLogLimiter::Kind kind, std::uint64_t suppressed) {
    char line[256];
    std::snprintf(line, sizeof line, nettext::kSuppressedLines, static_cast<unsigned long long>(suppressed),
                  TLogLimiter::kindName(kind), m_peerAddress.c_str());
    logger()->warning(line);
}

// Summaries owed by the connection's limiter are written first, while the connection and its
// address are still there.
void TServerUser::connectionEnded() {
    m_logLimiter.flush();
    logout();
    stopPlayback(false);
    // Last: releasing the listener's reference may free this object.
    std::shared_ptr<TServerUser> keep = m_listener.removeConnection(this);
}

// Only the first call acts; later ones return at once. The deadline travels in lParam as the
// steady clock's raw tick count, and handleNotification rebuilds the time point from it.
void TServerUser::displace() {
    if (m_displaced.exchange(true)) return;
    const auto deadline = std::chrono::steady_clock::now() + kDisplacedFlushLimit;
    postNotification(
        Message{kMsgDisplaced, 0, static_cast<std::uint64_t>(deadline.time_since_epoch().count()), {}});
}

void TServerUser::handlePacket(const Packet& packet) {
    TLogger& log = *logger();
    // Once displaced, the connection ignores every packet while its queued output drains.
    if (m_displaced.load()) return;
    // Every packet sent while not logged in counts, login packets included; the first one past
    // kMaxPacketsBeforeLogin stops the connection.
    if (!m_loggedIn.load() && ++m_packetsBeforeLogin > kMaxPacketsBeforeLogin) {
        // A client logs in first; one that keeps sending without doing so is not one.
        m_listener.logLimited(TLogLimiter::kTooManyBeforeLogin,
                              std::string(nettext::kTooManyBeforeLogin) + m_peerAddress);
        requestStop();
        return;
    }
    // Login packets are taken whether or not a user is logged in. login and loginProof log the
    // current user out first, so a second login replaces the first.
    if (const auto* request = packet.as<rCmdLogin>()) {
        login(*request);
        return;
    }
    if (const auto* m = packet.as<rCmdCommonMsg>(); m && (m->code == cmdLoginBegin || m->code == cmdLoginProof)) {
        if (m->code == cmdLoginBegin) {
            loginBegin(*m);
        } else {
            loginProof(*m);
        }
        return;
    }
    if (!m_loggedIn.load()) {
        // Before login a peer can reconnect at will: these lines count for the whole listener.
        m_listener.logLimited(TLogLimiter::kNotLoggedIn, filled(nettext::kNotLoggedIn, static_cast<int>(packet.type)));
        return;
    }
    if (const auto* r = packet.as<rCmdSubscribe>()) {
        m_subscriptions.fetch_or(r->kinds & 0x7F);  // bit 7 names no kind
        // A subscriber loads the list next, so what it was told is stale is stale no more: it hears the
        // changes of the kind from now on. (A change that came between login and subscription would
        // otherwise leave it without any for the whole session, a live view that never moves.)
        m_stale.fetch_and(static_cast<std::uint8_t>(~(r->kinds & 0x7F)));
    } else if (const auto* u = packet.as<rCmdUnsubscribe>()) {
        // Unsubscribing clears the kinds' subscription bits but leaves their stale bits, so an
        // unsubscribed kind that is already marked stale gets no further stale notice.
        m_subscriptions.fetch_and(static_cast<std::uint8_t>(~u->kinds));
    } else if (const auto* p = packet.as<rCmdPlay>()) {
        startPlayback(*p);
    } else if (const auto* c = packet.as<rCmdPlayControl>()) {
        log.debug(std::string(nettext::kPlayCommand) + std::to_string(c->command) + nettext::kPlayValue +
                  std::to_string(c->value));
        controlPlayback(*c);
    } else if (packet.as<rCmdPlayStop>() != nullptr) {
        log.debug(nettext::kPlayStopRequest + m_userName);
        stopPlayback(true);
    } else if (const auto* m = packet.as<rCmdCommonMsg>()) {
        if (m->code == cmdChangePassword) {
            changePassword(*m);
        } else {
            m_commands->execute(*m);
        }
    } else {
        // Unknown packets after login count against this connection's own limiter, not the
        // listener's.
        if (m_logLimiter.allow(TLogLimiter::kUnknownPacket))
            log.debug(filled(nettext::kUnknownPacket, static_cast<int>(packet.type)));
    }
}

void TServerUser::handleNotification(const Message& message) {
    // The notification re-posts itself, looking again about every millisecond, until the queued
    // output and long strings are drained or the deadline has passed. Only then does the
    // connection stop, so what was queued before the displacement still reaches the client within
    // kDisplacedFlushLimit.
    if (message.number == kMsgDisplaced) {
        const std::chrono::steady_clock::time_point deadline(
            std::chrono::steady_clock::duration(static_cast<std::int64_t>(message.lParam)));
        if ((outputQueued() == 0 && longStringsQueued() == 0) ||
            std::chrono::steady_clock::now() > deadline) {
            requestStop();
            return;
        }
        // Looked at again on the next pass of the loop, once the socket has taken more.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        postNotification(message);
    } else if (message.number == kMsgPlaybackEnded) {
        // The serial check drops the end notice of a player that a later startFile has already
        // replaced.
        if (m_player && message.wParam == m_playSerial) stopPlayback(true);
    } else if (message.number == kMsgMailOutcome) {
        // wParam 1 marks a test mail. The outcome code goes back as decimal text, and its sign is
        // restored through the int64 cast.
        rRspCommonMsg reply;
        reply.code = message.wParam == 1 ? cmdTestMail : cmdMailRecord;
        reply.param1 = std::to_string(static_cast<std::int64_t>(message.lParam));
        send(reply);
    }
}

// The callback holds the connection weakly, so an outcome that comes after the connection is gone
// is dropped. Otherwise the outcome is posted as a notification and answered in
// handleNotification.
std::function<void(int, int)> TServerUser::mailReply() {
    std::weak_ptr<TServerUser> target = m_self;
    return [target](int forTest, int code) {
        if (const std::shared_ptr<TServerUser> connection = target.lock()) {
            connection->postNotification(Message{kMsgMailOutcome,
                                                 static_cast<std::uint64_t>(forTest == 1),
                                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(code)),
                                                 {}});
        }
    };
}

// ---- login ----------------------------------------------------------------------------------------------

std::optional<TServerUser::LoginUser> TServerUser::findUser(const std::string& name) const {
    // The user's fields are copied out while the list lock is held, so password checks run without
    // it.
    TUserList& users = m_listener.main().userList();
    auto g = users.lockList();
    if (const TUser* u = users.findByName(name)) return LoginUser{u->id(), u->NAME, u->PASSWORD, u->CLUE, u->toText(), u->DISABLED};
    return std::nullopt;
}

void TServerUser::login(const rCmdLogin& request) {
    logout();
    const std::optional<LoginUser> user = findUser(request.userName);
    // With the older login switched off, the attempt is refused with blocked set, which keeps it
    // from counting as a failed password in the guard.
    if (!m_listener.security().legacyLogin) {
        m_listener.logLimited(TLogLimiter::kLoginRefused, nettext::kLegacyLoginOff + m_peerAddress);
        finishLogin(request.userName, user, false, {}, nullptr, true);
        return;
    }
    // A blocked attempt or an unknown user leaves matches false without checking any password.
    const bool blocked = !m_listener.loginGuard().mayTry(request.userName, m_peerAddress);
    bool matches = false;
    bool digestStored = false;
    if (user && !blocked) {
        // A stored value that does not parse as a verifier is compared as a digest. On a match,
        // finishLogin gets the clear password so it can replace the digest with a verifier.
        if (const std::optional<security::Verifier> verifier = security::parseVerifier(user->stored)) {
            matches = security::passwordMatches(*verifier, request.password);
        } else {
            digestStored = true;
            matches = PasswordDigest(request.password) == user->stored;
        }
    }
    finishLogin(request.userName, user, matches, {}, digestStored ? &request.password : nullptr, blocked);
}

void TServerUser::loginBegin(const rCmdCommonMsg& request) {
    // The name is kept for loginProof and changePassword, which finish the exchange begun here. A
    // stored legacy digest without a verifier gets kLegacyOffer instead of a challenge. Every
    // other case, unknown names included, goes to m_scram.begin with the run's login secret.
    m_scramUser = request.param1;
    const std::optional<LoginUser> user = findUser(request.param1);
    std::string offer;
    std::optional<security::Verifier> verifier;
    if (user) verifier = security::parseVerifier(user->stored);
    if (user && !verifier && security::isLegacyDigest(user->stored)) {
        // Only the older login can check this password; it also replaces the digest.
        offer = kLegacyOffer;
    } else {
        offer = m_scram.begin(request.param1, request.param2, verifier, m_listener.loginSecret());
    }
    rRspCommonMsg reply;
    reply.code = cmdLoginBegin;
    reply.param1 = std::move(offer);
    send(reply);
}

void TServerUser::loginProof(const rCmdCommonMsg& request) {
    logout();
    // The name comes from the last loginBegin. Without a begun exchange, serverFinal stays empty
    // and the login is refused. The exchange is finished even when the attempt is blocked, but a
    // blocked attempt never counts as a match.
    const std::string name = m_scramUser;
    const std::optional<LoginUser> user = findUser(name);
    const bool blocked = !m_listener.loginGuard().mayTry(name, m_peerAddress);
    std::optional<std::string> serverFinal;
    if (m_scram.started()) serverFinal = m_scram.finish(request.param1);
    finishLogin(name, user, !blocked && serverFinal.has_value(), serverFinal.value_or(std::string()), nullptr,
                blocked);
}

void TServerUser::finishLogin(const std::string& requestedName, const std::optional<LoginUser>& user,
                              bool passwordOk, const std::string& serverFinal, const std::string* clearPassword,
                              bool blocked) {
    TMainThread& main = m_listener.main();
    TGeneralParms parms;
    {
        std::lock_guard g(main.generalParmsLock());
        parms = main.generalParms();
    }
    rRspLogin reply;
    bool accepted = false;
    // Local connections ignore ALLOW_NETWORK and get 1 or 0. Remote ones get 2 when network logins
    // are off, whatever the password; 3 for an unknown or disabled user or a wrong password; else
    // 1. Example: a correct remote login with ALLOW_NETWORK off gets 2 and, by the check further
    // down, is not recorded as a failure.
    if (m_local) {
        accepted = user && !user->disabled && passwordOk;
        reply.result = accepted ? 1 : 0;
    } else {
        reply.result = parms.ALLOW_NETWORK ? 1 : 2;
        // A disabled user stays out whichever way it connects.
        if (reply.result == 1 && (!user || !passwordOk || user->disabled)) reply.result = 3;
        accepted = reply.result == 1;
    }
    reply.serverName = parms.SERVER_NAME;
    reply.version = programVersion();
    reply.passwordClue = user ? user->clue : std::string();
    // The session state is set before the reply is sent. The guard update, the digest upgrade and
    // displace follow the send, with displace last, once this connection counts as logged in.
    if (accepted) {
        setLoginTime(toOleDate(std::chrono::system_clock::now()));
        reply.userItem = TUser::publicTextOf(user->item);
        reply.reserved1 = serverFinal;
        m_userName = user->name;
        m_userId = user->id;
        m_loggedIn = true;
    }
    send(reply);
    if (accepted) {
        m_listener.loginGuard().succeeded(requestedName, m_peerAddress);
        logger()->information(nettext::kUserLoggedIn);
        if (clearPassword != nullptr) upgradeDigest(*user, *clearPassword);
        m_listener.displace();
    } else {
        // Blocked attempts, including those refused because the older login is off, and refusals
        // with result 2 are not recorded as failures.
        if (!blocked && reply.result != 2) m_listener.loginGuard().failed(requestedName, m_peerAddress);
        m_listener.logLimited(TLogLimiter::kLoginRefused, nettext::kLoginRefused);
    }
}

// A verifier is made from the clear password at the configured cost; an empty result leaves the
// stored digest as it was.
void TServerUser::upgradeDigest(const LoginUser& user, const std::string& password) {
    TUser changed;
    changed.fromText(user.item);
    changed.PASSWORD = security::makeVerifier(password, m_listener.security().cost);
    if (changed.PASSWORD.empty()) return;
    if (m_listener.main().userList().update(this, changed))
        logger()->information(nettext::kPasswordUpgraded + user.name);
}

// param2 holds the new verifier, optionally followed by the clue after a \x04 byte. param1 must
// finish a challenge exchange begun for the logged-in user's own name (compared ignoring case),
// which proves the current password. A wrong proof counts as a failed login; a malformed verifier,
// another name or a blocked user is refused without counting. A reply with the outcome goes out in
// every case.
void TServerUser::changePassword(const rCmdCommonMsg& request) {
    bool ok = false;
    const std::size_t sep = request.param2.find('\x04');
    const std::string verifier = request.param2.substr(0, sep);
    const std::string clue = sep == std::string::npos ? std::string() : request.param2.substr(sep + 1);
    const std::optional<LoginUser> user = findUser(m_userName);
    const bool forMe = user && m_scram.started() && equalsIgnoreCase(m_scramUser, m_userName);
    const bool blocked = !m_listener.loginGuard().mayTry(m_userName, m_peerAddress);
    if (forMe && !blocked && security::parseVerifier(verifier)) {
        if (m_scram.finish(request.param1)) {
            TUser changed;
            changed.fromText(user->item);
            changed.PASSWORD = verifier;
            changed.CLUE = clue;
            ok = m_listener.main().userList().update(this, changed);
        } else {
            m_listener.loginGuard().failed(m_userName, m_peerAddress);
        }
    }
    rRspCommonMsg reply;
    reply.code = cmdChangePassword;
    reply.param1 = ok ? nettext::kStatusOk : nettext::kStatusFailed;
    send(reply);
}

void TServerUser::logout() {
    // Does nothing when not logged in. Otherwise the subscriptions, stale marks, playback (the
    // client is told it ended), any open record query and the identity all go.
    if (!m_loggedIn.load()) return;
    logger()->information(nettext::kUserLoggedOut);
    m_loggedIn = false;
    m_subscriptions = 0;
    m_stale = 0;
    stopPlayback(true);
    closeQuery();
    m_userName.clear();
    m_userId = 0;
}

// ---- broadcasts ------------------------------------------------------------------------------------------

void TServerUser::deliverChange(int kind, const std::string& text, int operation) {
    // Kinds map to bits of one byte, so kind 3 is 0x08. A subscribed kind gets the change itself.
    // An unsubscribed kind up to ckUsers, or past kLastChangeKind, gets one coStale notice and is
    // then marked stale, so its further changes stay silent until a subscription clears the mark.
    // Unsubscribed kinds in between get nothing.
    if (kind < 0 || kind > 7) return;  // no set holds it
    const auto bit = static_cast<std::uint8_t>(1u << kind);
    const bool isSubscribed = m_subscriptions.load() & bit;
    const bool isStale = m_stale.load() & bit;
    rRspChangeNotify notify;
    notify.kind = static_cast<std::uint8_t>(kind);
    if (isSubscribed && !isStale) {
        notify.operation = static_cast<std::uint8_t>(operation);
        notify.itemText = text;
        send(notify);
    } else if (!isSubscribed && !isStale && (kind <= ckUsers || kind > kLastChangeKind)) {
        m_stale.fetch_or(bit);
        notify.operation = coStale;
        send(notify);
    }
}

void TServerUser::sendLiveAudio(std::span<const std::uint8_t> encoded) {
    rRspAudio audio;
    // fetch_add returns the position before this piece, so pieces of 100 and 80 bytes starting at
    // 0 carry positions 0 and 100.
    audio.position = m_livePosition.fetch_add(static_cast<std::int32_t>(encoded.size()));
    audio.data.assign(encoded.begin(), encoded.end());
    send(audio);
}

// ---- record search ---------------------------------------------------------------------------------------

TKytRecordQuery& TServerUser::openQuery() {
    // A connection has one query at a time; the old one is released before the new one is built.
    m_query.reset();
    m_query = std::make_unique<TKytRecordQuery>(m_listener.main().database());
    return *m_query;
}

void TServerUser::closeQuery() {
    m_query.reset();
}

// ---- playback --------------------------------------------------------------------------------------------

std::string TServerUser::describeUser() const {
    return m_userName;
}

void TServerUser::startPlayback(const rCmdPlay& request) {
    // Whatever played before is stopped, with an end packet to the client, before the new request
    // is served. The debug line is written whether or not the start worked.
    stopPlayback(true);
    rRspPlay reply;
    reply.id = request.id;
    const bool live = request.playKind == rCmdPlay::kLiveLine;
    if (live) {
        startLive(request, reply);
    } else {
        startFile(request, reply);
    }
    logger()->debug(std::string(live ? nettext::kLivePlay : nettext::kFilePlay) + nettext::kPlayFor +
                    std::to_string(request.id) + nettext::kForUser + describeUser());
}

void TServerUser::startLive(const rCmdPlay& request, rRspPlay& reply) {
    reply.live = 1;
    TMainThread::ChannelList& channels = m_listener.main().channelList();
    {
        // The channel is looked up by key under the channel list lock and must implement
        // IListenableChannel; otherwise result is not set to 1. A live reply carries formatTag -1
        // and is sent after the lock is released.
        auto g = channels.lockList();
        const int index = channels.findByKey(request.id);
        IListenableChannel* channel =
            index >= 0 ? dynamic_cast<IListenableChannel*>(channels.at(index)) : nullptr;
        if (channel != nullptr) {
            channel->addListener(*this);
            m_playingId = request.id;
            m_live = true;
            reply.result = 1;
            reply.formatTag = -1;
        }
    }
    if (reply.result != 1) logger()->debug(nettext::kInvalidPlayId);
    send(reply);
}

void TServerUser::startFile(const rCmdPlay& request, rRspPlay& reply) {
    TMainThread& main = m_listener.main();
    std::unique_ptr<TPlayerItem> player;
    try {
        if (request.playKind == rCmdPlay::kRecording) {
            player = TPlayerItem::OpenRecordingPlayer(main.database(), main.fileHandler(), request.id);
        } else if (request.playKind == rCmdPlay::kAnnouncement) {
            player = TPlayerItem::OpenAnnouncementPlayer(m_listener.announcements(), request.id);
        }
        if (!player) throw KytException(nettext::kNothingToPlay);
        // Each file playback gets a fresh serial, captured by the end callback, so
        // handleNotification can ignore the end of a player that has since been replaced.
        const std::uint64_t serial = ++m_playSerial;
        player->setHandlers(
            [this](std::span<const std::uint8_t> blocks, std::int32_t position) {
                // A block buffer is split into pieces of at most kMaxAudioPiece bytes that all
                // carry the block's position: 20000 bytes go as 8190, 8190 and 3620.
                for (std::size_t at = 0; at < blocks.size(); at += kMaxAudioPiece) {
                    const std::size_t n = std::min(kMaxAudioPiece, blocks.size() - at);
                    rRspAudio audio;
                    audio.position = position;
                    audio.data.assign(blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                      blocks.begin() + static_cast<std::ptrdiff_t>(at + n));
                    send(audio);
                }
            },
            [this, serial] {
                postNotification(Message{kMsgPlaybackEnded, serial, 0, {}});
            });
        reply.result = 1;
        reply.live = 0;
        // A length past INT32_MAX is clamped to fit the 32-bit field.
        reply.totalLength =
            static_cast<std::int32_t>(std::min<std::int64_t>(player->totalLength(), INT32_MAX));
        reply.formatTag = player->formatTag();
        reply.avgBytesPerSec = static_cast<std::int32_t>(player->avgBytesPerSec());
        std::string codec = audio::CodecRegistry::installed().formatTagName(player->formatTag());
        if (codec.empty()) codec = nettext::kDefaultCodecName;
        reply.codecName = cutUtf8(codec, audio::CodecRegistry::kMaxTagName);
        reply.fileName = player->fileName();
    } catch (const std::exception& e) {
        // Any exception leaves a reply with only the request id and every other field at its
        // default, and no player is kept.
        reply = rRspPlay{};
        reply.id = request.id;
        logger()->error(std::string(nettext::kPlayFailed) + " (" + e.what() + ")");
        send(reply);
        return;
    }
    // The reply goes first: the client opens its decoder on it and drops audio that comes before.
    send(reply);
    // The player is kept, and started, only after the reply has been queued.
    m_player = std::move(player);
    m_playingId = request.id;
    m_live = false;
    m_player->start();
}

void TServerUser::controlPlayback(const rCmdPlayControl& request) {
    // Command 1 sets looping (value 1 on, anything else off), 2 seeks to value, 3 pauses and 4
    // resumes. Other commands, and any command during live play, are ignored.
    if (!m_player || m_live) return;
    switch (request.command) {
        case 1:
            m_player->setLoop(request.value == 1);
            break;
        case 2:
            m_player->seek(request.value);
            break;
        case 3:
            m_player->pause();
            break;
        case 4:
            m_player->resume();
            break;
        default:
            break;
    }
}

void TServerUser::stopPlayback(bool tell) {
    // Nothing is playing when the id is -1 and there is no player; then nothing is sent, even with
    // tell.
    if (m_playingId == -1 && !m_player) return;
    if (m_live) {
        // Live play keeps no channel pointer, so every channel is searched under the list lock for
        // the playing id; a channel that has since gone leaves nothing to remove.
        TMainThread::ChannelList& channels = m_listener.main().channelList();
        auto g = channels.lockList();
        for (ILiveChannel* channel : channels.items()) {
            auto* listenable = dynamic_cast<IListenableChannel*>(channel);
            if (listenable != nullptr && channel->properties().id() == m_playingId)
                listenable->removeListener(*this);
        }
    } else if (m_player) {
        m_player->stop();
        m_player.reset();
    }
    m_live = false;
    m_playingId = -1;
    if (tell) send(rRspPlayEnd{});
}

}  // namespace kovan
