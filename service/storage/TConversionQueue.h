#pragma once
// Converts copied announcements into the device playback format in the background: each posted path
// (a ".wav" in the announcement folder) becomes the same name with ".res" (TConverter). Every request
// carries its own path, so two copies made in quick succession are both converted.
//
// The events thread is to take this work over; until then the client server owns one of these.
//
// Threads: post() from any thread; the conversions run on the queue's own thread; stop() and destruction
// by the owner.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/log/TLogger.h"
#include "common/platform/MessageQueue.h"

namespace kovan {

class TConversionQueue {
public:
    explicit TConversionQueue(TLogger& logger);
    ~TConversionQueue();
    TConversionQueue(const TConversionQueue&) = delete;
    TConversionQueue& operator=(const TConversionQueue&) = delete;

    // False once stopped or when the queue is full.
    bool post(const std::string& path);
    // Ends the thread after the conversion in progress; waiting requests are dropped. Idempotent.
    void stop();
    // Conversions finished (successful or not), for tests and statistics.
    std::size_t completed() const;

private:
    void run();

    TLogger& m_logger;
    MessageQueue m_queue;  // kMsgConvertRecord messages carry their path as the payload
    mutable std::mutex m_countLock;
    std::size_t m_completed = 0;  // guarded by m_countLock
    std::jthread m_thread;        // last: starts once everything exists
};

}  // namespace kovan
