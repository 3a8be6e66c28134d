#include "service/device/TDevicePoller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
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

// Two devices at the long pace that started half a period apart (farther than a round's slack), and one
// read for a live listener: after their first steps all three are stepped in the same rounds, so one
// wake-up serves them, instead of a round per device forever.
TEST(TDevicePoller, DevicesAtTheSamePaceFallIntoTheSameRounds) {
    PacedDevice first(256ms), second(256ms), live(16ms);
    TDevicePoller poller(nullptr);
    poller.add(&first);
    ASSERT_TRUE(waitFor([&] { return !first.steps().empty(); }));
    const Clock::time_point started = first.steps().front();
    ASSERT_TRUE(waitFor([&] { return Clock::now() >= started + 128ms; }));
    poller.add(&second);
    poller.add(&live);
    ASSERT_TRUE(waitFor([&] { return second.steps().size() >= 5; }));
    EXPECT_TRUE(poller.release(&first));
    EXPECT_TRUE(poller.release(&second));
    EXPECT_TRUE(poller.release(&live));

    const auto a = first.steps();
    const auto b = second.steps();
    const auto l = live.steps();
    auto steppedAt = [](const std::vector<Clock::time_point>& steps, Clock::time_point t) {
        return std::find(steps.begin(), steps.end(), t) != steps.end();
    };
    // The second device's first step is its own (it was just added); the others share their rounds.
    for (std::size_t i = 1; i < b.size(); ++i) {
        EXPECT_TRUE(steppedAt(a, b[i])) << "step " << i;
        EXPECT_TRUE(steppedAt(l, b[i])) << "step " << i;
    }
    // The long pace stays long: a device is not stepped much more often for sharing rounds.
    for (std::size_t i = 2; i < b.size(); ++i) EXPECT_GE(b[i] - b[i - 1], 256ms - TDevicePoller::kRoundSlack);
}

}  // namespace
}  // namespace kovan
