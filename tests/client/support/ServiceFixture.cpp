/*
 * Runs the device simulator and the service as child processes in a scratch home, writes the
 * script and Kovan.INI they read there, and waits for them by polling while Qt events keep
 * running. start must come first: it picks the port and writes the INI that stopService and
 * startService reuse later. A global object gives the whole program a private settings folder
 * before main, and MessageBoxCatcher closes message boxes from a timer while recording their
 * texts.
 */
#include "client/support/ServiceFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/Polling.h"

namespace kovan::client::test {

namespace {

// Every test program keeps the client's settings (skin, banner) in a folder of its own, never in the
// user's: test programs running side by side must not see each other's settings.
struct PrivateSettingsFolder {
    // This runs during static initialisation, so XDG_CONFIG_HOME already points at the folder when
    // main starts.
    PrivateSettingsFolder() {
        char pattern[] = "/tmp/kovan-client-test-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            path = made;
            ::setenv("XDG_CONFIG_HOME", made, 1);
        }
    }
    ~PrivateSettingsFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during exit.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};
const PrivateSettingsFolder g_settingsFolder;

// Binding to port 0 and reading the number back gives a port that is free at that moment; the
// socket is closed so the service can bind it.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Each pass lets queued events run for up to 20 ms and deletes objects waiting on deleteLater,
    // so windows under test make progress between checks.
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(2ms);
    }
    // A last check after the deadline means a limit of zero still tests the condition once.
    return condition();
}

ServiceFixture::ServiceFixture() = default;

ServiceFixture::~ServiceFixture() {
    stop();
}

QString ServiceFixture::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

std::string ServiceFixture::serviceLog() const {
    return kovan::test::readFile(dataFolder() + "/Kovan.LOG");
}

std::string ServiceFixture::diagnostics() const {
    return "service log:\n" + serviceLog() + "\nservice output:\n" + kovan::test::readFile(home() + "/svc.out") +
           "\nsimulator output:\n" + kovan::test::readFile(home() + "/sim.out");
}

bool ServiceFixture::waitServiceLog(const std::string& text, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return serviceLog().find(text) != std::string::npos; }, limit);
}

bool ServiceFixture::waitDeviceOpen(int opens, std::chrono::milliseconds limit) const {
    // Every occurrence of that exact log text counts, so opens = 2 waits for the second one.
    return waitUntil(
        [&] { return kovan::test::countOf(serviceLog(), "W* Aygıt açıldı.") >= static_cast<std::size_t>(opens); },
        limit);
}

bool ServiceFixture::start(const ServiceOptions& options) {
    const std::string socket = home() + "/sim.sock";
    if (options.withDevice) {
        std::ofstream(home() + "/test.script") << options.script << "\n";
        std::vector<std::string> args = {KOVAN_DEVSIM_BINARY, "--socket", socket, "--script", home() + "/test.script"};
        if (options.fast) args.push_back("--fast");
        if (options.devices > 1) {
            args.push_back("--devices");
            args.push_back(std::to_string(options.devices));
        }
        m_sim = std::make_unique<kovan::test::ChildProcess>(args, home() + "/sim.out");
        if (!m_sim->started() || !waitUntil([&] { return std::filesystem::exists(socket); }, 20s)) return false;
    }
    // Each attempt takes a new free port and rewrites Kovan.INI for it, since another process can
    // take the port before the service binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        std::ofstream ini(home() + "/Kovan.INI");
        ini << "[General]\nListenPort=" << m_port << "\nLogLevel=0\nWritePort=1\n" << options.extraIni << "\n";
        if (options.withDevice) ini << "[Devices]\nSimSocket=" << socket << "\n";
        ini.close();
        if (launchService()) return true;
    }
    return false;
}

bool ServiceFixture::launchService() {
    m_svc = std::make_unique<kovan::test::ChildProcess>(
        std::vector<std::string>{KOVAN_SERVICE_BINARY, "-S", "--home", home()}, home() + "/svc.out");
    if (!m_svc->started()) return false;
    // up holds only if the port answered while the service was still running; a service that exits
    // early ends the wait at once but counts as a failure and is stopped.
    const bool up = waitUntil([&] { return accepts(m_port) || !m_svc->running(); }, 30s) && m_svc->running();
    if (!up) m_svc->stop();
    return up;
}

bool ServiceFixture::serviceRunning() {
    return m_svc && m_svc->running();
}

bool ServiceFixture::stopService() {
    if (!m_svc) return true;
    const int status = m_svc->stop();
    m_svc.reset();
    // True only for a normal exit, not a death by signal; with no service there is nothing to
    // stop, so the result is true.
    return WIFEXITED(status);
}

bool ServiceFixture::startService() {
    // Reuses m_port and the Kovan.INI written by the last start.
    return launchService();
}

void ServiceFixture::stop() {
    if (m_svc) m_svc->stop();
    m_svc.reset();
    if (m_sim) m_sim->stop();
    m_sim.reset();
}

MessageBoxCatcher::MessageBoxCatcher() : m_timer(new QTimer) {
    // The timer has no parent and fires only while an event loop runs, such as inside waitUntil or
    // a dialog's own exec; each visible box is recorded and then closed with Ok.
    m_timer->setInterval(10);
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            m_texts << box->text();
            m_titles << box->windowTitle();
            box->done(QMessageBox::Ok);
        }
    });
    m_timer->start();
}

MessageBoxCatcher::~MessageBoxCatcher() {
    delete m_timer;
}

}  // namespace kovan::client::test
