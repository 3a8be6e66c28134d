#include "service/host/TServiceHost.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "common/log/KytException.h"
#include "common/text/Utils.h"
#include "service/db/EDatabaseError.h"
#include "service/host/TMainThread.h"
#include "service/host/Texts.h"

namespace kovan {
namespace {

bool isSwitch(const std::string& arg, const char* name) {
    return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && equalsIgnoreCase(arg.substr(1), name);
}

constexpr char kCtrlC = '\x03';

// Puts the terminal in single-key mode for the life of the host and restores it afterwards.
class RawTerminal {
public:
    RawTerminal() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios raw = m_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Ctrl+C comes as a key and ends the service like q: the terminal sends no SIGINT to whoever else
        // shares it (make, the demo's script), so they see the service end cleanly, not an interrupt.
        raw.c_cc[VINTR] = _POSIX_VDISABLE;
        m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        if (m_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    bool active() const { return m_active; }

private:
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

HostMode chooseHostMode(const std::vector<std::string>& args, bool startedBySystemd) {
    for (const auto& a : args)
        if (isSwitch(a, "S")) return HostMode::Foreground;
    for (const auto& a : args) {
        if (isSwitch(a, "INSTALL")) return HostMode::Install;
        if (isSwitch(a, "UNINSTALL")) return HostMode::Uninstall;
    }
    return startedBySystemd ? HostMode::Service : HostMode::Foreground;
}

TServiceHost::TServiceHost(ProgramPaths paths, TServiceParts parts, HostMode mode)
    : m_paths(std::move(paths)), m_parts(std::move(parts)), m_mode(mode) {
    m_endedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_mode == HostMode::Service) ::openlog("kovansvc", LOG_PID, LOG_DAEMON);
}

TServiceHost::~TServiceHost() {
    stopMainThread();
    if (m_endedFd >= 0) ::close(m_endedFd);
    if (m_mode == HostMode::Service) ::closelog();
}

void TServiceHost::blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A file-size limit (ulimit -f) then fails the write (EFBIG) as a full disk does, and the recording
    // handles it, instead of ending the service.
    ::signal(SIGXFSZ, SIG_IGN);
}

void TServiceHost::reportStartFailure(const std::string& text) {
    if (m_mode == HostMode::Service) {
        ::syslog(LOG_ERR, "%s", text.c_str());
    } else {
        std::cerr << text << std::endl;
    }
}

bool TServiceHost::startMainThread() {
    try {
        m_main = std::make_unique<TMainThread>(m_paths, m_parts, false, [this](TMainThread&) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_endedFd, &one, sizeof one);
        });
        m_main->logger().debug(hosttext::kFirewallNoop);
        return true;
    } catch (const EDatabaseError& e) {
        reportStartFailure(std::string(hosttext::kDatabaseCannotOpen) + " (" + e.what() + ")");
    } catch (const std::exception& e) {
        reportStartFailure(std::string(hosttext::kSystemStartFailed) + e.what());
    }
    m_main.reset();
    return false;
}

void TServiceHost::stopMainThread() {
    if (!m_main) return;
    if (m_mode == HostMode::Service && !m_main->ended()) m_main->ini().writeInteger(ini::kGeneral, ini::kCleanShutDown, 1);
    m_main.reset();  // stops the loop, waits for it, releases everything
}

void TServiceHost::onMainThreadEnded() {
    if (!m_main || !m_main->ended()) return;
    const bool restart = m_main->returnValue() == TMainThread::RESTART_RETURN_VALUE;
    m_main.reset();
    if (!restart) return;
    if (!startMainThread()) {
        // The fresh main thread failed to build: in the foreground there is nothing left to run; as a
        // service, ending lets systemd start the process again.
        m_quit = true;
        return;
    }
    if (m_mode == HostMode::Service) m_main->logger().information(hosttext::kServiceRestarted);
}

void TServiceHost::handleKey(char key) {
    switch (key) {
        case 'l':
        case 'L':
            std::cout << m_paths.dataFolder() << "/Kovan.LOG" << std::endl;
            break;
        case 'r':
        case 'R':
            if (m_main) m_main->requestRestart();
            break;
        case 'q':
        case 'Q':
        case kCtrlC:
            m_quit = true;
            break;
        default:
            break;
    }
}

int TServiceHost::run() {
    if (!startMainThread()) return 1;

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    const int sigFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    std::unique_ptr<RawTerminal> terminal;
    if (m_mode == HostMode::Foreground) {
        terminal = std::make_unique<RawTerminal>();
        std::cout << "Kovan servisi çalışıyor. Tuşlar: l = günlük dosyası, r = " << hosttext::kMenuRestart
                  << ", q = " << hosttext::kMenuExit << std::endl;
    }
    // In the foreground the client port's state is shown, and shown again when it changes (a port that
    // could not be bound is retried).
    std::string shownStatus;
    auto showStatus = [&] {
        if (m_mode != HostMode::Foreground || !m_main || !m_main->clientServer()) return;
        const std::string status = m_main->clientServer()->listenStatus();
        if (status.empty() || status == shownStatus) return;
        shownStatus = status;
        std::cout << status << std::endl;
    };

    while (!m_quit) {
        showStatus();
        pollfd fds[3] = {{sigFd, POLLIN, 0}, {m_endedFd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (terminal && terminal->active()) fds[2].fd = STDIN_FILENO;
        if (::poll(fds, 3, m_mode == HostMode::Foreground ? 1000 : -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(sigFd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGHUP) {
                    if (m_main) m_main->requestRestart();
                } else {
                    m_quit = true;
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(m_endedFd, &count, sizeof count);
            onMainThreadEnded();
        }
        if (fds[2].revents & POLLIN) {
            char key = 0;
            if (::read(STDIN_FILENO, &key, 1) == 1) handleKey(key);
        } else if (fds[2].revents & (POLLHUP | POLLERR)) {
            terminal.reset();
        }
    }
    stopMainThread();
    if (sigFd >= 0) ::close(sigFd);
    return 0;
}

}  // namespace kovan
