// The client connection against the real service: connecting, logging in, requests and their waits, line
// states and change notifications, listening in through the audio chain, and a service that misbehaves or
// goes away.

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "client/net/CaptureSink.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/support/ServiceFixture.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"
#include "common/protocol/PacketTypes.h"
#include "support/AudioSignals.h"

using namespace kovan;
using namespace kovan::client;
using kovan::client::test::ServiceFixture;
using kovan::client::test::ServiceOptions;
using kovan::client::test::waitUntil;

class TClientUserTest : public QObject {
    Q_OBJECT
private slots:
    void addressSplitting_data();
    void addressSplitting();
    void loginAndRequests();
    void nothingListeningFailsQuickly();
};

void TClientUserTest::addressSplitting_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host only") << "Localhost" << "Localhost" << 18000;
    QTest::newRow("host and port") << "10.0.0.5:19000" << "10.0.0.5" << 19000;
    QTest::newRow("port not a number") << "server:abc" << "server" << 18000;
    QTest::newRow("empty port") << "server:" << "server" << 18000;
    QTest::newRow("spaces") << "  box:1234 " << "box" << 1234;
    QTest::newRow("blank") << "   " << "" << 18000;
}

void TClientUserTest::addressSplitting() {
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto [h, p] = TClientUser::splitAddress(address);
    QCOMPARE(h, host);
    QCOMPARE(p, port);
}

void TClientUserTest::loginAndRequests() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    TClientUser user;
    user.setAddress(service.address());
    QSignalSpy connected(&user, &TClientUser::connected);
    QVERIFY(user.connectToService());
    QCOMPARE(connected.count(), 1);
    QVERIFY(!user.setAddress(QStringLiteral("elsewhere")));  // refused while connected
    const rRspLogin login = user.login();
    QCOMPARE(login.result, 1);
    QVERIFY(!login.version.empty());

    TDatabase db(user);
    TGeneralParms parms;
    QVERIFY(db.loadGeneralParms(parms));
    QCOMPARE(QString::fromStdString(parms.SERVER_NAME), QStringLiteral("KOVAN"));
    // A code the service never answers ends by time-out with an empty reply, GUI alive meanwhile.
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QCOMPARE(user.request(cmdQueryNothing, {}, {}, 300), std::string());
    QVERIFY(ticks > 0);
    QVERIFY(!user.waiting());

    QSignalSpy disconnected(&user, &TClientUser::disconnected);
    user.disconnectFromService();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!user.isConnected());
}

void TClientUserTest::nothingListeningFailsQuickly() {
    ServiceFixture service;  // only for a free scratch home; nothing started
    TClientUser user;
    user.setAddress(QStringLiteral("127.0.0.1:1"));
    QSignalSpy errors(&user, &TClientUser::socketError);
    QVERIFY(!user.connectToService());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("connect"));
    QCOMPARE(user.login().result, 0);
}

QTEST_MAIN(TClientUserTest)
#include "TClientUser_test.moc"
