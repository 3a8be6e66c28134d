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
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/net/CaptureSink.h"
#include "client/net/ClientErrors.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "common/audio/Gsm610Encoder.h"
#include "client/support/RawPeer.h"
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
    void peerThatNeverAnswers();
    void peerClosingMidReply();
    void replyUnderAnotherCode();
    void longStringThatNeverCompletes();
    void playRepliesAndRestarts();
    void saveGeneralParmsRefusals();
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

namespace {

// Counts timer ticks: proof that the GUI thread kept running during a wait.
struct Ticker {
    Ticker() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(10);
    }
    QTimer timer;
    int ticks = 0;
};

bool connectTo(TClientUser& user, kovan::client::test::RawPeer& peer) {
    user.setAddress(peer.address());
    return user.connectToService() && waitUntil([&] { return peer.accepted(); });
}

}  // namespace

void TClientUserTest::peerThatNeverAnswers() {
    kovan::client::test::RawPeer peer;
    TClientUser user;
    QVERIFY(connectTo(user, peer));
    Ticker ticker;
    QCOMPARE(user.login().result, 0);  // no reply within the login wait
    QVERIFY(ticker.ticks > 0);
    QCOMPARE(user.request(cmdGetPhoneBook, {}, {}, 200), std::string());
    QVERIFY(user.isConnected());  // silence is not a disconnection
    QVERIFY(waitUntil([&] { return peer.receivedBytes() > 0; }));
}

void TClientUserTest::peerClosingMidReply() {
    kovan::client::test::RawPeer peer;
    TClientUser user;
    QVERIFY(connectTo(user, peer));
    bool waitingWhenDropped = false;
    QObject::connect(&user, &TClientUser::disconnected, [&] { waitingWhenDropped = user.waiting(); });
    const auto reply = kovan::client::test::RawPeer::encode(Packet(rRspCommonMsg{cmdGetPhoneBook, "Ali;0532", {}}));
    QTimer::singleShot(50, [&] {
        peer.sendBytes(std::vector<std::uint8_t>(reply.begin(), reply.begin() + reply.size() / 2));
        peer.closePeer();
    });
    // The wait ends with the connection, long before its 30 s.
    QCOMPARE(user.request(cmdGetPhoneBook), std::string());
    QVERIFY(waitingWhenDropped);
    QVERIFY(!user.isConnected());
}

void TClientUserTest::replyUnderAnotherCode() {
    kovan::client::test::RawPeer peer;
    TClientUser user;
    QVERIFY(connectTo(user, peer));
    QSignalSpy commands(&user, &TClientUser::command);
    QTimer::singleShot(30, [&] {
        peer.sendPacket(Packet(rRspCommonMsg{cmdFindNumbers, "başka", {}}));
        peer.sendPacket(Packet(rRspCommonMsg{cmdGetPhoneBook, "Ali;0532", {}}));
    });
    // The other code is handed on as an unsolicited command; the wait goes on to its own reply.
    QCOMPARE(user.request(cmdGetPhoneBook, {}, {}, 20000), std::string("Ali;0532"));
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).toInt(), int(cmdFindNumbers));
    QCOMPARE(commands.at(0).at(1).toString(), QStringLiteral("başka"));
}

void TClientUserTest::longStringThatNeverCompletes() {
    kovan::client::test::RawPeer peer;
    TClientUser user;
    QVERIFY(connectTo(user, peer));
    QSignalSpy disconnected(&user, &TClientUser::disconnected);
    QTimer::singleShot(30, [&] {
        peer.sendPacket(Packet(rRspCommonMsg{cmdGetPhoneBook, std::string(5000, 'a'), {}}), false);
    });
    Ticker ticker;
    QCOMPARE(user.request(cmdGetPhoneBook, {}, {}, 500), std::string());
    QVERIFY(ticker.ticks > 0);
    // The state stays true: connected until the peer goes, then disconnected.
    QVERIFY(user.isConnected());
    peer.closePeer();
    QVERIFY(waitUntil([&] { return disconnected.count() == 1; }));
    QVERIFY(!user.isConnected());
}

