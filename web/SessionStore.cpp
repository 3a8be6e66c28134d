/*
 * Keeps web sessions in a token-keyed map shared by request threads and a background reaper. add
 * creates a session with a fresh random token and CSRF value. find returns a session and refreshes
 * its idle time. remove and the reaper take sessions out of the map, then close their connections
 * outside the lock, and the destructor stops the reaper before the map is destroyed.
 */
#include "web/SessionStore.h"

#include <openssl/rand.h>

#include <iostream>
#include <vector>

#include "web/Texts.h"

namespace kovan::web {

SessionStore::SessionStore(std::chrono::seconds idleLimit) : m_idleLimit(idleLimit) {
    // The thread starts in the body, after every member is constructed, because reap uses them at
    // once.
    m_reaper = std::jthread([this] { reap(); });
}

SessionStore::~SessionStore() {
    {
        std::lock_guard g(m_lock);
        // The flag is set under the lock, so the reaper either sees it at its next check or is
        // waiting and receives the notify; it makes at most one more sweep before exiting.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_reaper.join();
}

std::string SessionStore::randomToken() {
    unsigned char bytes[32];
    // 32 random bytes become 64 lowercase hex characters; if the generator fails, this throws
    // instead of returning a token.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::shared_ptr<WebSession> SessionStore::add(std::unique_ptr<ctl::CtlConnection> connection, const std::string& user,
                                              const std::string& address) {
    auto s = std::make_shared<WebSession>();
    s->token = randomToken();
    s->csrf = randomToken();
    s->user = user;
    s->address = address;
    s->connection = std::move(connection);
    s->touch();
    std::lock_guard g(m_lock);
    m_sessions[s->token] = s;
    return s;
}

std::shared_ptr<WebSession> SessionStore::find(const std::string& token) {
    std::lock_guard g(m_lock);
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return nullptr;
    // A session whose connection has ended is dropped at lookup, without waiting for the reaper.
    if (it->second->connection->hasEnded()) {
        // The service closed the session (displaced, restarted): the user logs in again.
        m_sessions.erase(it);
        return nullptr;
    }
    it->second->touch();
    return it->second;
}

void SessionStore::remove(const std::string& token) {
    std::shared_ptr<WebSession> s;
    {
        std::lock_guard g(m_lock);
        const auto it = m_sessions.find(token);
        if (it == m_sessions.end()) return;
        s = it->second;
        m_sessions.erase(it);
    }
    // Closing happens after the lock is released, so a slow close does not hold up other requests;
    // the local shared_ptr keeps the session alive until then.
    s->connection->close();
}

std::size_t SessionStore::count() {
    std::lock_guard g(m_lock);
    return m_sessions.size();
}

void SessionStore::reap() {
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        // The reaper wakes every 15 seconds or when the destructor notifies; a spurious wake only
        // causes an extra sweep.
        m_wake.wait_for(lock, std::chrono::seconds(15));
        std::vector<std::shared_ptr<WebSession>> ended;
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second->idle() > m_idleLimit || it->second->connection->hasEnded()) {
                ended.push_back(it->second);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        // Ended sessions are logged and closed without the lock held; the lock is then retaken for
        // the stop check and the next wait.
        lock.unlock();
        for (auto& s : ended) {
            std::cerr << "kovan-web: " << texts::kSessionClosed << s->user << std::endl;
            s->connection->close();
        }
        lock.lock();
    }
}

}  // namespace kovan::web
