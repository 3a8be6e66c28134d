#pragma once
// The web sessions by cookie token. Nothing is kept on disk, so a restart of kovan-web ends every session
// (the browser is sent back to the login page). A reaper thread closes sessions idle too long, which
// also closes their protocol sessions with the service.
//
// Threads: any; the map is guarded by m_lock; the reaper is owned and joined here.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "web/WebSession.h"

namespace kovan::web {

class SessionStore {
public:
    explicit SessionStore(std::chrono::seconds idleLimit);
    ~SessionStore();

    std::shared_ptr<WebSession> add(std::unique_ptr<ctl::CtlConnection> connection, const std::string& user,
                                    const std::string& address);
    // The session of a token (touched), or null when there is none or it ended.
    std::shared_ptr<WebSession> find(const std::string& token);
    void remove(const std::string& token);
    std::size_t count();

    static std::string randomToken();

private:
    void reap();

    const std::chrono::seconds m_idleLimit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;                                        // guarded by m_lock
    std::map<std::string, std::shared_ptr<WebSession>> m_sessions;  // guarded by m_lock
    std::jthread m_reaper;
};

}  // namespace kovan::web
