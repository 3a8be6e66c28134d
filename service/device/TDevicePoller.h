#pragma once
// One reader thread for many devices whose bus keeps receiving while nobody reads (DeviceBus::
// keepsReceiving): like a USB host that collects each device's bulk data once per latency period, the
// thread sleeps until the earliest device is due, runs one step of every device that is due (the bytes
// waiting are read and processed, the command step runs), and sleeps again. A device read at the long
// pace keeps to a grid of its period, so such devices are stepped in the same rounds whenever they started.
// The devices' channels are then processed by the block workers, woken once for the round. Sixteen silent
// devices so cost a few wake-ups a second instead of one per device and channel and batch.
//
// A device whose step says it is done (asked to end, or its device failed) is dropped, and its ending
// (channels removed, device closed) runs on a thread of its own, so a device that goes does not hold up
// the others while its channels are taken down.
//
// Threads: add(), release() and wake() from any thread; the steps run on the poller's thread. m_lock
// guards the device table; a device is never stepped after release() has returned.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kovan {

class TBlockWorkers;

class IPolledDevice {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~IPolledDevice() = default;
    // One step; sets when the device is due next. False when the device is done: it is stepped no more
    // and endPolling() is called. Poller thread.
    virtual bool pollStep(Clock::time_point now, Clock::time_point& nextDue) = 0;
    // The poller has dropped the device after its last step. Poller thread.
    virtual void endPolling() = 0;
};

class TDevicePoller {
public:
    using Clock = IPolledDevice::Clock;
    // How much earlier than due a device is stepped when a round runs anyway.
    static constexpr auto kRoundSlack = std::chrono::milliseconds(64);

    // `workers` (may be null) is woken after each round for the blocks the round delivered.
    explicit TDevicePoller(TBlockWorkers* workers);
    // Stops the thread; devices still registered are neither stepped nor ended by it.
    ~TDevicePoller();
    TDevicePoller(const TDevicePoller&) = delete;
    TDevicePoller& operator=(const TDevicePoller&) = delete;

    // The device is stepped at once and then whenever it is due.
    void add(IPolledDevice* device);
    // Takes the device off the table, waiting for a step of it in progress. True when it was still there
    // (the caller then ends it itself); false when the poller had dropped it already.
    bool release(IPolledDevice* device);
    // Steps the device now (it was asked to end).
    void wake(IPolledDevice* device);

private:
    void run(std::stop_token stop);

    TBlockWorkers* const m_workers;
    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::condition_variable m_stepped;
    std::map<IPolledDevice*, Clock::time_point> m_due;  // guarded by m_lock
    IPolledDevice* m_stepping = nullptr;                 // guarded by m_lock
    bool m_woken = false;                                // guarded by m_lock: the table changed
    std::jthread m_thread;                               // last
};

}  // namespace kovan
