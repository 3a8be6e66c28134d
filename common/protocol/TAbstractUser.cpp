/*
 * Runs one connection on a thread of its own: a poll loop waits on the socket and on an eventfd
 * that other threads write to, reads bytes into the input queue and runs parser steps that hand
 * packets to handlePacket, and writes the output queue, topping it up with chunks of queued long
 * strings. Other threads encode packets into the output queue under the send lock, and post
 * notifications that the loop drains each round. The end flag, the end reason, the delivered flag
 * and the count of packets being handled share m_stateLock and one condition variable that every
 * waiter uses. The first recorded end reason is kept, and connectionEnded runs after the loop.
 */
#include "common/protocol/TAbstractUser.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/protocol/Texts.h"

namespace kovan {

using namespace std::chrono_literals;

namespace {

// The connection whose loop runs on this thread, if any.
thread_local const TAbstractUser* t_loopOwner = nullptr;

// These errors mean nothing could be moved now; the next poll round tries again.
bool isTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

std::string socketError(int error) {
    std::string text(prototext::kEndSocketError);
    text += std::strerror(error);
    return text;
}

}  // namespace

// The count rises before deliverPacket and falls in finishPacket once the handler has returned, so
// parseStep reports kBusy while any delivered packet is still being handled.
TAbstractUser::TAbstractUser(int socketFd, TLogger* logger)
    : m_fd(socketFd), m_logger(logger), m_parser(logger), m_deliver([this](std::unique_ptr<Packet> packet) {
          ++m_pendingDeliveries;
          deliverPacket(std::move(packet));
          std::lock_guard lock(m_stateLock);
          m_deliveredFlag = true;
          m_stateChanged.notify_all();
      }) {
    // Non-blocking, so the loop can read its counter without stalling; any write to it ends a
    // waiting ppoll early.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_ioBuffer = std::make_unique<std::uint8_t[]>(wire::kSocketIoSize);
    // Small packets leave at once instead of waiting for the peer to acknowledge the last segment. Fails
    // harmlessly on a socket that is not TCP.
    if (m_fd >= 0) {
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
}

// A thread cannot join itself, so when connectionEnded destroys the object on the loop thread, the
// thread is detached and only returns.
TAbstractUser::~TAbstractUser() {
    requestStop();
    if (onOwnThread()) {
        // Destroyed from connectionEnded: the thread only has to return.
        m_thread.detach();
    } else if (m_thread.joinable()) {
        m_thread.join();
    }
    closeSocket();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    std::lock_guard lock(m_bigLock);
    m_sendList.clear();  // unsent long strings are dropped
}

bool TAbstractUser::start() {
    // The exchange lets start succeed only once; a connection that has ended is not restarted.
    if (m_fd < 0 || m_started.exchange(true) || m_ended.load()) return false;
    m_thread = std::jthread([this, stop = m_stop.get_token()] { runThread([&] { loop(stop); }); });
    return true;
}

void TAbstractUser::requestStop() {
    m_stop.request_stop();
    {
        std::lock_guard lock(m_stateLock);
        m_stateChanged.notify_all();
    }
    wake();
}

void TAbstractUser::close() {
    requestStop();
    if (onOwnThread()) return;
    if (m_thread.joinable()) m_thread.join();
    // The loop records its own reason before it returns, so this reason is used only when the loop
    // never ran.
    if (!m_ended.load()) setEnded(std::string(prototext::kEndStopped));
    closeSocket();
}

bool TAbstractUser::hasEnded() const {
    return m_ended.load();
}

bool TAbstractUser::waitEnded(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_stateLock);
    return m_stateChanged.wait_for(lock, limit, [this] { return m_ended.load(); });
}

std::string TAbstractUser::endReason() const {
    std::lock_guard lock(m_stateLock);
    return m_endReason;
}

bool TAbstractUser::sendPacket(const Packet& packet) {
    return encodeAndQueue([&packet](std::span<std::uint8_t> buffer, std::int32_t sequence,
                                    std::vector<const std::string*>* longs) {
        return PacketCodec::encode(packet, sequence, buffer, longs);
    });
}

// encode takes m_sequence as the number of its first long string, and entry i gets m_sequence + i.
// For example, with m_sequence 7 and two long strings, the strings get 7 and 8 and m_sequence
// becomes 9. The counter advances even when the packet is dropped, and unsigned arithmetic makes
// it wrap instead of overflowing.
bool TAbstractUser::encodeAndQueue(const EncodeFn& encode) {
    if (m_ended.load()) return false;
    bool queued = false;
    {
        std::lock_guard lock(m_sendLock);
        m_encodeLongs.clear();
        const std::size_t length = encode(m_encodeBuffer, m_sequence, &m_encodeLongs);
        queued =
            m_output.appendUnlessAbove(std::span(m_encodeBuffer.data(), length), wire::kOutputQueueLimit);
        // The long strings of a dropped packet would only be dropped by the receiver, so they are not
        // queued; their numbers are spent all the same.
        if (queued && !m_encodeLongs.empty()) {
            std::lock_guard bigLock(m_bigLock);
            for (std::size_t i = 0; i < m_encodeLongs.size(); ++i) {
                auto big = std::make_unique<TSrvBig>();
                big->sequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_sequence) + i);
                if (m_encodeLongs[i] != nullptr) {
                    big->bytes = *m_encodeLongs[i];
                    big->length = big->bytes.size();
                } else if (m_streamed) {
                    big->length = m_streamed->length();
                    big->source = std::move(m_streamed);
                }
                m_sendList.push_back(std::move(big));
            }
        }
        m_sequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_sequence) + m_encodeLongs.size());
        m_encodeLongs.clear();
        m_streamed.reset();  // a dropped reply's source is closed here
    }
    if (queued) wake();
    return queued;
}

