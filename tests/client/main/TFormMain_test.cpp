// The main window against the real service: every login outcome and its message, the connected and
// disconnected states, the pages created on their first visit, the help page's device rows following the
// simulator's unplug and replug, change notifications from another client, and the service going away.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "client/net/TClientUser.h"
#include "client/support/ClientSession.h"
#include "client/support/ServiceFixture.h"
#include "client/ui/live/TFormClientUser.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TFramePB.h"
#include "client/ui/search/TFrameSearch.h"
#include "client/ui/settings/TFrameSettings.h"
#include "common/model/TItemLists.h"
#include "common/protocol/PacketTypes.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// Returns the label's text, or a "<missing name>" marker when no QLabel has that object name, so a
// comparison against an expected message fails with a readable value instead of dereferencing
// null.
QString label(TFormMain& main, const char* name) {
    auto* l = main.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// True only when, of all kPageCount tabs, TabConnect is the single visible one; any other visible
// tab, or a hidden connect tab, gives false.
bool onlyConnectTab(TFormMain& main) {
    for (int i = 0; i < TFormMain::kPageCount; ++i)
        if (main.pageControl()->isTabVisible(i) != (i == TFormMain::TabConnect)) return false;
    return true;
}

// True only when every one of the kPageCount tabs is visible, which is the connected layout.
bool allTabs(TFormMain& main) {
    for (int i = 0; i < TFormMain::kPageCount; ++i)
        if (!main.pageControl()->isTabVisible(i)) return false;
    return true;
}

}  // namespace

class TFormMainTest : public QObject {
    Q_OBJECT
private slots:
    void loginOutcomes_data();
    void loginOutcomes();
    void pagesAreCreatedOnVisitAndFreedOnDisconnect();
    void deviceRowsFollowUnplugAndReplug();
    void serviceStopReturnsToConnectPageAndReconnects();
    void restartCommandDropsTheConnection();
    void skinIsKeptInSettings();
    void userGuideIsFound();
    void blankAddressDoesNothing();
    void unreachableAddressKeepsWindowAlive();
    void banner_data();
    void banner();
};

// Each row names a service setup, the password typed, and the expected connected state, lblErrMsg
// text, ImgClue tooltip and window caption.
void TFormMainTest::loginOutcomes_data() {
    QTest::addColumn<QString>("setup");      // what the service is made to be
    QTest::addColumn<QString>("password");   // typed into the window
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");    // lblErrMsg
    QTest::addColumn<QString>("clue");       // ImgClue's hint, empty = hidden
    QTest::addColumn<QString>("caption");
    QTest::newRow("success, empty password") << "plain" << "" << true << "" << "" << "Kovan";
    // The caption is the product name followed by the server name after a run of spaces, while the
    // next row's "kovan" server name leaves the caption as plain "Kovan".
    QTest::newRow("success, other server name") << "named" << "" << true << "" << "" << "Kovan     Merkez Ofis";
    QTest::newRow("success, product name in other case") << "kovan-lower" << "" << true << "" << "" << "Kovan";
    QTest::newRow("wrong password with clue") << "password" << "yanlis" << false << "Geçersiz Şifre."
                                              << "kedinin adı" << "Kovan";
    QTest::newRow("right password") << "password" << "gizli" << true << "" << "" << "Kovan";
    QTest::newRow("wrong password, no clue") << "password-noclue" << "x" << false << "Geçersiz Şifre." << ""
                                             << "Kovan";
    QTest::newRow("remote, network access off") << "remote" << "" << false << "Ağ desteği yok." << "" << "Kovan";
    // The expected failure message ends with a space, so the comparison must keep it.
    QTest::newRow("nothing listening") << "none" << "" << false << "Bağlantı başarısız. " << "" << "Kovan";
}

