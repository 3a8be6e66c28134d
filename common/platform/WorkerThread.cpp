/*
 * Runs one message loop over its MessageQueue, either on an owned jthread or on the caller's
 * thread; claimLoop allows the loop to be entered at most once in the object's life. Every way of
 * ending goes through the queue: once it is stopped, waitNext returns false and loop returns.
 */
#include "common/platform/WorkerThread.h"

#include <utility>

namespace kovan {

WorkerThread::WorkerThread(Handler handler) : m_handler(std::move(handler)) {}

WorkerThread::~WorkerThread() {
    // Stopping the queue first makes waitNext return false, so the join below does not wait on an
    // idle loop.
    m_queue.stop();
    if (!m_thread.joinable()) return;
    // Only reachable when the worker's own thread destroys it as its very last act.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself, so it is detached and finishes on its own.
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool WorkerThread::claimLoop() {
    bool expected = false;
    // The compare-and-swap lets only the first start or run claim the loop, even when both race.
    return !m_queue.stopped() && m_claimed.compare_exchange_strong(expected, true);
}

bool WorkerThread::start() {
    if (!claimLoop()) return false;
    m_thread = std::jthread([this] { loop(); });
    return true;
}

bool WorkerThread::run() {
    if (!claimLoop()) return false;
    loop();
    return true;
}

void WorkerThread::stop() {
    m_queue.stop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void WorkerThread::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void WorkerThread::loop() {
    m_loopThread.store(std::this_thread::get_id());
    Message message;
    while (m_queue.waitNext(message)) {
        if (message.number == WM_STOP_THREAD) {
            // Stopping here drops whatever was posted after WM_STOP_THREAD.
            m_queue.stop();
            break;
        }
        try {
            handleMessage(message);
        } catch (...) {
            try {
                handleException(std::current_exception());
            } catch (...) {
                // A failing error report must not end the thread either.
            }
        }
    }
    // Releases the last message's payload before the loop thread id is cleared.
    message = Message{};
    m_loopThread.store(std::thread::id{});
}

void WorkerThread::handleMessage(const Message& message) {
    if (m_handler) m_handler(message);
}

void WorkerThread::handleException(std::exception_ptr) {}

}  // namespace kovan