bool TAbstractUser::sendStreamedReply(std::uint16_t code, const std::string& param1,
                                      std::unique_ptr<LongStringSource> source) {
    const std::size_t length = source ? source->length() : 0;
    // Up to 1,023 bytes fit inline. A short read leaves the rest zero-filled, so param2 keeps the
    // length that was asked for.
    if (length <= wire::kInlineStringMax) {
        rRspCommonMsg reply;
        reply.code = code;
        reply.param1 = param1;
        reply.param2.resize(length);
        if (length > 0) {
            const std::size_t got = source->read(
                0, std::span(reinterpret_cast<std::uint8_t*>(reply.param2.data()), reply.param2.size()));
            std::fill(reply.param2.begin() + static_cast<std::ptrdiff_t>(got), reply.param2.end(), '\0');
        }
        return send(reply);
    }
    return encodeAndQueue(
        [&](std::span<std::uint8_t> buffer, std::int32_t sequence, std::vector<const std::string*>* longs) {
            // The source is taken over under the send lock, by the one null entry this encoding makes.
            m_streamed = std::move(source);
            return PacketCodec::encodeStreamedReply(code, param1, static_cast<std::int64_t>(length), sequence,
                                                    buffer, longs);
        });
}

bool TAbstractUser::postNotification(Message message) {
    if (m_ended.load()) return false;
    {
        std::lock_guard lock(m_notifyLock);
        m_notifications.push_back(std::move(message));
    }
    wake();
    return true;
}

// The flag is cleared whether or not the wait succeeded, so each call waits for a delivery after
// the previous call.
bool TAbstractUser::waitPacketDelivered(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_stateLock);
    const bool delivered = m_stateChanged.wait_for(lock, limit, [this] { return m_deliveredFlag; });
    m_deliveredFlag = false;
    return delivered;
}

std::size_t TAbstractUser::longStringsQueued() const {
    std::lock_guard lock(m_bigLock);
    return m_sendList.size();
}

void TAbstractUser::deliverPacket(std::unique_ptr<Packet> packet) {
    runHandler(*packet);
}

void TAbstractUser::runHandler(const Packet& packet) {
    struct Finish {
        TAbstractUser* user;
        ~Finish() { user->finishPacket(); }
    } finish{this};
    handlePacket(packet);
}

void TAbstractUser::finishPacket() {
    --m_pendingDeliveries;
    std::lock_guard lock(m_stateLock);
    m_stateChanged.notify_all();
}

PacketParser::Step TAbstractUser::parseStep() {
    // A parser step starts with an empty decode area, so it must not run while a delivered packet
    // is still being handled.
    if (m_pendingDeliveries.load() > 0) return PacketParser::Step::kBusy;
    return m_parser.step(m_input, m_deliver);
}

