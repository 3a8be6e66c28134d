/*
 * Keeps the client's one connection to the service and turns its packets into signals and blocking
 * calls. Connecting runs on a detached worker thread while a nested event loop keeps the window
 * painting. Once connected, a TClientConn reads on its own thread and queues each packet to the
 * GUI thread, where dispatchPacket either completes a pending Wait or emits a signal. request,
 * login and play send a packet and then run waitReply, a nested event loop that ends when
 * dispatchPacket marks the matching Wait in m_waits. Audio packets go through a decoder into an
 * AudioSink made by the sink factory.
 */
#include "client/net/TClientUser.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/net/AudioSink.h"
#include "client/net/Texts.h"
#include "common/log/LogLevel.h"
#include "common/log/TLogger.h"
#include "common/protocol/TAbstractUser.h"
#include "common/security/PasswordVerifier.h"

namespace kovan::client {

// The connection loop of one connect: runs on its own thread, hands each packet to the GUI thread.
class TClientConn : public TAbstractUser {
public:
    // The owner holds this object in m_conn, and its destructor resets m_conn, so the loop is
    // closed before the owner's members go.
    TClientConn(int fd, TLogger* logger, TClientUser& owner) : TAbstractUser(fd, logger), m_owner(owner) {}
    ~TClientConn() override { close(); }

protected:
    void handlePacket(const Packet&) override {}
    // Runs on the connection's thread. The shared_ptr lets the queued lambda own the packet until
    // it runs on the GUI thread.
    void deliverPacket(std::unique_ptr<Packet> packet) override {
        std::shared_ptr<Packet> shared(std::move(packet));
        // The packet counts as handled once it is on the GUI thread: a handler there may wait for another
        // reply, which the parser must be free to read.
        QMetaObject::invokeMethod(
            &m_relay,
            [this, shared] {
                // The handler runs for every queued packet, but only packets of the owner's
                // current connection are dispatched. Packets queued by a connection that has since
                // been retired or replaced are dropped here.
                runHandler(*shared);
                if (m_owner.m_conn.get() == this) m_owner.dispatchPacket(*shared);
            },
            Qt::QueuedConnection);
    }
    void connectionEnded() override {
        // Hops to the GUI thread. The owner ignores the call when this is no longer its current
        // connection.
        QMetaObject::invokeMethod(&m_relay, [this] { m_owner.connectionEnded(this); }, Qt::QueuedConnection);
    }

private:
    TClientUser& m_owner;
    QObject m_relay;  // lives on the GUI thread; events for it die with the connection
};

// One pending reply. type picks the packet kind. For kRspCommonMsg the code must also match, and
// param1 lands in reply. loop is the nested loop to quit and is null when no one is waiting.
struct TClientUser::Wait {
    PacketType type = PacketType::kRspCommonMsg;
    std::uint16_t code = 0;
    bool arrived = false;
    std::string reply;
    QEventLoop* loop = nullptr;
};

namespace {

// Shared through shared_ptr because either the GUI thread or the worker may finish first.
// abandoned tells a late worker that no one will take its socket.
struct ConnectAttempt {
    std::mutex lock;
    bool done = false;        // guarded by lock
    bool abandoned = false;   // guarded by lock
    int fd = -1;              // guarded by lock
    int error = 0;            // guarded by lock
    std::string text;         // guarded by lock
};

// Resolves and connects without blocking the caller's thread; gives up after `limit`.
void connectWorker(const std::shared_ptr<ConnectAttempt>& attempt, std::string host, int port,
                   std::string source, std::chrono::milliseconds limit) {
    // One deadline covers resolving and every address tried, not each address on its own.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int fd = -1;
    int error = 0;
    std::string text;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // When resolving fails, list stays null and the loop below runs zero times. The resolver's own
    // text is kept, so strerror is not used for it later.
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        text = ::gai_strerror(rc);
        error = rc == EAI_SYSTEM ? errno : 0;
    }
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        // Non-blocking, so that the connect can be bounded by poll with what is left of the
        // deadline.
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            error = errno;
            continue;
        }
        // A configured source address binds the socket to that local IPv4 address before
        // connecting.
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
                ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                // inet_pton rejecting the text leaves errno untouched, so EINVAL stands in when
                // errno is 0.
                error = errno != 0 ? errno : EINVAL;
                ::close(s);
                continue;
            }
        }
        // For a non-blocking socket, EINPROGRESS is the normal start. Completion is then learned
        // from poll and SO_ERROR.
        if (::connect(s, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = errno;
            ::close(s);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
        pollfd p{s, POLLOUT, 0};
        // A spent deadline is clamped to 0, so poll only checks without waiting. For example, with
        // a 3000 ms limit and 3100 ms already gone, left is -100 and poll gets 0.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        int soError = 0;
        socklen_t len = sizeof soError;
        // Writable with SO_ERROR equal to 0 means the connection is made. Anything else moves on
        // to the next address.
        if (n == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
            fd = s;
            break;
        }
        error = n == 0 ? ETIMEDOUT : (soError != 0 ? soError : errno);
        ::close(s);
    }
    if (list != nullptr) ::freeaddrinfo(list);
    // ECONNREFUSED is the fallback text when no error was recorded, for instance when the resolver
    // succeeded but no address gave a socket.
    if (fd < 0 && text.empty()) text = std::strerror(error != 0 ? error : ECONNREFUSED);
    if (fd >= 0) {
        // Turns off Nagle's algorithm so small commands go out at once.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    std::lock_guard g(attempt->lock);
    // If the GUI side has already given up, the socket is closed here. Otherwise nothing would
    // ever own it.
    if (attempt->abandoned) {
        if (fd >= 0) ::close(fd);
        return;
    }
    attempt->done = true;
    attempt->fd = fd;
    attempt->error = fd >= 0 ? 0 : error;
    attempt->text = text;
}

}  // namespace