void TClientUserTest::playRepliesAndRestarts() {
    kovan::client::test::RawPeer peer;
    TClientUser user;
    CaptureSink* sink = nullptr;
    user.setAudioSinkFactory([&sink] {
        auto made = std::make_unique<CaptureSink>();
        sink = made.get();
        return made;
    });
    QVERIFY(connectTo(user, peer));

    // Refused: nothing plays and no audio chain is set up.
    QTimer::singleShot(30, [&] { peer.sendPacket(Packet(rRspPlay{})); });
    QCOMPARE(user.play(7, rCmdPlay::kLiveLine).result, 0);
    QCOMPARE(user.playingId(), -1);
    QCOMPARE(user.audioReopenCount(), 0);

    // Accepted: the chain opens; audio is decoded and counted; 97 for this line reopens, for another not.
    int ended = 0;
    rRspPlay ok;
    ok.result = 1;
    ok.live = 1;
    ok.id = 7;
    QTimer::singleShot(30, [&] { peer.sendPacket(Packet(ok)); });
    QCOMPARE(user.play(7, rCmdPlay::kLiveLine, [&] { ++ended; }).result, 1);
    QCOMPARE(user.playingId(), 7);
    QVERIFY(user.noPosition());
    QCOMPARE(user.audioReopenCount(), 1);
    QVERIFY(sink && sink->isOpen());
    const auto tone = kovan::test::sineWave(600, 22050, 22050 / 2, 8000);
    std::string gsm;
    {
        audio::Gsm610Encoder encoder([&](std::span<const std::uint8_t> b) { gsm.append(b.begin(), b.end()); });
        encoder.write(tone);
        encoder.flush();
    }
    peer.sendPacket(Packet(rRspAudio{0, gsm}));
    QVERIFY(waitUntil([&] { return user.audioBytesReceived() == gsm.size(); }));
    QVERIFY(waitUntil([&] { return sink->sampleCount() >= 22050 / 2; }));
    peer.sendPacket(Packet(rRspCommonMsg{cmdPlayRestart, "8", {}}));
    peer.sendPacket(Packet(rRspCommonMsg{cmdPlayRestart, "7", {}}));
    QVERIFY(waitUntil([&] { return user.audioReopenCount() == 2; }));
    // The end of the stream calls the end callback once and leaves nothing playing.
    peer.sendPacket(Packet(rRspPlayEnd{}));
    QVERIFY(waitUntil([&] { return ended == 1; }));
    QCOMPARE(user.playingId(), -1);
    QCOMPARE(user.audioReopenCount(), 2);

    // No reply at all: with the force-audio flag the chain opens anyway.
    user.setForceAudio(true);
    QCOMPARE(user.play(9, rCmdPlay::kLiveLine).result, 0);
    QCOMPARE(user.playingId(), 9);
    QCOMPARE(user.audioReopenCount(), 3);
}

void TClientUserTest::saveGeneralParmsRefusals() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    TClientUser user;
    user.setAddress(service.address());
    QVERIFY(user.connectToService());
    QCOMPARE(user.login().result, 1);
    TDatabase db(user);
    TGeneralParms parms;
    QVERIFY(db.loadGeneralParms(parms));

    // The same data folder written in other letter case: taken over without a move.
    TGeneralParms same = parms;
    same.dataFolder = QString::fromStdString(parms.dataFolder).toUpper().toStdString();
    same.SERVER_NAME = "Şube";
    db.saveGeneralParms(same);
    TGeneralParms reread;
    QVERIFY(db.loadGeneralParms(reread));
    QCOMPARE(reread.SERVER_NAME, std::string("Şube"));

    // A folder that already holds a database: refused with its own exception, nothing copied.
    const std::string other = service.home() + "/other";
    std::filesystem::create_directories(other + "/Data");
    std::ofstream(other + "/Data/Kovan.db") << "x";
    TGeneralParms move = parms;
    move.dataFolder = other;
    QVERIFY_THROWS_EXCEPTION(KytErrMDBExist, db.saveGeneralParms(move));
    // A folder that cannot be made.
    std::ofstream(service.home() + "/plain-file") << "x";
    move.dataFolder = service.home() + "/plain-file/sub";
    QVERIFY_THROWS_EXCEPTION(KytErrCreateDir, db.saveGeneralParms(move));
}

QTEST_MAIN(TClientUserTest)
#include "TClientUser_test.moc"
