#pragma once
// The real service for client tests: kovan-devsim with the test's script and kovansvc in a scratch home,
// listening on a free port. Also: waiting for a condition while Qt events run, and catching the message
// boxes a screen shows.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/ScratchDir.h"

class QTimer;

namespace kovan::client::test {

using namespace std::chrono_literals;

struct ServiceOptions {
    // Simulator script (tools/devsim/PROTOCOL.md); empty: an idle device.
    std::string script;
    bool fast = false;
    bool withDevice = true;
    int devices = 1;
    // Added to Kovan.INI after the fixture's own keys ([General] is open).
    std::string extraIni;
};

class ServiceFixture {
public:
    ServiceFixture();
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    // Starts the simulator (when wanted) and the service; true once the service accepts connections.
    bool start(const ServiceOptions& options = {});
    // Stops the service (SIGTERM) / starts it again on the same port and home.
    bool stopService();
    bool startService();
    void stop();
    bool serviceRunning();

    int port() const { return m_port; }
    // "127.0.0.1:<port>", what the client's address field takes.
    QString address() const;
    std::string home() const { return m_home.path().string(); }
    std::string dataFolder() const { return home() + "/Data"; }
    std::string serviceLog() const;
    // Waits for a text in the service's log (events run meanwhile).
    bool waitServiceLog(const std::string& text, std::chrono::milliseconds limit = 30s) const;
    // Waits until the simulated device is open in the service (counting opens).
    bool waitDeviceOpen(int opens = 1, std::chrono::milliseconds limit = 30s) const;
    // Why start failed, with the programs' output.
    std::string diagnostics() const;

private:
    bool launchService();

    kovan::test::ScratchDir m_home;
    std::unique_ptr<kovan::test::ChildProcess> m_sim;
    std::unique_ptr<kovan::test::ChildProcess> m_svc;
    int m_port = 0;
};

// Waits for a condition while the Qt event loop runs (never a fixed sleep).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);

// Closes every message box that appears while it lives, keeping their texts in order.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    QStringList texts() const { return m_texts; }
    QStringList titles() const { return m_titles; }
    void clear() {
        m_texts.clear();
        m_titles.clear();
    }

private:
    QTimer* m_timer;
    QStringList m_texts;
    QStringList m_titles;
};

}  // namespace kovan::client::test