TClientUser::TClientUser(QObject* parent) : QObject(parent), m_sinkFactory(makeDefaultAudioSink) {}

// Quitting every nested loop lets callers blocked in waitReply return before the connection and
// sink are torn down.
TClientUser::~TClientUser() {
    for (Wait* w : m_waits)
        if (w->loop) w->loop->quit();
    m_conn.reset();
    if (m_sink) m_sink->close();
}

// Any level other than the three named ones is logged as an error.
void TClientUser::log(int level, const std::string& text) {
    if (!m_logger) return;
    switch (level) {
    case kLogDebug: m_logger->debug(text); break;
    case kLogInformation: m_logger->information(text); break;
    case kLogWarning: m_logger->warning(text); break;
    default: m_logger->error(text); break;
    }
}

// The address is refused while connected, because it is only read by connectToService.
bool TClientUser::setAddress(const QString& address) {
    if (isConnected()) {
        log(kLogInformation, text::kCantChangeUrl);
        return false;
    }
    m_address = address;
    return true;
}

bool TClientUser::setPassword(const QString& password) {
    if (isConnected()) {
        log(kLogInformation, text::kCantChangePassword);
        return false;
    }
    m_password = password;
    return true;
}

// Only the first colon splits host from port. A missing, unparsable or out-of-range port falls
// back to kDefaultPort. For example, " host : 19000 " gives {"host", 19000}, while "host:70000"
// and "host:x" give {"host", kDefaultPort}.
std::pair<QString, int> TClientUser::splitAddress(const QString& address) {
    const QString trimmed = address.trimmed();
    const int colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon < 0) return {trimmed, kDefaultPort};
    bool ok = false;
    const int port = trimmed.mid(colon + 1).trimmed().toInt(&ok);
    return {trimmed.left(colon).trimmed(), ok && port > 0 && port <= 65535 ? port : kDefaultPort};
}

bool TClientUser::isConnected() const {
    return m_conn && !m_conn->hasEnded();
}

