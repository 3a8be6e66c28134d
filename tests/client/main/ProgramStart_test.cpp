// The real `kovan` binary started where no display is reachable (over SSH, a terminal without X): the
// help and version texts print and end with status 0; anything that needs the window says so in one line
// and ends with a non-zero status, never with an abort.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// Runs the client with the window system's variables removed (display: the DISPLAY to set, if any).
Run runClient(const QStringList& arguments, const QString& display = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KOVAN_CLIENT_BINARY), arguments);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.crashed = true;
        return r;
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT
private slots:
    void textOnlyOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QStringLiteral("HOST[:PORT]");
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QStringLiteral("HOST[:PORT]");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QStringLiteral("kovan " KOVAN_VERSION);
        QTest::newRow("address then --version")
            << QStringList{QStringLiteral("127.0.0.1:1"), QStringLiteral("--version")}
            << QStringLiteral("kovan " KOVAN_VERSION);
    }
    void textOnlyOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const Run r = runClient(arguments);
        QVERIFY2(!r.crashed, qPrintable(r.err));
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    }

    void noDisplayIsOneClearLine_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("no DISPLAY") << QString();
        // A display number nothing listens on (an X server would use /tmp/.X11-unix/X1999).
        QTest::newRow("unreachable DISPLAY") << QStringLiteral(":1999");
    }
    void noDisplayIsOneClearLine() {
        QFETCH(QString, display);
        const Run r = runClient({QStringLiteral("127.0.0.1:1")}, display);
        QVERIFY2(!r.crashed, qPrintable(r.err));
        QVERIFY(r.exitCode != 0);
        const QStringList lines = r.err.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("kovan: ")), qPrintable(r.err));
        QVERIFY2(lines.first().contains(QStringLiteral("ekran")), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "ProgramStart_test.moc"