void TFormMainTest::loginOutcomes() {
    QFETCH(QString, setup);
    QFETCH(QString, password);
    QFETCH(bool, connected);
    QFETCH(QString, message);
    QFETCH(QString, clue);
    QFETCH(QString, caption);

    ServiceFixture service;
    // Port 1 on loopback is where the "none" row connects; the service is not started for that
    // row, so nothing should answer there.
    QString address = QStringLiteral("127.0.0.1:1");
    if (setup != QStringLiteral("none")) {
        ServiceOptions options;
        options.withDevice = false;
        QVERIFY2(service.start(options), service.diagnostics().c_str());
        address = service.address();
    }
    // Server name and admin password are changed on the running service before the window is
    // built, so the login sees them.
    if (setup == QStringLiteral("named")) QVERIFY(setServerName(address, "Merkez Ofis"));
    if (setup == QStringLiteral("kovan-lower")) QVERIFY(setServerName(address, "kovan"));
    if (setup == QStringLiteral("password")) QVERIFY(setAdminPassword(address, "gizli", "kedinin adı"));
    if (setup == QStringLiteral("password-noclue")) QVERIFY(setAdminPassword(address, "gizli", ""));

    // With false the window does not connect on its own; the attempt starts only at
    // btnConnectClick.
    TFormMain main(address, false);
    main.show();
    // Before any attempt, only the connect tab is visible.
    QVERIFY(onlyConnectTab(main));
    if (setup == QStringLiteral("remote")) main.clientUser()->setSourceAddress(QStringLiteral("127.0.0.2"));
    main.findChild<QLineEdit*>(QStringLiteral("edtPassword"))->setText(password);
    main.btnConnectClick();
    // The login may finish after the click returns, so the checks wait until an outcome other than
    // None is recorded.
    QVERIFY(waitUntil([&] { return main.lastOutcome() != TFormMain::LoginOutcome::None; }));

    QCOMPARE(main.isConnectedState(), connected);
    QCOMPARE(label(main, "lblErrMsg"), message);
    auto* imgClue = main.findChild<QLabel*>(QStringLiteral("ImgClue"));
    // ImgClue is shown only when the service holds a clue for the password, and its tooltip
    // carries that clue text.
    QCOMPARE(imgClue->isVisible(), !clue.isEmpty());
    if (!clue.isEmpty()) QCOMPARE(imgClue->toolTip(), clue);
    QCOMPARE(main.windowTitle(), caption);
    auto* button = main.findChild<QPushButton*>(QStringLiteral("btnConnect"));
    if (connected) {
        QVERIFY(allTabs(main));
        // A successful login opens every tab and selects the watch tab.
        QCOMPARE(main.pageControl()->currentIndex(), int(TFormMain::TabWatch));
        QCOMPARE(button->text(), QStringLiteral("Bağlantıyı Kes"));
        QVERIFY(!main.findChild<QLineEdit*>(QStringLiteral("edtAddress"))->isEnabled());
        QVERIFY(!label(main, "lblSrvVersiyon").isEmpty());
        // The client's version label has three dots, that is, four dot-separated parts.
        QCOMPARE(label(main, "lblVersiyon").count(QLatin1Char('.')), 3);
        // The same button disconnects.
        main.btnConnectClick();
        // Disconnecting is checked straight after the click, with no wait, so it takes effect
        // synchronously.
        QVERIFY(!main.isConnectedState());
        QVERIFY(onlyConnectTab(main));
        QCOMPARE(main.windowTitle(), QStringLiteral("Kovan"));
    } else {
        QVERIFY(onlyConnectTab(main));
        QCOMPARE(button->text(), QStringLiteral("Bağlan"));
        QVERIFY(main.findChild<QLineEdit*>(QStringLiteral("edtPassword"))->isEnabled());
        QVERIFY(!main.clientUser()->isConnected());
    }
}