// An existing connection is dropped first. An empty host returns false without emitting
// socketError.
bool TClientUser::connectToService() {
    if (m_conn) disconnectFromService();
    const auto [host, port] = splitAddress(m_address);
    if (host.isEmpty()) return false;

    auto attempt = std::make_shared<ConnectAttempt>();
    std::thread(connectWorker, attempt, host.toStdString(), port, m_sourceAddress.toStdString(),
                std::chrono::milliseconds(kConnectTimeoutMs))
        .detach();
    // Wait with the window alive; the worker gives up by itself after the time-out.
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    // The GUI gives up at kConnectGiveUpMs, independently of the worker's own kConnectTimeoutMs
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectGiveUpMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        std::lock_guard g(attempt->lock);
        if (attempt->done || std::chrono::steady_clock::now() > deadline) loop.quit();
    });
    tick.start();
    // The window keeps repainting during the wait, but clicks and keys are held back until it
    // ends.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    tick.stop();

    int fd = -1;
    int error = ETIMEDOUT;
    QString errorText;
    {
        std::lock_guard g(attempt->lock);
        if (attempt->done) {
            fd = attempt->fd;
            error = attempt->error;
            errorText = QString::fromStdString(attempt->text);
        } else {
            // Marking the attempt abandoned under the lock means a socket the worker finds later
            // is closed, not leaked. error stays ETIMEDOUT.
            attempt->abandoned = true;
            errorText = QString::fromUtf8(std::strerror(ETIMEDOUT));
        }
    }
    if (fd < 0) {
        emit socketError(QStringLiteral("connect"), error, errorText);
        return false;
    }
    m_conn = std::make_unique<TClientConn>(fd, m_logger, *this);
    // A login reply left over from an earlier connection must not be returned by a later login.
    m_lastLogin = {};
    m_conn->start();
    emit connected();
    return true;
}

// connectionEnded is called directly so that state clears at once. The thread's own queued report
// later finds m_conn null and is ignored.
void TClientUser::disconnectFromService() {
    if (!m_conn) return;
    m_conn->close();
    connectionEnded(m_conn.get());
}

void TClientUser::connectionEnded(TClientConn* conn) {
    if (conn != m_conn.get()) return;
    // The loop has ended: release it later, outside whatever event is running now.
    TClientConn* retired = m_conn.release();
    QTimer::singleShot(0, [retired] { delete retired; });
    // Quitting the loops makes each pending waitReply return false. The sink is closed only when a
    // play was active.
    for (Wait* w : m_waits)
        if (w->loop) w->loop->quit();
    m_playRequestPending = false;
    if (m_playingId != -1) {
        m_playingId = -1;
        if (m_sink) m_sink->close();
    }
    emit disconnected();
}

bool TClientUser::sendPacket(const Packet& packet) {
    if (!isConnected()) return false;
    // Exceptions from the send are logged and reported as a failed send.
    try {
        return m_conn->sendPacket(packet);
    } catch (const std::exception& e) {
        log(kLogError, e.what());
        return false;
    }
}

// Returns true only when dispatchPacket marked the wait. Time-out, application quit or disconnect
// all end the loop with false. Waits nest, and dispatch answers the newest matching one first.
bool TClientUser::waitReply(Wait& wait, int timeoutMs) {
    if (!isConnected()) return false;
    QEventLoop loop;
    wait.loop = &loop;
    m_waits.push_back(&wait);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QMetaObject::Connection quitting;
    if (auto* app = QCoreApplication::instance())
        quitting = QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A Wait already marked as arrived returns at once without entering the loop.
    if (!wait.arrived) loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(quitting);
    std::erase(m_waits, &wait);
    wait.loop = nullptr;
    return wait.arrived;
}

