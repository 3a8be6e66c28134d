#include "web/LoginThrottle.h"

#include <algorithm>

namespace kovan::web {

int LoginThrottle::secondsToWait(const std::string& address, Clock::time_point now) {
    std::lock_guard g(m_lock);
    const auto it = m_entries.find(address);
    if (it == m_entries.end() || it->second.blockedUntil <= now) return 0;
    return int(std::chrono::ceil<std::chrono::seconds>(it->second.blockedUntil - now).count());
}

void LoginThrottle::failed(const std::string& address, Clock::time_point now) {
    std::lock_guard g(m_lock);
    // Forget addresses that have been quiet for a while, so the table cannot grow without end.
    if (m_entries.size() > 10000)
        std::erase_if(m_entries, [&](const auto& e) { return now - e.second.windowStart > kMaxWait + kWindow; });
    Entry& e = m_entries[address];
    if (e.failures < kFreeFailures && now - e.windowStart > kWindow) {
        e.windowStart = now;
        e.failures = 0;
    }
    ++e.failures;
    if (e.failures >= kFreeFailures) {
        const int extra = std::min(e.failures - kFreeFailures, 8);
        const auto wait = std::min<Clock::duration>(std::chrono::seconds(2) * (1 << extra), kMaxWait);
        e.blockedUntil = now + wait;
        e.windowStart = now;  // the count stays until a quiet minute after the last wait
    }
}

void LoginThrottle::succeeded(const std::string& address) {
    std::lock_guard g(m_lock);
    m_entries.erase(address);
}

}  // namespace kovan::web
