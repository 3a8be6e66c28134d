/*
 * Rate-limits logins by keeping, per lower-cased user name and per address, the times of recent
 * failures and the end of any back-off, plus the time of the last success per address. Connection
 * code asks mayTry before checking a password, then reports the outcome through failed or
 * succeeded; knownAddress answers the listener's question for its reserved slots. Every public
 * method takes m_lock, and failed writes its back-off lines through the log callback only after
 * releasing it. Each map is capped at kMaxEntries, and the least recently touched entry goes
 * first.
 */
#include "service/net/TLoginGuard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "service/net/Texts.h"

namespace kovan {

namespace {

// Keys are the first 256 bytes of the name, lower-cased byte by byte, so "Admin" and "ADMIN" share
// failures and back-off, as do two long names that differ only after byte 256.
std::string keyOfName(const std::string& name) {
    std::string key = name.substr(0, 256);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// A name for a log line: at most 64 bytes, control characters replaced.
std::string printable(const std::string& text) {
    std::string out = text.substr(0, 64);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

TLoginGuard::TLoginGuard(LogLine log, Clock clock) : m_log(std::move(log)), m_clock(std::move(clock)) {}

TLoginGuard::TimePoint TLoginGuard::now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

// An entry that never reached the limit keeps a default blockedUntil at the clock's epoch, so it
// never reads as blocked.
bool TLoginGuard::blocked(std::unordered_map<std::string, Entry>& map, const std::string& key, TimePoint t) {
    const auto it = map.find(key);
    return it != map.end() && t < it->second.blockedUntil;
}

// The address back-off is checked first and holds even at a known address; only the name back-off
// is waived where a login succeeded within kKnownFor.
bool TLoginGuard::mayTry(const std::string& userName, const std::string& address) {
    std::lock_guard g(m_lock);
    const TimePoint t = now();
    if (blocked(m_addresses, address, t)) return false;
    const auto known = m_known.find(address);
    const bool isKnown = known != m_known.end() && t - known->second < kKnownFor;
    return isKnown || !blocked(m_users, keyOfName(userName), t);
}

// Failures older than kFailureWindow drop out before the new one is added. Example: failures at 0,
// 10, 20, 30 and 40 s make five, so the fifth blocks the key until 100 s and empties the list. A
// failure recorded while a back-off runs is kept, but it neither extends the back-off nor logs
// again.
bool TLoginGuard::addFailure(std::unordered_map<std::string, Entry>& map, const std::string& key, TimePoint t) {
    Entry& e = map[key];
    e.touched = t;
    std::erase_if(e.failures, [&](TimePoint f) { return t - f >= kFailureWindow; });
    e.failures.push_back(t);
    if (static_cast<int>(e.failures.size()) < kFailuresAllowed || t < e.blockedUntil) return false;
    e.blockedUntil = t + kBackOff;
    e.failures.clear();
    return true;
}

// Each removal is a linear search; it only loops once the map has grown past the cap, and one
// failure adds at most one entry per map.
void TLoginGuard::trim(std::unordered_map<std::string, Entry>& map) {
    while (map.size() > kMaxEntries) {
        auto oldest = std::min_element(map.begin(), map.end(),
                                       [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
        map.erase(oldest);
    }
}

// A failure counts against both the name and the address, and either may start its own back-off
// with its own line. The lines are built under the lock and logged after it is released, so the
// callback never runs while m_lock is held.
void TLoginGuard::failed(const std::string& userName, const std::string& address) {
    std::vector<std::string> lines;
    {
        std::lock_guard g(m_lock);
        const TimePoint t = now();
        char line[256];
        if (addFailure(m_users, keyOfName(userName), t)) {
            std::snprintf(line, sizeof line, nettext::kUserBackOff, printable(userName).c_str(),
                          static_cast<int>(kBackOff.count()));
            lines.emplace_back(line);
        }
        if (addFailure(m_addresses, address, t)) {
            std::snprintf(line, sizeof line, nettext::kAddressBackOff, address.c_str(),
                          static_cast<int>(kBackOff.count()));
            lines.emplace_back(line);
        }
        trim(m_users);
        trim(m_addresses);
    }
    if (m_log)
        for (const std::string& line : lines) m_log(line);
}

// A success forgets the name's failures and back-off entirely. It drops the address entry only if
// that address's back-off has ended, so a running address back-off stays in force.
void TLoginGuard::succeeded(const std::string& userName, const std::string& address) {
    std::lock_guard g(m_lock);
    const TimePoint t = now();
    m_users.erase(keyOfName(userName));
    if (auto it = m_addresses.find(address); it != m_addresses.end() && t >= it->second.blockedUntil)
        m_addresses.erase(it);
    m_known[address] = t;
    // Expired known addresses are purged only once the map passes the cap; if all are recent, the
    // oldest successes go until kMaxEntries remain.
    if (m_known.size() > kMaxEntries) {
        std::erase_if(m_known, [&](const auto& k) { return t - k.second >= kKnownFor; });
        while (m_known.size() > kMaxEntries) {
            m_known.erase(std::min_element(m_known.begin(), m_known.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
    }
}

bool TLoginGuard::knownAddress(const std::string& address) {
    std::lock_guard g(m_lock);
    const auto it = m_known.find(address);
    return it != m_known.end() && now() - it->second < kKnownFor;
}

}  // namespace kovan