void TAbstractUser::loop(std::stop_token stop) {
    t_loopOwner = this;
    std::string reason(prototext::kEndStopped);
    try {
        while (!stop.stop_requested()) {
            drainNotifications();
            const bool wantWrite = !m_output.empty() || longStringsQueued() > 0;
            // POLLOUT is asked for only when there is something to send; otherwise a writable
            // socket would end every poll at once.
            pollfd fds[2] = {{m_fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                             {m_wakeFd, POLLIN, 0}};
            // 40,960 µs is 40,960,000 ns, below one second, as timespec's nanosecond field
            // requires.
            const timespec timeout{0, wire::kPollTimeoutMicroseconds * 1000};
            const int n = ::ppoll(fds, 2, &timeout, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                reason = socketError(errno);
                break;
            }
            // Reading resets the eventfd counter, so the next poll does not return at once for an
            // old wake.
            if (fds[1].revents & POLLIN) {
                eventfd_t value;
                ::eventfd_read(m_wakeFd, &value);
            }
            const short events = fds[0].revents;
            if (n == 0 || events == 0) continue;
            if (events & POLLNVAL) {
                reason = socketError(EBADF);
                break;
            }
            // POLLHUP and POLLERR are passed to recv, which returns 0 or the socket error that
            // ends the loop.
            if ((events & (POLLIN | POLLHUP | POLLERR)) && !readStep(stop, reason)) break;
            if ((events & POLLOUT) && !writeStep(reason)) break;
        }
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = prototext::kEndUnknownError;
    }
    ::shutdown(m_fd, SHUT_RDWR);
    // If close has already recorded a reason, setEnded keeps that reason.
    setEnded(std::move(reason));
    try {
        // connectionEnded may destroy this object, so nothing touches a member after it.
        connectionEnded();
    } catch (...) {
        // Nothing is left to end.
    }
}

bool TAbstractUser::readStep(std::stop_token& stop, std::string& reason) {
    const ssize_t got = ::recv(m_fd, m_ioBuffer.get(), wire::kSocketIoSize, MSG_DONTWAIT);
    if (got == 0) {
        reason = prototext::kEndPeerClosed;
        return false;
    }
    if (got < 0) {
        if (isTransient(errno)) return true;
        reason = socketError(errno);
        return false;
    }
    m_bytesReceived += static_cast<std::uint64_t>(got);
    // When a step reports kBusy, the loop waits up to 10 ms for the handlers and steps again,
    // until the parser needs more bytes or a stop is requested.
    m_input.append(std::span(m_ioBuffer.get(), static_cast<std::size_t>(got)));
    while (parseStep() == PacketParser::Step::kBusy && !stop.stop_requested()) waitHandled(stop);
    return true;
}

bool TAbstractUser::writeStep(std::string& reason) {
    // Sends until the socket is full, topping the queue up with chunks on the way, but in a bounded number
    // of rounds so the loop still reads and handles notifications during a long transfer.
    constexpr int kRounds = 16;
    // With 16 rounds of up to 64 KB each, one write step moves at most about 1 MB before the loop
    // polls and reads again.
    for (int round = 0; round < kRounds; ++round) {
        // Chunks are added only while fewer than 16,384 bytes wait, so a packet queued behind them
        // waits for no more than that.
        while (m_output.size() < wire::kChunkQueueLow && chunkStep()) {
        }
        const std::size_t n = m_output.peek(std::span(m_ioBuffer.get(), wire::kSocketIoSize));
        if (n == 0) return true;
        const ssize_t sent = ::send(m_fd, m_ioBuffer.get(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (isTransient(errno)) return true;
            reason = socketError(errno);
            return false;
        }
        m_output.consume(static_cast<std::size_t>(sent));
        m_bytesSent += static_cast<std::uint64_t>(sent);
        // A short send means the socket buffer is full; the next POLLOUT continues from here.
        if (static_cast<std::size_t>(sent) < n) return true;  // the socket is full
    }
    return true;
}

bool TAbstractUser::chunkStep() {
    std::size_t length = 0;
    {
        std::lock_guard lock(m_bigLock);
        if (m_sendList.empty()) return false;
        // Chunks are taken from the last-queued long string, which is sent to its end before any
        // earlier entry resumes.
        TSrvBig& big = *m_sendList.back();
        // For a length of 10,000, the chunks carry 4,096, 4,096 and 1,808 bytes, and the entry is
        // removed after the third.
        const std::size_t n = std::min(wire::kChunkSize, big.length - big.sent);
        std::string_view piece;
        if (big.source) {
            const std::span<std::uint8_t> out(m_sourceBuffer.data(), n);
            const std::size_t got = big.source->read(big.sent, out);
            // Past a failed read the string is filled up: the receiver waits for every announced byte.
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
            piece = std::string_view(reinterpret_cast<const char*>(out.data()), n);
        } else {
            piece = std::string_view(big.bytes).substr(big.sent, n);
        }
        length = PacketCodec::encodeChunk(big.sequence, piece, m_chunkBuffer);
        big.sent += n;
        if (big.sent >= big.length) m_sendList.pop_back();
    }
    // Appending happens after m_bigLock is released; the chunk bytes are already in m_chunkBuffer.
    m_output.append(std::span(m_chunkBuffer.data(), length));
    return true;
}

void TAbstractUser::drainNotifications() {
    std::deque<Message> messages;
    {
        std::lock_guard lock(m_notifyLock);
        // The swap empties the queue under the lock; handlers then run without it, so
        // postNotification is not held up while they run.
        messages.swap(m_notifications);
    }
    for (const Message& message : messages) handleNotification(message);
}

void TAbstractUser::waitHandled(std::stop_token& stop) {
    std::unique_lock lock(m_stateLock);
    // The 10 ms limit bounds each wait, and a stop request also ends it.
    m_stateChanged.wait_for(lock, 10ms,
                            [&] { return m_pendingDeliveries.load() == 0 || stop.stop_requested(); });
}

bool TAbstractUser::onOwnThread() const {
    // t_loopOwner is set at the start of loop, so only the loop thread of this object matches.
    return t_loopOwner == this;
}

void TAbstractUser::wake() {
    if (m_wakeFd >= 0) ::eventfd_write(m_wakeFd, 1);
}

void TAbstractUser::setEnded(std::string reason) {
    std::lock_guard lock(m_stateLock);
    // The first reason wins; later calls change nothing.
    if (m_ended.load()) return;
    m_endReason = std::move(reason);
    m_ended.store(true);
    m_stateChanged.notify_all();
}

void TAbstractUser::closeSocket() {
    // Both close and the destructor call this; the exchange shuts down and closes the descriptor
    // only once.
    if (m_socketClosed.exchange(true)) return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
}

}  // namespace kovan
