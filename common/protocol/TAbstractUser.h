#pragma once

// One client–service connection, the common part of the service's and the client's end. It owns the
// connected socket and a connection thread that moves bytes between the socket and two byte queues:
// received bytes go through the input queue to the parser, which hands every complete packet to
// deliverPacket; packets sent from any thread are encoded and appended to the output queue, and their
// long strings follow in 4,096-byte chunks, the newest long string first, added only while the output
// queue holds fewer than kChunkQueueLow bytes: a big transfer runs at the socket's speed, and a packet
// queued meanwhile waits behind a few chunks at most. A send moves up to 64 KiB, so a packet and the
// first chunks of its long strings leave in one segment. Both ends set TCP_NODELAY: a reply of any size
// goes out without waiting for the peer's acknowledgement. The bytes on the wire are the same as when
// every chunk waited for an empty queue; only their timing differs.
//
// The service handles each packet on the connection thread (the default deliverPacket). The client
// overrides deliverPacket to pass the packet to its GUI thread and calls runHandler there. Either way the
// parser stays idle while a delivered packet is still being handled, and a delivered packet counts as
// handled once runHandler has returned.
//
// Threads: the connection thread runs the loop, the parser, deliverPacket, handleNotification and
// connectionEnded. send/sendPacket, postNotification, requestStop and the statistics are for any thread.
// start, close and destruction belong to the owner; close on the connection thread only asks the loop to
// end. A derived class calls close() in its own destructor, so the loop never calls into a half-destroyed
// object.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/MessageQueue.h"
#include "common/protocol/ByteQueue.h"
#include "common/protocol/LongStringSource.h"
#include "common/protocol/PacketCodec.h"
#include "common/protocol/PacketParser.h"
#include "common/protocol/Packets.h"

namespace kovan {

class TLogger;

// An outgoing long string waiting to be cut into chunks.
struct TSrvBig {
    std::int32_t sequence = 0;
    std::string bytes;                         // the string, unless it is streamed
    std::unique_ptr<LongStringSource> source;  // a streamed string's bytes
    std::size_t length = 0;                    // bytes.size(), or the source's length
    std::size_t sent = 0;                      // bytes already chunked
};

class TAbstractUser {
public:
    // Takes over a connected stream socket; it is closed by close() or the destructor. The logger may be
    // null.
    TAbstractUser(int socketFd, TLogger* logger);
    virtual ~TAbstractUser();
    TAbstractUser(const TAbstractUser&) = delete;
    TAbstractUser& operator=(const TAbstractUser&) = delete;

    // Starts the connection thread. False when it was started or closed before.
    bool start();
    // Any thread: asks the loop to end; it does within one poll time-out.
    void requestStop();
    // Ends the loop, waits for the connection thread and closes the socket. Idempotent. On the connection
    // thread itself it only asks the loop to end; the owner closes later.
    void close();

    // True once the loop has ended (peer closed, socket error, an exception, a stop) or the connection was
    // closed without starting.
    bool hasEnded() const;
    bool waitEnded(std::chrono::milliseconds limit) const;
    // Why the loop ended: an exception's message, "peer closed", "stopped" ...; empty while it runs.
    std::string endReason() const;

    // Encodes the packet and appends it to the output queue, as one step under the send lock. Returns
    // false when the packet was dropped: more than 1,048,575 bytes already wait, or the connection has
    // ended. Throws ProtocolError "Buffer Overrun" (nothing queued) when the packet would pass 16,320
    // bytes; only audio and chunk data can make it that long.
    bool sendPacket(const Packet& packet);
    template <class R>
    bool send(const R& record) {
        return encodeAndQueue([&record](std::span<std::uint8_t> buffer, std::int32_t sequence,
                                        std::vector<const std::string*>* longs) {
            return PacketCodec::encode(record, sequence, buffer, longs);
        });
    }

    // An rRspCommonMsg whose parameter 2 is read from source while its chunks go out (a file of any size
    // is never held whole). The peer receives exactly what send() of the reply with the whole text would
    // give it. A source of at most 1,023 bytes is read at once and sent inline. False as for send().
    bool sendStreamedReply(std::uint16_t code, const std::string& param1,
                           std::unique_ptr<LongStringSource> source);

    // Any thread: hands a message to handleNotification on the connection thread. False once ended.
    bool postNotification(Message message);

    // Waits until a packet has been delivered since the last successful wait (an auto-reset event).
    bool waitPacketDelivered(std::chrono::milliseconds limit);

    // See PacketParser::setLongStringLimit; before start().
    void setLongStringLimit(PacketParser::LongLimit limit, PacketParser::Refused refused) {
        m_parser.setLongStringLimit(std::move(limit), std::move(refused));
    }

