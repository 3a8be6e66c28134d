#pragma once
// One logged-in browser user: the session cookie's token, the CSRF token every change must carry, and
// the user's own protocol session with the service (so the service checks every request with the
// user's own login and rights). Closed when idle longer than the settings allow, or on logout.
//
// Threads: requests of one user may run on several server threads at once; `lock` serialises the
// request/reply exchanges on the connection. The live-line stream takes pushed packets from the same
// queue without the lock (its matcher only takes pushes).

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/TPhoneBook.h"
#include "tools/kovanctl/CtlConnection.h"

namespace kovan::web {

struct WebSession {
    using Clock = std::chrono::steady_clock;

    std::string token;  // the cookie's value: 32 random bytes, hex
    std::string csrf;   // sent back in X-CSRF-Token on every change
    std::string user;
    std::string address;
    std::unique_ptr<ctl::CtlConnection> connection;
    std::atomic<Clock::rep> lastUsed{0};
    // Live-line streams: the newest one takes the pushed states; older ones end. Subscribed while any runs.
    std::atomic<int> liveGeneration{0};
    int liveStreams = 0;  // guarded by lock

    std::mutex lock;  // one exchange with the service at a time; guards the fields below
    // The open search on the service's side: its condition, page size and the page it stands on.
    std::string openCondition;
    int openPageSize = 0;
    int openPage = -1;
    std::int32_t openRecords = 0, openSeconds = 0, openMissed = 0;  // its totals (sent with the first block)
    // The phone book, fetched when a page needs names (kept for a minute).
    TPhoneBook phoneBook;
    Clock::time_point phoneBookAt{};
    // The recordings fetched last (their files' bytes), for playing and seeking without asking again.
    struct Recording {
        std::int32_t id = 0;
        std::string fileName;
        std::shared_ptr<const std::string> bytes;
    };
    std::vector<Recording> recordings;

    void touch() { lastUsed = Clock::now().time_since_epoch().count(); }
    Clock::duration idle() const { return Clock::now().time_since_epoch() - Clock::duration(lastUsed.load()); }
};

}  // namespace kovan::web