// Adapts this connection to TLoginExchange. Replies to common commands yield their code and
// param1. The login reply is read from m_lastLogin, which dispatchPacket fills before it ends the
// wait.
TLoginExchange::Io TClientUser::loginIo(const std::string& thirdText, const std::string& fourthText) {
    TLoginExchange::Io io;
    io.sendCommand = [this](const rCmdCommonMsg& m) { return sendPacket(Packet(m)); };
    io.sendLogin = [this, thirdText, fourthText](const rCmdLogin& m) {
        rCmdLogin cmd = m;
        cmd.thirdText = thirdText;
        cmd.fourthText = fourthText;
        return sendPacket(Packet(cmd));
    };
    io.awaitCommand = [this](std::uint16_t code) -> std::optional<rRspCommonMsg> {
        Wait wait;
        wait.code = code;
        if (!waitReply(wait, kLoginTimeoutMs)) return std::nullopt;
        return rRspCommonMsg{code, wait.reply, {}};
    };
    io.awaitLogin = [this]() -> std::optional<rRspLogin> {
        Wait wait;
        wait.type = PacketType::kRspLogin;
        if (!waitReply(wait, kLoginTimeoutMs)) return std::nullopt;
        return m_lastLogin;
    };
    return io;
}

rRspLogin TClientUser::login(const std::string& thirdText, const std::string& fourthText) {
    m_lastLogin = {};
    if (!isConnected()) return m_lastLogin;
    const TLoginExchange::Result result =
        TLoginExchange::run(loginIo(thirdText, fourthText), userName().toStdString(), m_password.toStdString());
    // A forged result ends the connection and returns an empty reply. A missing reply also returns
    // an empty one.
    if (result.forged) {
        // Whoever answered does not hold this user's verifier: not the service, whatever it says.
        log(kLogError, text::kServiceNotProven);
        m_lastLogin = {};
        disconnectFromService();
        return m_lastLogin;
    }
    if (!result.reply) m_lastLogin = {};
    return m_lastLogin;
}

bool TClientUser::changeOwnPassword(const std::string& oldPassword, const std::string& newPassword,
                                    const std::string& clue) {
    if (!isConnected()) return false;
    // An empty verifier ends the call before anything is sent.
    const std::string verifier = security::makeVerifier(newPassword);
    if (verifier.empty()) return false;
    TLoginExchange::Io io = loginIo({}, {});
    // Only the password-change reply gets the longer request time-out. Every other code keeps the
    // login time-out.
    io.awaitCommand = [this, inner = io.awaitCommand](std::uint16_t code) -> std::optional<rRspCommonMsg> {
        if (code != cmdChangePassword) return inner(code);
        Wait wait;
        wait.code = code;
        if (!waitReply(wait, kRequestTimeoutMs)) return std::nullopt;
        return rRspCommonMsg{code, wait.reply, {}};
    };
    return TLoginExchange::changePassword(io, userName().toStdString(), oldPassword, verifier, clue);
}

// Sending before registering the wait cannot lose the reply, because replies reach dispatchPacket
// only through queued events that run inside waitReply's loop. The result is empty on send failure
// or time-out.
std::string TClientUser::request(std::uint16_t code, const std::string& param1, const std::string& param2,
                                 int timeoutMs) {
    Wait wait;
    wait.code = code;
    if (!sendPacket(Packet(rCmdCommonMsg{code, param1, param2}))) return {};
    waitReply(wait, timeoutMs);
    return wait.reply;
}

void TClientUser::send(std::uint16_t code, const std::string& param1, const std::string& param2) {
    sendPacket(Packet(rCmdCommonMsg{code, param1, param2}));
}

rRspPlay TClientUser::play(std::int32_t id, std::uint8_t playKind, PlayEndCallback onEnd) {
    // A previous play's end callback runs first, and at most once, because it is moved out before
    // being called.
    if (m_onPlayEnd) {
        PlayEndCallback previous = std::move(m_onPlayEnd);
        m_onPlayEnd = {};
        previous();
    }
    rRspPlay result;
    if (!isConnected()) return result;
    // While this is set, a cmdPlayRestart that arrives during the request does not reopen the
    // audio chain.
    m_playRequestPending = true;
    Wait wait;
    wait.type = PacketType::kRspPlay;
    m_lastPlay = {};
    const bool sent = sendPacket(Packet(rCmdPlay{id, playKind}));
    const bool got = sent && waitReply(wait, kPlayTimeoutMs);
    auto startAudio = [&] {
        reopenAudioChain();
        m_onPlayEnd = std::move(onEnd);
        m_playingId = id;
        // Only a recording reports positions. For other kinds, playPosition is not emitted.
        m_noPosition = playKind != rCmdPlay::kRecording;
    };
    if (got) {
        result = m_lastPlay;
        if (result.result == 1) {
            startAudio();
        } else {
            m_playingId = -1;
            m_noPosition = false;
        }
    } else {
        m_playingId = -1;
        m_noPosition = false;
        // With no reply, m_forceAudio still starts the audio chain, but the returned result stays
        // default-constructed.
        if (m_forceAudio && isConnected()) startAudio();
    }
    m_playRequestPending = false;
    return result;
}

