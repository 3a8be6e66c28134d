// Password guessing from one address slows down; other addresses and a good login are not held up.
#include "web/LoginThrottle.h"

#include <gtest/gtest.h>

namespace kovan::web {
namespace {

using namespace std::chrono_literals;

TEST(LoginThrottle, FiveFailuresInAMinuteMakeTheAddressWaitLongerEachTime) {
    LoginThrottle t;
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < 4; ++i) {
        t.failed("10.0.0.5", t0 + i * 1s);
        EXPECT_EQ(t.secondsToWait("10.0.0.5", t0 + i * 1s), 0) << "failure " << i + 1 << " is free";
    }
    t.failed("10.0.0.5", t0 + 5s);
    const int first = t.secondsToWait("10.0.0.5", t0 + 5s);
    EXPECT_GT(first, 0);
    EXPECT_EQ(t.secondsToWait("10.0.0.6", t0 + 5s), 0) << "another address is not held up";
    // After the wait, one more failure makes the next wait longer.
    const auto later = t0 + 5s + std::chrono::seconds(first);
    EXPECT_EQ(t.secondsToWait("10.0.0.5", later), 0);
    t.failed("10.0.0.5", later);
    EXPECT_GT(t.secondsToWait("10.0.0.5", later), first);
    // The wait never exceeds its ceiling, however long the guessing goes on.
    auto now = later;
    for (int i = 0; i < 30; ++i) {
        now += std::chrono::seconds(t.secondsToWait("10.0.0.5", now));
        t.failed("10.0.0.5", now);
    }
    EXPECT_LE(t.secondsToWait("10.0.0.5", now), 300);
    t.succeeded("10.0.0.5");
    EXPECT_EQ(t.secondsToWait("10.0.0.5", now), 0) << "a good login clears the address";
}

TEST(LoginThrottle, FailuresSpreadOverMoreThanAMinuteAreNotSlowed) {
    LoginThrottle t;
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < 12; ++i) {
        t.failed("10.0.0.7", t0 + i * 20s);
        EXPECT_EQ(t.secondsToWait("10.0.0.7", t0 + i * 20s), 0) << i;
    }
}

}  // namespace
}  // namespace kovan::web