void TFormMainTest::pagesAreCreatedOnVisitAndFreedOnDisconnect() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    // With true the window connects by itself; the test only waits for the connected state.
    TFormMain main(service.address(), true);
    main.show();
    QVERIFY(waitUntil([&] { return main.isConnectedState(); }));
    const struct {
        int page;
        const char* name;
    } pages[] = {{TFormMain::TabSearch, "SearchFrame"}, {TFormMain::TabPB, "PBFrame"},
                 {TFormMain::TabSettings, "SettingsFrame"}};
    // QPointer becomes null when its frame is deleted, which lets the final wait detect that each
    // frame was freed.
    QVector<QPointer<QWidget>> frames;
    for (const auto& p : pages) {
        // No frame exists before its tab is first visited.
        QVERIFY(!main.findChild<QWidget*>(QString::fromLatin1(p.name)));
        main.pageControl()->setCurrentIndex(p.page);
        auto* frame = main.page(p.page)->findChild<QWidget*>(QString::fromLatin1(p.name));
        QVERIFY2(frame, p.name);
        frames << frame;
        // A second visit keeps the same frame.
        main.pageControl()->setCurrentIndex(TFormMain::TabWatch);
        main.pageControl()->setCurrentIndex(p.page);
        // Leaving the tab and coming back must return the very same frame object, not a new one.
        QCOMPARE(main.page(p.page)->findChild<QWidget*>(QString::fromLatin1(p.name)), frame);
    }
    // The log of the connection reached the help page.
    QVERIFY(waitUntil([&] {
        return main.findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"))->toPlainText().contains(
            QStringLiteral("Giriş tamamlandı."));
    }));
    // The connect button acts as disconnect here and sends the window back to the connect tab.
    main.btnConnectClick();
    QCOMPARE(main.pageControl()->currentIndex(), int(TFormMain::TabConnect));
    // Frames may be deleted later than the click, so the wait polls until every QPointer has gone
    // null.
    QVERIFY(waitUntil([&] {
        for (const auto& f : frames)
            if (f) return false;
        return true;
    }));
}

void TFormMainTest::deviceRowsFollowUnplugAndReplug() {
    ServiceFixture service;
    ServiceOptions options;
    // The simulator script makes the device unplug and then replug while the test runs.
    options.script = "20 unplug\n40 replug\n";
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    // The device must already be open before the window connects, so the first device info is
    // there to read.
    QVERIFY(service.waitDeviceOpen());
    TFormMain main(service.address(), true);
    main.show();
    QVERIFY(waitUntil([&] { return main.isConnectedState(); }));
    TFormClientUser& view = *main.liveView();
    // Gives -1 while the window has no global objects, a value that never equals the 0 or 2 the
    // checks wait for.
    auto lines = [&] { return main.objects() ? main.objects()->liveChannels().count() : -1; };

    // Every push of the live list is seen as it is applied, so a short unplug cannot slip between polls.
    bool sawEmpty = false;
    // Each kind-0 notification is logged as "operation:line count" and shown if the unplug is
    // never seen.
    QStringList pushes;
    QObject::connect(main.clientUser(), &TClientUser::changeNotification, &main,
                     [&](int kind, const QString&, int operation) {
                         if (kind != 0) return;
                         pushes << QStringLiteral("%1:%2").arg(operation).arg(lines());
                         if (lines() == 0) sawEmpty = true;
                     });
    // Two live channels and the simulator's serial mean the first device info has arrived.
    QVERIFY(waitUntil([&] { return lines() == 2 && label(main, "lblSerial") == QStringLiteral("123456"); }));
    QCOMPARE(label(main, "lblFirmware"), QStringLiteral("1"));
    QCOMPARE(main.deviceCount(), 1);
    QVERIFY(main.firstLineAvailable());
    QVERIFY(view.answeringMachineButton()->isEnabled());

    // The levels of every service tick reach the window, and the settings page once it exists.
    QVERIFY(waitUntil([&] { return !main.lastLevels().isEmpty(); }));
    // The settings frame is created on this first visit, and it must then start receiving levels
    // too.
    main.pageControl()->setCurrentIndex(TFormMain::TabSettings);
    auto* settings = main.findChild<TFrameSettings*>(QStringLiteral("SettingsFrame"));
    QVERIFY(settings);
    QVERIFY(waitUntil([&] { return !settings->levels().isEmpty(); }));
    main.pageControl()->setCurrentIndex(TFormMain::TabWatch);

    // Unplugged: the service replaces the live list with an empty one; the rows and buttons follow, and
    // the service's log line reaches the log page.
    QVERIFY2(waitUntil([&] { return sawEmpty; }, 90s),
             qPrintable(pushes.join(QLatin1Char(' ')) + QString::fromStdString(service.serviceLog())));
    QVERIFY(waitUntil([&] {
        return main.findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"))->toPlainText().contains(
            QStringLiteral("Aygıt kapandı."));
    }));
    QVERIFY(waitUntil([&] { return label(main, "lblSerial").isEmpty(); }));
    QVERIFY(!view.answeringMachineButton()->isEnabled());
    // After the unplug, manual record for line index 1 is disabled as well as the answering
    // machine button.
    QVERIFY(!view.manualRecordButton(1)->isEnabled());
    QVERIFY(!main.firstLineAvailable());
    QCOMPARE(main.deviceCount(), 0);

    // Replugged: back.
    QVERIFY2(waitUntil([&] { return lines() == 2; }, 90s), service.serviceLog().c_str());
    QVERIFY(waitUntil([&] { return label(main, "lblSerial") == QStringLiteral("123456"); }));
    QVERIFY(view.manualRecordButton(0)->isEnabled());
    QVERIFY(main.isConnectedState());
}

