#pragma once
// Slows down password guessing: after five failed logins from one address within a minute, that address
// must wait before it may try again, the wait doubling with every further failure (up to five minutes).
// A good login clears the address.
//
// Threads: any; guarded by its own lock.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kovan::web {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr auto kWindow = std::chrono::minutes(1);
    static constexpr auto kMaxWait = std::chrono::minutes(5);

    // Seconds the address must still wait before a try is taken (0: may try now).
    int secondsToWait(const std::string& address, Clock::time_point now = Clock::now());
    void failed(const std::string& address, Clock::time_point now = Clock::now());
    void succeeded(const std::string& address);

private:
    struct Entry {
        Clock::time_point windowStart;
        int failures = 0;
        Clock::time_point blockedUntil;
    };
    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;  // guarded by m_lock
};

}  // namespace kovan::web
