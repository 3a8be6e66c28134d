// kovan: the desktop client. `kovan [HOST[:PORT]]` fills the address field and connects at once.
//
// The arguments are read before the window system is touched: --help and --version print and end with
// status 0 anywhere (over SSH, in a terminal without X). Without a reachable display the program says so
// in one line and ends with status 1 instead of Qt's abort.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/ui/main/TFormMain.h"

#ifndef KOVAN_VERSION
#define KOVAN_VERSION "0.0.0"
#endif

namespace {

void describe(QCoreApplication& app) {
    QCoreApplication::setApplicationName(QStringLiteral("kovan"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kovan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOVAN_VERSION));
    (void)app;
}

void addOptions(QCommandLineParser& parser) {
    const QString manual = kovan::client::TFormMain::manualPath();
    parser.setApplicationDescription(
        QStringLiteral("Kovan masaüstü istemcisi: kayıt servisine bağlanır, hatları canlı izler.\n") +
        (manual.isEmpty() ? QStringLiteral("Kullanım kılavuzu bulunamadı.")
                          : QStringLiteral("Kullanım kılavuzu: ") + manual));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("HOST[:PORT]"),
                                 QStringLiteral("Servisin adresi (varsayılan Localhost, port 18000)."));
}

// True when the command line asks only for the help or the version text.
bool wantsTextOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) return false;
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-?") == 0 ||
            std::strcmp(a, "--help-all") == 0 || std::strcmp(a, "-v") == 0 || std::strcmp(a, "--version") == 0)
            return true;
    }
    return false;
}

// While the application object is being made: the platform plugin's complaints are held back, and its
// fatal end (no display) becomes one clear line and status 1 instead of an abort with a core dump.
bool g_starting = true;
QtMessageHandler g_previous = nullptr;

void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!g_starting) {
        if (g_previous) g_previous(type, context, message);
        return;
    }
    if (type != QtFatalMsg) return;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string where;
    if (display && *display) where = std::string(" (DISPLAY=") + display + ")";
    else if (wayland && *wayland) where = std::string(" (WAYLAND_DISPLAY=") + wayland + ")";
    else where = " (DISPLAY ayarlı değil)";
    std::fprintf(stderr, "kovan: ekrana bağlanılamadı%s; pencere açılamıyor.\n", where.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (wantsTextOnly(argc, argv)) {
        // No window system: a plain core application is enough to print and leave.
        QCoreApplication core(argc, argv);
        describe(core);
        QCommandLineParser parser;
        addOptions(parser);
        parser.process(core);  // prints and exits 0 for --help and --version
        return 0;
    }

    g_previous = qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    g_starting = false;
    qInstallMessageHandler(g_previous);
    std::setlocale(LC_NUMERIC, "C");
    describe(app);

    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    kovan::client::TFormMain window(args.isEmpty() ? QString() : args.first());
    window.show();
    return app.exec();
}