void TFormMainTest::serviceStopReturnsToConnectPageAndReconnects() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    TFormMain main(service.address(), true);
    main.show();
    QVERIFY(waitUntil([&] { return main.isConnectedState(); }));
    main.pageControl()->setCurrentIndex(TFormMain::TabSettings);
    // Held as a QPointer so the test can see the frame deleted after the service stops.
    QPointer<QWidget> settings = main.findChild<QWidget*>(QStringLiteral("SettingsFrame"));
    QVERIFY(settings);

    QVERIFY(service.stopService());
    QVERIFY(waitUntil([&] { return !main.isConnectedState(); }));
    QCOMPARE(main.pageControl()->currentIndex(), int(TFormMain::TabConnect));
    QVERIFY(onlyConnectTab(main));
    // Losing the service also frees the pages made on visit, possibly after the state change,
    // hence the wait.
    QVERIFY(waitUntil([&] { return settings.isNull(); }));
    // The line goes through the logger's thread first.
    QVERIFY2(waitUntil([&] {
        return main.findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"))->toPlainText().contains(
            QStringLiteral("Bağlantı kesildi."));
    }), qPrintable(main.findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"))->toPlainText()));

    // Nothing listens now: the attempt fails with its message and the window stays usable.
    main.btnConnectClick();
    // Compared right after the click with no wait: a failed attempt sets its message before
    // btnConnectClick returns.
    QCOMPARE(label(main, "lblErrMsg"), QStringLiteral("Bağlantı başarısız. "));
    // Back again: connecting works, the settings page is made anew on its next visit.
    QVERIFY(service.startService());
    main.btnConnectClick();
    QVERIFY(waitUntil([&] { return main.isConnectedState(); }));
    main.pageControl()->setCurrentIndex(TFormMain::TabSettings);
    // The earlier settings frame was destroyed, so this visit must create a new one.
    QVERIFY(main.findChild<QWidget*>(QStringLiteral("SettingsFrame")));
}

void TFormMainTest::restartCommandDropsTheConnection() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    TFormMain main(service.address(), true);
    main.show();
    QVERIFY(waitUntil([&] { return main.isConnectedState(); }));
    // Asking the service to restart ends the current connection from the service side.
    main.clientUser()->send(cmdRestart);
    QVERIFY(waitUntil([&] { return !main.isConnectedState(); }));
    QCOMPARE(main.pageControl()->currentIndex(), int(TFormMain::TabConnect));
    // The restarted service takes the user back when asked.
    QVERIFY(waitUntil([&] {
        if (!main.isConnectedState()) main.btnConnectClick();
        return main.isConnectedState();
    }, 60s));
}

void TFormMainTest::skinIsKeptInSettings() {
    // Clearing the stored skin first makes the default skin apply to the first window.
    QSettings(QStringLiteral("Kovan")).remove(QStringLiteral("Defaults/SelectedSkin"));
    {
        TFormMain main(QString(), false);
        QCOMPARE(main.currentSkin(), QStringLiteral("WLM (internal)"));
        main.selectSkin(QStringLiteral("Vista (internal)"));
        main.show();
        main.close();
    }
    QCOMPARE(QSettings(QStringLiteral("Kovan")).value(QStringLiteral("Defaults/SelectedSkin")).toString(),
             QStringLiteral("Vista (internal)"));
    TFormMain again(QString(), false);
    QCOMPARE(again.currentSkin(), QStringLiteral("Vista (internal)"));
    // Exactly three skins are offered.
    QCOMPARE(TFormMain::skinNames().size(), 3);
}

