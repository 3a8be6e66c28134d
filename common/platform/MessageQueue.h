#pragma once

// A thread's message queue: numbered messages posted from any thread, plus the thread's own timers,
// both handed out by one blocking wait so the owning thread handles them in one loop.
//
// Message numbers used between the service's threads (wParam is 0 unless said otherwise):
//
//   1025  WM_LOG_FLUSH         to the logger thread: write the queued log lines
//   1135  kMsgNewRecord        to the events thread: a recording was stored, lParam = record ID (0 = none)
//   1136  kMsgMailOutcome      from the mailer to a connection: wParam 1 for an SMTP test else 0,
//                              lParam = outcome code
//   1138  WM_LINE_STATE        to the main thread: a channel's state changed, lParam = the channel
//   1138  kMsgConvertRecord    to the events thread: convert the announcement at its conversion path
//   1139  WM_LINE_NUMBER       to the main thread: a channel's number or phone-book name changed
//   1140                       not used
//   1141  WM_VOICE_LOST        to the main thread: a channel's audio ring dropped a block
//   1142  WM_CHANNELS_ADDED    to the main thread: a device reader created its channels, lParam = reader
//   1143  WM_CHANNELS_REMOVED  to the main thread: a device reader removed its channels, lParam = reader
//   1144  WM_STOP_THREAD       to any worker: leave the loop (the worker handles it itself)
//
// Timer ticks arrive as WM_TIMER with wParam = the timer's id.

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kovan {

inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_LOG_FLUSH = 1025;
inline constexpr std::uint32_t kMsgNewRecord = 1135;
inline constexpr std::uint32_t kMsgMailOutcome = 1136;
inline constexpr std::uint32_t WM_LINE_STATE = 1138;
inline constexpr std::uint32_t kMsgConvertRecord = 1138;
inline constexpr std::uint32_t WM_LINE_NUMBER = 1139;
inline constexpr std::uint32_t WM_VOICE_LOST = 1141;
inline constexpr std::uint32_t WM_CHANNELS_ADDED = 1142;
inline constexpr std::uint32_t WM_CHANNELS_REMOVED = 1143;
inline constexpr std::uint32_t WM_STOP_THREAD = 1144;

static_assert(sizeof(void*) <= sizeof(std::uint64_t), "a pointer must fit a message parameter");

struct Message {
    std::uint32_t number = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
    // An owned object travelling with the message; released when the message is handled or dropped.
    std::any payload;

    static std::uint64_t fromPointer(const void* pointer) {
        return reinterpret_cast<std::uintptr_t>(pointer);
    }
    template <class T>
    static T* toPointer(std::uint64_t param) {
        return reinterpret_cast<T*>(static_cast<std::uintptr_t>(param));
    }
};

class MessageQueue {
public:
    // Like a Windows thread queue, a queue that nobody drains stops growing: posts then fail.
    static constexpr std::size_t kDefaultCapacity = 10000;

    explicit MessageQueue(std::size_t capacity = kDefaultCapacity);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Any thread. False once stopped or when the queue is full; the payload is then released.
    bool post(std::uint32_t number, std::uint64_t wParam = 0, std::uint64_t lParam = 0,
              std::any payload = {});
    bool post(Message message);

    // Any thread. Starts (or restarts, when the id exists) a timer whose ticks come out of waitNext as
    // WM_TIMER messages. An interval below 1 ms counts as 1 ms. A repeating timer that falls behind skips
    // the ticks it missed instead of firing them in a burst. False once stopped.
    bool setTimer(std::uint32_t id, std::chrono::milliseconds interval, bool repeating = true);
    // Any thread. A tick already handed out cannot be recalled. False when no such timer.
    bool killTimer(std::uint32_t id);

    // The owning thread. Blocks until a message is posted or a timer is due; false once stopped.
    // When both are ready they take turns, so neither a busy timer nor a flood of messages starves the other.
    bool waitNext(Message& out);

    // Any thread. Wakes the waiter, drops what is still queued and every timer; later posts fail.
    void stop();
    bool stopped() const;
    std::size_t pending() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::uint32_t id;
        std::chrono::milliseconds interval;
        bool repeating;
        Clock::time_point due;
    };

    // Index of the timer due first, or -1 when there is none.
    int earliestTimer() const;

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;  // signalled on post, timer change and stop
    std::deque<Message> m_messages;  // guarded by m_lock
    std::vector<Timer> m_timers;     // guarded by m_lock; a handful per thread, so scanned linearly
    bool m_timerNext = true;         // guarded by m_lock: whose turn it is when both are ready
    bool m_stopped = false;          // guarded by m_lock
};

}  // namespace kovan
