#include "service/device/TDevicePoller.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/platform/ThreadPriority.h"
#include "service/channel/TBlockWorkers.h"

namespace kovan {

namespace {

using Clock = TDevicePoller::Clock;

// The next step moved onto a grid of its own period counted from the clock's epoch: devices with the
// same period then fall due at the same instants, however far apart they started, and one wake-up
// serves them all. The grid point taken is the first more than a round's slack (at most half a period)
// after the step, so a device never comes due again just after a round that stepped it, and one that
// starts just before its neighbours' round lands where they land. A device stepped a little before it
// was due (in a round that ran anyway) counts from its due time, so it is not stepped again before that
// at the same pace; one that now wants a faster pace counts from now. Short paces (a live listener, a
// transfer, a device with nothing to read) stay off the grid: a live device's steps would keep one phase
// against the device's deliveries for good, a bad one adding most of a period to every packet's latency,
// and the rounds they make serve the long-paced devices anyway.
Clock::time_point onGrid(Clock::time_point now, Clock::time_point dueAt, Clock::time_point next) {
    const Clock::duration period = next - now;
    if (period <= TDevicePoller::kRoundSlack) return next;
    const Clock::time_point from = (dueAt > now && dueAt - now < period ? dueAt : now) +
                                   std::min<Clock::duration>(TDevicePoller::kRoundSlack, period / 2);
    return Clock::time_point((from.time_since_epoch() / period + 1) * period);
}

}  // namespace

TDevicePoller::TDevicePoller(TBlockWorkers* workers) : m_workers(workers) {
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

TDevicePoller::~TDevicePoller() {
    m_thread.request_stop();
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TDevicePoller::add(IPolledDevice* device) {
    {
        std::lock_guard g(m_lock);
        m_due[device] = Clock::now();
        m_woken = true;
    }
    m_changed.notify_all();
}

bool TDevicePoller::release(IPolledDevice* device) {
    std::unique_lock g(m_lock);
    m_stepped.wait(g, [&] { return m_stepping != device; });
    return m_due.erase(device) > 0;
}

void TDevicePoller::wake(IPolledDevice* device) {
    {
        std::lock_guard g(m_lock);
        const auto it = m_due.find(device);
        if (it == m_due.end()) return;
        it->second = Clock::now();
        m_woken = true;
    }
    m_changed.notify_all();
}

void TDevicePoller::run(std::stop_token stop) {
    raiseThreadPriority(kReaderNice, "kovan-reader");
    std::vector<std::pair<Clock::time_point, IPolledDevice*>> due;
    std::unique_lock g(m_lock);
    while (!stop.stop_requested()) {
        const Clock::time_point now = Clock::now();
        due.clear();
        // Devices due a little later are stepped in the same round: their batches fall into step, and
        // one wake-up serves them all.
        for (const auto& [device, at] : m_due)
            if (at <= now + kRoundSlack) due.emplace_back(at, device);
        // The most overdue first (a device read for a live listener is due most often).
        std::sort(due.begin(), due.end());
        m_woken = false;
        for (const auto& [dueAt, device] : due) {
            if (stop.stop_requested()) return;
            // Released meanwhile: not ours any more.
            if (m_due.find(device) == m_due.end()) continue;
            m_stepping = device;
            g.unlock();
            Clock::time_point next = now;
            bool alive = false;
            try {
                alive = device->pollStep(now, next);
            } catch (...) {
                alive = false;
            }
            if (!alive) device->endPolling();
            g.lock();
            m_stepping = nullptr;
            if (alive)
                m_due[device] = onGrid(now, dueAt, next);
            else
                m_due.erase(device);
            m_stepped.notify_all();
        }
        if (m_workers != nullptr && !due.empty()) m_workers->wakeForRound();
        if (m_woken) continue;
        Clock::time_point until = Clock::now() + std::chrono::seconds(1);
        for (const auto& [device, at] : m_due) until = std::min(until, at);
        m_changed.wait_until(g, stop, until, [this] { return m_woken; });
    }
}

}  // namespace kovan
