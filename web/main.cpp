// kovan-web: Kovan in the browser.

#include <signal.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "web/Certificate.h"
#include "web/Texts.h"
#include "web/WebServer.h"
#include "web/WebSettings.h"

using namespace kovan::web;

int main(int argc, char** argv) {
    // Ignoring SIGPIPE makes a write to a closed browser connection fail instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    WebSettings settings;
    std::string error;
    // Settings errors exit with 2, while start-up and listening failures exit with 1.
    if (!WebSettings::load(std::vector<std::string>(argv + 1, argv + argc), settings, error)) {
        std::cerr << "kovan-web: " << error << " " << texts::kSeeHelp << std::endl;
        return 2;
    }
    if (settings.help) {
        std::cout << texts::kUsage;
        return 0;
    }
    if (settings.version) {
        std::cout << "kovan-web " << KOVAN_VERSION << "\n";
        return 0;
    }
    if (!settings.plainHttp) {
        bool made = false;
        if (!Certificate::ensure(settings.certificate, settings.key, made, error)) {
            std::cerr << "kovan-web: " << texts::kCannotMakeCertificate << error << std::endl;
            return 1;
        }
        if (made) {
            std::cerr << "kovan-web: " << texts::kMadeCertificate << settings.certificate.string() << " (key "
                      << settings.key.string() << ")\n"
                      << "kovan-web: " << texts::kOwnCertificate << settings.configFile.string() << std::endl;
        }
    }

    // SIGINT/SIGTERM end the server: a thread waits for them; the others never see them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the server and the waiter start, so threads created afterwards inherit the
    // mask and only sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    WebServer server(settings);
    std::jthread waiter([&] {
        int sig = 0;
        sigwait(&stop, &sig);
        server.stop();
    });
    const bool ok = server.run();
    if (!ok) {
        // The waiter is still blocked in sigwait. This signal wakes it so the jthread's join in
        // its destructor can return.
        pthread_kill(waiter.native_handle(), SIGTERM);
        return 1;
    }
    return 0;
}