void TFormMainTest::userGuideIsFound() {
    // The guide exists, is Turkish HTML, and the pictures it shows are there.
    const QString path = TFormMain::manualPath();
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(html.contains(QStringLiteral("lang=\"tr\"")));
    // Captures the value of each double-quoted src attribute of an img tag.
    static const QRegularExpression images(QStringLiteral("<img src=\"([^\"]+)\""));
    int count = 0;
    for (auto it = images.globalMatch(html); it.hasNext(); ++count) {
        const QString src = it.next().captured(1);
        // Each picture path is resolved relative to the guide's own folder.
        QVERIFY2(QFileInfo::exists(QFileInfo(path).dir().filePath(src)), qPrintable(src));
    }
    // At least one picture must be referenced, so a guide without images fails.
    QVERIFY(count > 0);
}

void TFormMainTest::blankAddressDoesNothing() {
    TFormMain main(QString(), false);
    main.show();
    // With an empty address the address field defaults to "Localhost".
    QCOMPARE(main.findChild<QLineEdit*>(QStringLiteral("edtAddress"))->text(), QStringLiteral("Localhost"));
    main.findChild<QLineEdit*>(QStringLiteral("edtAddress"))->setText(QStringLiteral("   "));
    // An address made only of spaces makes the click a no-op: no outcome is recorded and no
    // message is shown.
    main.btnConnectClick();
    QCOMPARE(main.lastOutcome(), TFormMain::LoginOutcome::None);
    QCOMPARE(label(main, "lblErrMsg"), QString());
    QVERIFY(!main.isConnectedState());
}

void TFormMainTest::unreachableAddressKeepsWindowAlive() {
    // A documentation address that no machine answers (or a network that says so at once).
    TFormMain main(QStringLiteral("192.0.2.1:18000"), false);
    main.show();
    // The ticker counts event-loop turns, proving the window kept processing events during the
    // connect attempt.
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    main.btnConnectClick();
    // The outcome is already known when the click returns, yet the ticker has advanced in the
    // meantime.
    QCOMPARE(main.lastOutcome(), TFormMain::LoginOutcome::ConnectionFailed);
    QCOMPARE(label(main, "lblErrMsg"), QStringLiteral("Bağlantı başarısız. "));
    QVERIFY(ticks > 0);
}

void TFormMainTest::banner_data() {
    QTest::addColumn<QString>("picture");   // "good", "broken" or "none"
    QTest::addColumn<bool>("allowed");      // the service's AllowBanner
    QTest::addColumn<bool>("shown");
    QTest::newRow("allowed and good") << "good" << true << true;
    QTest::newRow("allowed, broken picture") << "broken" << true << false;
    QTest::newRow("allowed, no picture") << "none" << true << false;
    QTest::newRow("not allowed") << "good" << false << false;
}

void TFormMainTest::banner() {
    QFETCH(QString, picture);
    QFETCH(bool, allowed);
    QFETCH(bool, shown);
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    // An empty extra ini leaves the banner allowed; only the "not allowed" row turns it off.
    options.extraIni = allowed ? "" : "AllowBanner=false\n";
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    // For the "none" row nothing is written here, so the setting names a file that does not exist.
    const QString file = QString::fromStdString(service.home() + "/banner.png");
    if (picture == QStringLiteral("good")) {
        QPixmap p(120, 40);
        p.fill(Qt::darkCyan);
        QVERIFY(p.save(file));
    } else if (picture == QStringLiteral("broken")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    // The client is pointed at the banner file through its own settings before the window is
    // built.
    QSettings(QStringLiteral("Kovan")).setValue(QStringLiteral("Defaults/BannerFile"), file);
    TFormMain main(service.address(), true);
    // The spy is attached before show so no deviceInfoUpdated emission is missed.
    QSignalSpy updated(&main, &TFormMain::deviceInfoUpdated);
    main.show();
    // The banner is read only after connecting and at least one device info update.
    QVERIFY(waitUntil([&] { return main.isConnectedState() && updated.count() > 0; }));
    auto* banner = main.findChild<QLabel*>(QStringLiteral("ImageBanner"));
    // A picture is on the label only when the banner is allowed and the file loads as an image.
    QCOMPARE(!banner->pixmap().isNull(), shown);
    QSettings(QStringLiteral("Kovan")).remove(QStringLiteral("Defaults/BannerFile"));
}

QTEST_MAIN(TFormMainTest)
#include "TFormMain_test.moc"