    double loginTime() const { return m_loginTime.load(); }
    void setLoginTime(double oleDate) { m_loginTime.store(oleDate); }
    std::uint64_t bytesSent() const { return m_bytesSent.load(); }
    std::uint64_t bytesReceived() const { return m_bytesReceived.load(); }
    std::size_t outputQueued() const { return m_output.size(); }
    std::size_t longStringsQueued() const;
    int pendingDeliveries() const { return m_pendingDeliveries.load(); }
    TLogger* logger() const { return m_logger; }
    int socketFd() const { return m_fd; }

protected:
    // The connection's own notifications, in the order posted, at the top of every loop pass.
    virtual void handleNotification(const Message&) {}
    // The packet handler.
    virtual void handlePacket(const Packet& packet) = 0;
    // How a decoded packet reaches its handler; called on the connection thread. The default runs the
    // handler at once. An override must arrange for runHandler(packet) to be called exactly once.
    virtual void deliverPacket(std::unique_ptr<Packet> packet);
    // Runs handlePacket and then, whatever happens, marks the packet handled. Exceptions pass through.
    void runHandler(const Packet& packet);
    // Called on the connection thread as its last act, after the socket has been shut down. The object may
    // be destroyed from here.
    virtual void connectionEnded() {}
    // Runs the connection's whole loop (and connectionEnded) on the connection thread; an override calls
    // body() exactly once, and may set up what the thread needs around it.
    virtual void runThread(const std::function<void()>& body) { body(); }

    // The receive side without the thread, for a derived class that feeds bytes itself (and for tests):
    // bytes into the input queue, and one parsing step, busy while a delivered packet is not yet handled.
    void receiveBytes(std::span<const std::uint8_t> bytes) { m_input.append(bytes); }
    PacketParser::Step parseStep();

private:
    using EncodeFn =
        std::function<std::size_t(std::span<std::uint8_t>, std::int32_t, std::vector<const std::string*>*)>;
    bool encodeAndQueue(const EncodeFn& encode);
    void loop(std::stop_token stop);
    // False when the socket failed.
    bool readStep(std::stop_token& stop, std::string& reason);
    bool writeStep(std::string& reason);
    // Adds chunks while the output queue is short; true when one was added.
    bool chunkStep();
    void drainNotifications();
    void waitHandled(std::stop_token& stop);
    void finishPacket();
    void wake();
    void setEnded(std::string reason);
    void closeSocket();
    bool onOwnThread() const;

    const int m_fd;
    int m_wakeFd = -1;  // eventfd that cuts a poll short (stop, output, notification)
    TLogger* const m_logger;

    // Lock order: m_sendLock, then m_bigLock.
    std::mutex m_sendLock;
    std::array<std::uint8_t, wire::kBufferSize> m_encodeBuffer{};  // guarded by m_sendLock
    std::int32_t m_sequence = 0;                                   // guarded by m_sendLock
    std::vector<const std::string*> m_encodeLongs;                 // guarded by m_sendLock
    std::unique_ptr<LongStringSource> m_streamed;                  // guarded by m_sendLock

    ByteQueue m_output;
    ByteQueue m_input;

    mutable std::mutex m_bigLock;
    std::vector<std::unique_ptr<TSrvBig>> m_sendList;  // guarded by m_bigLock; newest last

    // Connection thread only.
    std::unique_ptr<std::uint8_t[]> m_ioBuffer;  // kSocketIoSize bytes
    std::array<std::uint8_t, wire::kHeaderSize + 16 + wire::kChunkSize> m_chunkBuffer{};
    std::array<std::uint8_t, wire::kChunkSize> m_sourceBuffer{};  // a piece of a streamed string
    PacketParser m_parser;
    const PacketParser::Deliver m_deliver;

    std::mutex m_notifyLock;
    std::deque<Message> m_notifications;  // guarded by m_notifyLock

    std::atomic<double> m_loginTime{0.0};
    std::atomic<int> m_pendingDeliveries{0};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_bytesReceived{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_socketClosed{false};
    std::atomic<bool> m_ended{false};

    // Signalled when a packet is delivered or handled and when the loop ends.
    mutable std::mutex m_stateLock;
    mutable std::condition_variable m_stateChanged;
    bool m_deliveredFlag = false;  // guarded by m_stateLock; the packet-delivered event
    std::string m_endReason;       // guarded by m_stateLock

    std::stop_source m_stop;  // the loop's stop request; safe from any thread
    std::jthread m_thread;    // owner only (start, close, destruction); last: starts once everything exists
};

}  // namespace kovan