void TClientUser::stopPlay() {
    if (!isConnected()) return;
    sendPacket(Packet(rCmdPlayStop{}));
    // Clearing the id stops position signals and restart handling. The end callback is left for
    // kRspPlayEnd.
    m_playingId = -1;
}

void TClientUser::playControl(std::int32_t command, std::int32_t value) {
    sendPacket(Packet(rCmdPlayControl{command, value}));
}

void TClientUser::subscribe(std::uint8_t kinds) {
    sendPacket(Packet(rCmdSubscribe{kinds}));
}

void TClientUser::unsubscribe(std::uint8_t kinds) {
    sendPacket(Packet(rCmdUnsubscribe{kinds}));
}

void TClientUser::mailRecording(const std::string& text) {
    send(cmdMailRecord, text);
}

void TClientUser::testMail(const std::string& text) {
    send(cmdTestMail, text);
}

void TClientUser::getRecordFile(std::int32_t id) {
    send(cmdGetRecordFile, std::to_string(id));
}

void TClientUser::dial(const std::string& number) {
    send(cmdDialNumbers, number);
}

void TClientUser::playToLine(std::int32_t id) {
    send(cmdPlayToLine, std::to_string(id));
}

void TClientUser::stopPlayToLine() {
    send(cmdPlayToLine, {});
}

std::string TClientUser::saveAsAnnouncement(std::int32_t id, const std::string& name) {
    return request(cmdSaveAsAnnouncement, std::to_string(id), name, kRequestTimeoutMs);
}

std::string TClientUser::listAnnouncements() {
    return request(cmdListAnnouncements, {}, {}, kRequestTimeoutMs);
}

bool TClientUser::bannerAllowed() {
    return request(cmdBannerAllowed, {}, {}, kBannerTimeoutMs) == "true";
}

// The current sink is dropped, so the next reopenAudioChain builds one from the new factory.
void TClientUser::setAudioSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory) {
    if (m_sink) m_sink->close();
    m_sink.reset();
    m_sinkFactory = std::move(factory);
}

bool TClientUser::audioOpen() const {
    return m_sink && m_sink->isOpen() && m_decoder;
}

// The decoder is replaced on every reopen, and the sink is closed before being opened again. If
// opening fails, the decoder stays, but audioOpen reports false, so feedAudio writes nothing.
void TClientUser::reopenAudioChain() {
    ++m_audioReopens;
    m_decoder.reset();
    if (!m_sink && m_sinkFactory) m_sink = m_sinkFactory();
    if (m_sink) m_sink->close();
    m_decoder = std::make_unique<audio::Gsm610Decoder>([this](std::span<const std::int16_t> samples) {
        if (m_sink) m_sink->write(samples);
    });
    if (!m_sink || !m_sink->open()) log(kLogError, text::kNoAudioDevice);
}

void TClientUser::feedAudio(const rRspAudio& audio) {
    // Decoded audio reaches the sink through the decoder's callback set up in reopenAudioChain.
    if (audioOpen()) {
        m_decoder->write(std::span(reinterpret_cast<const std::uint8_t*>(audio.data.data()), audio.data.size()));
        m_audioBytes += audio.data.size();
    }
    // Positions follow the stream even without a sound card, so a player goes on silently.
    if (!m_noPosition && m_playingId != -1) emit playPosition(audio.position);
}

