#pragma once
// Remembers failed and successful logins, so guessing passwords costs time and a flood of connections
// cannot keep people out.
//
// Back-off: kFailuresAllowed failed logins within kFailureWindow for one user name (any address) or from
// one address (any user) hold back that name's or that address's next attempts for kBackOff: they are
// refused without being checked. The start of each back-off is logged once. A user's back-off does not
// apply at an address where someone logged in successfully within kKnownFor, so a stranger cannot lock
// a person out at her own desk by failing her name five times; the address back-off still applies there.
//
// Known addresses: an address where a login succeeded within kKnownFor; the listener keeps slots for them.
//
// Threads: every member takes m_lock; connection threads and the accept thread share one guard.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kovan {

class TLoginGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using LogLine = std::function<void(const std::string& line)>;
    static constexpr int kFailuresAllowed = 5;
    static constexpr std::chrono::seconds kFailureWindow{60};
    static constexpr std::chrono::seconds kBackOff{60};
    static constexpr std::chrono::hours kKnownFor{24};
    // Names and addresses remembered at most (the oldest go first), so a scan of made-up names costs a
    // bounded amount of memory.
    static constexpr std::size_t kMaxEntries = 4096;

    explicit TLoginGuard(LogLine log, Clock clock = {});

    // Whether an attempt for this user name from this address is checked at all.
    bool mayTry(const std::string& userName, const std::string& address);
    void failed(const std::string& userName, const std::string& address);
    void succeeded(const std::string& userName, const std::string& address);
    bool knownAddress(const std::string& address);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Entry {
        std::vector<TimePoint> failures;  // within the window, oldest first
        TimePoint blockedUntil{};
        TimePoint touched{};
    };
    TimePoint now() const;
    bool blocked(std::unordered_map<std::string, Entry>& map, const std::string& key, TimePoint t);
    // True when this failure starts a back-off.
    bool addFailure(std::unordered_map<std::string, Entry>& map, const std::string& key, TimePoint t);
    void trim(std::unordered_map<std::string, Entry>& map);

    LogLine m_log;
    Clock m_clock;
    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_users;       // guarded by m_lock; lower-case names
    std::unordered_map<std::string, Entry> m_addresses;   // guarded by m_lock
    std::unordered_map<std::string, TimePoint> m_known;   // guarded by m_lock; address -> last success
};

}  // namespace kovan
