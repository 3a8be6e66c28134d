// The rate limit of repeated log lines, on a clock the test moves.

#include "service/net/TLogLimiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovan {
namespace {

using namespace std::chrono_literals;

// Test clock and summary recorder. The limiter reads the time through its second callback and
// reports each summary through its first. Both lambdas capture this, so moving now changes what
// the limiter sees next.
struct Fixture {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::pair<TLogLimiter::Kind, std::uint64_t>> summaries;
    TLogLimiter limiter{[this](TLogLimiter::Kind k, std::uint64_t n) { summaries.emplace_back(k, n); },
                        [this] { return now; }};

    // Calls allow the given number of times and returns how many of those lines the limiter let
    // through.
    int allowedOf(TLogLimiter::Kind kind, int lines) {
        int allowed = 0;
        for (int i = 0; i < lines; ++i) allowed += limiter.allow(kind) ? 1 : 0;
        return allowed;
    }
};

TEST(LogLimiter, FirstLinesOfAMinuteAreWrittenTheRestSummedUpOnce) {
    struct Case {
        const char* name;
        int lines;
        int allowed;
        std::uint64_t suppressed;
    };
    const int free = TLogLimiter::kFreeLines;
    // Example: "one more" sends kFreeLines + 1 lines, so kFreeLines are written and 1 is held
    // back.
    for (const Case c : {Case{"a few", 3, 3, 0}, Case{"exactly the free lines", free, free, 0},
                         Case{"one more", free + 1, free, 1}, Case{"a flood", 100000, free, 100000 - free}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(f.allowedOf(TLogLimiter::kNotLoggedIn, c.lines), c.allowed);
        EXPECT_EQ(f.limiter.suppressed(TLogLimiter::kNotLoggedIn), c.suppressed);
        EXPECT_TRUE(f.summaries.empty());  // not before the minute is over

        // Within the minute nothing changes; after it the next line brings the summary and is written.
        f.now += 59s;
        // At 59 s the same minute is still running. One more line passes only if fewer than the
        // free lines were used, so "exactly the free lines" is refused here.
        EXPECT_EQ(f.limiter.allow(TLogLimiter::kNotLoggedIn), c.lines < free);
        f.now += 1s;
        EXPECT_TRUE(f.limiter.allow(TLogLimiter::kNotLoggedIn));
        // The summary counts the lines held back in the first batch plus the line refused at 59 s.
        // For "one more" that is 1 + 1 = 2; for "exactly the free lines" it is 0 + 1 = 1.
        const std::uint64_t owed = c.suppressed + (c.lines < free ? 0 : 1);
        if (owed == 0) {
            EXPECT_TRUE(f.summaries.empty());
        } else {
            ASSERT_EQ(f.summaries.size(), 1u);
            EXPECT_EQ(f.summaries[0], std::make_pair(TLogLimiter::kNotLoggedIn, owed));
        }
        // Reporting a summary resets the kind's held-back count.
        EXPECT_EQ(f.limiter.suppressed(TLogLimiter::kNotLoggedIn), 0u);
    }
}

TEST(LogLimiter, KindsAreCountedApartAndFlushPaysWhatIsOwed) {
    Fixture f;
    const int free = TLogLimiter::kFreeLines;
    EXPECT_EQ(f.allowedOf(TLogLimiter::kUnknownPacket, free + 7), free);
    // Another kind still has its own free lines.
    EXPECT_EQ(f.allowedOf(TLogLimiter::kCommandError, free + 2), free);
    // Flush reports what each kind owes without waiting for the minute to end: 7 for one kind and
    // 2 for the other.
    f.limiter.flush();
    std::vector<std::pair<TLogLimiter::Kind, std::uint64_t>> expected = {{TLogLimiter::kUnknownPacket, 7},
                                                                         {TLogLimiter::kCommandError, 2}};
    EXPECT_EQ(f.summaries, expected);
    // The counts were reset by the first flush, so a second flush adds no summary.
    f.limiter.flush();  // nothing owed twice
    EXPECT_EQ(f.summaries.size(), 2u);
}

TEST(LogLimiter, RefusalsAndBindFailuresGetOneLineAMinute) {
    for (const auto kind : {TLogLimiter::kRefusedConnection, TLogLimiter::kListenFailed}) {
        Fixture f;
        // These kinds get one line a minute. After 60 s the next line passes and brings one
        // summary of the 49 held back earlier.
        EXPECT_EQ(f.allowedOf(kind, 50), 1);
        f.now += 60s;
        EXPECT_EQ(f.allowedOf(kind, 50), 1);
        ASSERT_EQ(f.summaries.size(), 1u);
        EXPECT_EQ(f.summaries[0].second, 49u);
    }
}

}  // namespace
}  // namespace kovan