// The callback is moved out before it is called, so a callback that starts a new play can set a
// fresh m_onPlayEnd.
void TClientUser::endPlayback() {
    m_playingId = -1;
    if (m_onPlayEnd) {
        PlayEndCallback callback = std::move(m_onPlayEnd);
        m_onPlayEnd = {};
        callback();
    }
}

namespace {
// Surrounding spaces are ignored. For example, " 42 " gives 42, and "x" or "" gives the fallback.
int numberOr(const std::string& text, int fallback) {
    bool ok = false;
    const int n = QString::fromStdString(text).trimmed().toInt(&ok);
    return ok ? n : fallback;
}
}  // namespace

void TClientUser::dispatchPacket(const Packet& packet) {
    switch (packet.type) {
    case PacketType::kRspPlayEnd:
        endPlayback();
        break;
    case PacketType::kRspPlay:
    case PacketType::kRspLogin: {
        // Each as<> result is null-checked, so only the reply of the matching type is stored
        // before the wait is released.
        if (const auto* r = packet.as<rRspPlay>()) m_lastPlay = *r;
        if (const auto* r = packet.as<rRspLogin>()) m_lastLogin = *r;
        // The newest wait of this type that has not yet arrived gets the reply. Older waits keep
        // waiting.
        for (auto it = m_waits.rbegin(); it != m_waits.rend(); ++it) {
            if ((*it)->type == packet.type && !(*it)->arrived) {
                (*it)->arrived = true;
                (*it)->loop->quit();
                break;
            }
        }
        break;
    }
    case PacketType::kChannelState:
        if (const auto* s = packet.as<rChannelState>()) emit lineState(*s);
        break;
    case PacketType::kRspAudio:
        if (const auto* a = packet.as<rRspAudio>()) {
            feedAudio(*a);
            emit audioData(*a);
        }
        break;
    case PacketType::kRspCommonMsg:
        if (const auto* m = packet.as<rRspCommonMsg>()) {
            for (auto it = m_waits.rbegin(); it != m_waits.rend(); ++it) {
                Wait* w = *it;
                // A reply claimed by a wait returns here and is never dispatched as a command.
                // Unclaimed ones fall through to dispatchCommand.
                if (w->type == PacketType::kRspCommonMsg && w->code == m->code && !w->arrived) {
                    w->reply = m->param1;
                    w->arrived = true;
                    w->loop->quit();
                    return;
                }
            }
            dispatchCommand(*m);
        }
        break;
    case PacketType::kRspChangeNotify:
        if (const auto* n = packet.as<rRspChangeNotify>())
            emit changeNotification(n->kind, QString::fromStdString(n->itemText), n->operation);
        break;
    default:
        log(kLogDebug, QString::fromUtf8(text::kUnknownPacket)
                           .arg(static_cast<int>(packet.type))
                           .toStdString());
        break;
    }
}

void TClientUser::dispatchCommand(const rRspCommonMsg& m) {
    switch (m.code) {
    case cmdMailRecord:
        // mailResult is emitted only when something listens to it. Otherwise the reply goes out as
        // a generic command.
        if (isSignalConnected(QMetaMethod::fromSignal(&TClientUser::mailResult)))
            emit mailResult(numberOr(m.param1, -1));
        else
            emit command(m.code, QString::fromStdString(m.param1), QString::fromStdString(m.param2));
        break;
    case cmdGetRecordFile:
        emit recordFile(QString::fromStdString(m.param1), QByteArray::fromStdString(m.param2));
        break;
    case cmdPlayRestart:
        // A restart reopens audio only for the id now playing, and only when no play request is in
        // flight.
        if (!m_playRequestPending && numberOr(m.param1, 0) == m_playingId && m_playingId != -1) reopenAudioChain();
        break;
    case cmdGetLogFile:
        emit logFile(QByteArray::fromStdString(m.param1));
        break;
    case cmdPlayToLine:
        emit playToLineEnded();
        break;
    case cmdTestMail:
        emit testMailResult(numberOr(m.param1, -1));
        break;
    default:
        emit command(m.code, QString::fromStdString(m.param1), QString::fromStdString(m.param2));
        break;
    }
}

}  // namespace kovan::client
