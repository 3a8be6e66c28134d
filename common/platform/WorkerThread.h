#pragma once

// A message loop with its own queue and timers: the loop of the main thread, the logger and the events
// thread. The loop runs either on a thread the worker owns (start) or on the caller's thread (run); all
// messages and timer ticks are handled there, one at a time, in handleMessage.
//
// Use it by deriving (override handleMessage) or by owning one with a handler function. A derived class
// must call stop() in its own destructor, so the loop never calls into a half-destroyed object.
//
// Threads: post/setTimer/killTimer from any thread. start, run, stop, join and destruction belong to the
// owner. stop() from inside a handler only ends the loop; the owner joins later. WM_STOP_THREAD ends the
// loop as stop() does, after the messages posted before it.

#include "common/platform/MessageQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace kovan {

class WorkerThread {
public:
    using Handler = std::function<void(const Message&)>;

    WorkerThread() = default;
    explicit WorkerThread(Handler handler);
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the loop on a thread of its own. False when it already ran or was stopped.
    bool start();
    // Runs the loop on the calling thread until stopped. False when it already ran or was stopped.
    bool run();
    // Ends the loop, dropping what is still queued, and waits for the own thread. Idempotent.
    void stop();
    // Waits for the own thread to leave its loop (for instance after it posted itself WM_STOP_THREAD).
    void join();

    bool post(std::uint32_t number, std::uint64_t wParam = 0, std::uint64_t lParam = 0,
              std::any payload = {}) {
        return m_queue.post(number, wParam, lParam, std::move(payload));
    }
    bool setTimer(std::uint32_t id, std::chrono::milliseconds interval, bool repeating = true) {
        return m_queue.setTimer(id, interval, repeating);
    }
    bool killTimer(std::uint32_t id) { return m_queue.killTimer(id); }

    // True on the thread that is running the loop.
    bool isLoopThread() const { return m_loopThread.load() == std::this_thread::get_id(); }
    bool stopped() const { return m_queue.stopped(); }

protected:
    // Every message and timer tick (WM_TIMER, wParam = timer id). The default calls the handler.
    virtual void handleMessage(const Message& message);
    // An exception that escaped handleMessage; the loop goes on. The default ignores it.
    virtual void handleException(std::exception_ptr error);

private:
    void loop();
    bool claimLoop();

    MessageQueue m_queue;
    const Handler m_handler;
    std::atomic<bool> m_claimed{false};           // set once by start() or run()
    std::atomic<std::thread::id> m_loopThread{};  // the thread inside loop(), if any
    std::jthread m_thread;                        // owner only (start, stop, join, destructor)
};

}  // namespace kovan
