#include "service/device/TDevicePoller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "support/Polling.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
using Clock = TDevicePoller::Clock;
using test::waitFor;

// A device that reads at a steady pace and notes the round time of every step.
class PacedDevice final : public IPolledDevice {
public:
    explicit PacedDevice(Clock::duration period) : m_period(period) {}
    bool pollStep(Clock::time_point now, Clock::time_point& nextDue) override {
        std::lock_guard g(m_lock);
        m_steps.push_back(now);
        nextDue = now + m_period;
        return true;
    }
    void endPolling() override {}
    std::vector<Clock::time_point> steps() const {
        std::lock_guard g(m_lock);
        return m_steps;
    }

private:
    const Clock::duration m_period;
    mutable std::mutex m_lock;
    std::vector<Clock::time_point> m_steps;
};

// Devices at the long pace that start at awkward moments, and one read for a live listener: after their
// first steps all of them are stepped in the same rounds, so one wake-up serves them, instead of a round
// per device forever. One starts just before the first device's round (within the slack, so that round
// takes it too), one half a period off (farther than the slack).
TEST(TDevicePoller, DevicesAtTheSamePaceFallIntoTheSameRounds) {
    constexpr Clock::duration kPeriod = 256ms;
    PacedDevice first(kPeriod), justBefore(kPeriod), halfOff(kPeriod), live(16ms);
    TDevicePoller poller(nullptr);
    poller.add(&first);
    ASSERT_TRUE(waitFor([&] { return !first.steps().empty(); }));
    const Clock::time_point started = first.steps().front();
    // The first device's rounds keep to the grid of its period.
    Clock::time_point round((Clock::now().time_since_epoch() / kPeriod + 1) * kPeriod);
    if (round - Clock::now() < 50ms) round += kPeriod;
    auto waitUntil = [](Clock::time_point t) { return waitFor([&] { return Clock::now() >= t; }); };
    ASSERT_TRUE(waitUntil(round - 32ms));
    poller.add(&justBefore);
    ASSERT_TRUE(waitUntil(round + kPeriod / 2));
    poller.add(&halfOff);
    poller.add(&live);
    ASSERT_TRUE(waitFor([&] { return halfOff.steps().size() >= 5; }));
    for (IPolledDevice* d : std::initializer_list<IPolledDevice*>{&first, &justBefore, &halfOff, &live})
        EXPECT_TRUE(poller.release(d));

    const auto a = first.steps();
    const auto l = live.steps();
    auto show = [&](const std::vector<Clock::time_point>& steps) {
        std::string out;
        for (auto t : steps) out += std::to_string((t - started) / 1us / 1000.0) + " ";
        return out;
    };
    auto steppedAt = [](const std::vector<Clock::time_point>& steps, Clock::time_point t) {
        return std::find(steps.begin(), steps.end(), t) != steps.end();
    };
    for (const PacedDevice* device : {&justBefore, &halfOff}) {
        const auto b = device->steps();
        SCOPED_TRACE("first device: " + show(a) + "\nthis one: " + show(b));
        // A device's first step is its own (it was just added); after it, it shares the others' rounds.
        for (std::size_t i = 1; i < b.size(); ++i) {
            EXPECT_TRUE(steppedAt(a, b[i])) << "step " << i;
            if (b[i] > l.front()) {
                EXPECT_TRUE(steppedAt(l, b[i])) << "step " << i;
            }
        }
        // The long pace stays long: a device is not stepped more often for sharing rounds.
        for (std::size_t i = 2; i < b.size(); ++i) EXPECT_GE(b[i] - b[i - 1], kPeriod - TDevicePoller::kRoundSlack);
    }
}

}  // namespace
}  // namespace kovan
