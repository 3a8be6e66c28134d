#pragma once
// The client server: accepts desktop clients on the TCP port ListenPort (section General of Kovan.INI,
// 18000 by default; 0 picks a free port, which port() tells), keeps the list of open connections in the
// order they were accepted, and fans out what the service pushes: list changes, line states, unsolicited
// commands, level reports and log lines. It also holds what the connections share for announcements,
// playing to the line and the background conversion of announcements.
//
// A successful login closes the connection that was the oldest when the newest one was accepted, when
// more than one connection is open (a single client session).
//
// Threads: the accept thread accepts and starts connections; each connection runs on its own thread and
// leaves the list from there when it ends. broadcastChange, pushLineState, sendToAll, broadcastLevels and
// broadcastLogLine are called from the main thread, the logger thread, channel threads and connection
// threads: they iterate the list under m_listLock and only queue packets. start and deactivate belong to
// the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/model/TChannelProperties.h"
#include "service/host/ServiceSeams.h"
#include "service/storage/TAnnouncements.h"
#include "service/storage/TConversionQueue.h"
#include "service/storage/TLinePlayback.h"

namespace kovan {

class TMainThread;
class TServerUser;

class TListener : public IClientServer {
public:
    // Port from Kovan.INI.
    explicit TListener(TMainThread& main);
    TListener(TMainThread& main, int port);
    ~TListener() override;

    // Binds and listens (all IPv4 addresses) and starts accepting; a failure is logged.
    void start() override;
    // Stops accepting, closes the server socket and every connection, and waits for them.
    void deactivate() override;

    void broadcastChange(const void* originator, int kind, const std::string& text, int operation) override;
    void pushLineState(const TChannelProperties& channel) override;
    void sendToAll(int code, const std::string& text) override;
    void broadcastLevels(const std::string& text) override;
    void broadcastLogLine(const std::string& line) override;

    // The port listened on; 0 while not listening.
    int port() const { return m_boundPort.load(); }
    std::size_t connectionCount() const;

    // For the connections.
    TMainThread& main() { return m_main; }
    TAnnouncements& announcements() { return m_announcements; }
    TLinePlayback& linePlayback() { return m_linePlayback; }
    // After a successful login: closes the connection that was the oldest when the newest was accepted,
    // if it is still open and more than one connection is open.
    void displace();
    // A connection whose loop ended takes itself out of the list; the caller releases what is returned
    // (null when deactivate took it already).
    std::shared_ptr<TServerUser> removeConnection(const TServerUser* connection);

private:
    void acceptLoop(std::stop_token stop);
    void onAccept(int fd);
    void closeServerSocket();

    TMainThread& m_main;
    const int m_port;
    std::atomic<int> m_boundPort{0};
    int m_serverFd = -1;  // main thread (start, deactivate) and the accept thread while it runs
    int m_wakeFd = -1;    // eventfd that ends the accept thread's poll

    mutable std::mutex m_listLock;
    std::vector<std::shared_ptr<TServerUser>> m_connections;  // guarded by m_listLock; accept order
    std::uint64_t m_oldestAtLastAccept = 0;                   // guarded by m_listLock; 0 = none
    std::uint64_t m_nextSerial = 1;                           // guarded by m_listLock
    bool m_accepting = false;                                 // guarded by m_listLock

    TConversionQueue m_conversions;
    TAnnouncements m_announcements;
    TLinePlayback m_linePlayback;

    std::jthread m_acceptThread;  // main thread only (start, deactivate)
};

}  // namespace kovan
