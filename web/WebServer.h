#pragma once
// kovan-web's HTTP(S) server: the pages in the static folder and the JSON, audio and event-stream
// interface they use. Every answer about calls comes from the service through the asking user's own
// protocol session; nothing here decides what a user may see.
//
// Threads: cpp-httplib's pool runs the handlers; per-user state is in WebSession (its lock), the
// sessions in SessionStore, login slow-down in LoginThrottle.

#include <memory>
#include <string>

#include "web/LoginThrottle.h"
#include "web/SessionStore.h"
#include "web/WebSettings.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kovan::web {

class WebServer {
public:
    explicit WebServer(const WebSettings& settings);
    ~WebServer();

    // Listens and serves until stop(); false when it cannot listen.
    bool run();
    void stop();

private:
    void routes();
    std::shared_ptr<WebSession> sessionOf(const httplib::Request& req, httplib::Response& res);
    bool csrfOk(const WebSession& s, const httplib::Request& req, httplib::Response& res);

    void login(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void me(const httplib::Request& req, httplib::Response& res);
    void search(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req, httplib::Response& res);
    void updateRecord(const httplib::Request& req, httplib::Response& res);
    void audio(const httplib::Request& req, httplib::Response& res);
    void download(const httplib::Request& req, httplib::Response& res);
    void waveform(const httplib::Request& req, httplib::Response& res);
    void live(const httplib::Request& req, httplib::Response& res);
    void liveEvents(const httplib::Request& req, httplib::Response& res);
    void listen(const httplib::Request& req, httplib::Response& res);
    void phoneBook(const httplib::Request& req, httplib::Response& res);
    void savePhoneBookEntry(const httplib::Request& req, httplib::Response& res);
    void statistics(const httplib::Request& req, httplib::Response& res);

    const WebSettings& m_settings;
    std::unique_ptr<httplib::Server> m_http;
    SessionStore m_sessions;
    LoginThrottle m_throttle;
};

}  // namespace kovan::web
