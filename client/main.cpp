// kovan: the desktop client. `kovan [HOST[:PORT]]` fills the address field and connects at once.

#include <QApplication>
#include <QCommandLineParser>

#include <clocale>

#include "client/ui/main/TFormMain.h"

#ifndef KOVAN_VERSION
#define KOVAN_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("kovan"));
    QApplication::setOrganizationName(QStringLiteral("Kovan"));
    QApplication::setApplicationVersion(QStringLiteral(KOVAN_VERSION));

    QCommandLineParser parser;
    const QString manual = kovan::client::TFormMain::manualPath();
    parser.setApplicationDescription(
        QStringLiteral("Kovan masaüstü istemcisi: kayıt servisine bağlanır, hatları canlı izler.\n") +
        (manual.isEmpty() ? QStringLiteral("Kullanım kılavuzu bulunamadı.")
                          : QStringLiteral("Kullanım kılavuzu: ") + manual));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("HOST[:PORT]"),
                                 QStringLiteral("Servisin adresi (varsayılan Localhost, port 18000)."));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    kovan::client::TFormMain window(args.isEmpty() ? QString() : args.first());
    window.show();
    return app.exec();
}
