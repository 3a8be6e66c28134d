// Connections of the client server: login results, displacement, the login requirement, subscriptions and
// the stale rule, originator exclusion, line states, unsolicited commands, level reports, log lines and the
// e-mail outcomes — against a real service on a free port.

#include <regex>

#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

class ListenerTest : public ServiceFixture {
protected:
    void SetUp() override { startService(); }
};

// A connection from another machine: the peer address is not 127.0.0.1.
constexpr const char* kRemote = "127.0.0.2";

struct LoginCase {
    const char* name;
    bool remote;
    bool allowNetwork;
    const char* user;
    const char* password;
    int32_t result;
    bool clue;  // the reply carries the user's clue
};

TEST_F(ListenerTest, LoginResults) {
    addUser("ayse", "gizli", false, "kedinin adi");
    addUser("kapali", "gizli", true, "kapali ipucu");
    setParms([](TGeneralParms& p) { p.SERVER_NAME = "SANTRAL"; });
    const LoginCase cases[] = {
        {"local right password", false, false, "ayse", "gizli", 1, true},
        {"local name in other letter case", false, false, "AYSE", "gizli", 1, true},
        {"local empty admin password", false, false, "admin", "", 1, false},
        {"local wrong password", false, true, "ayse", "yanlis", 0, true},
        {"local unknown user", false, true, "yok", "gizli", 0, false},
        {"local disabled user", false, true, "kapali", "gizli", 0, true},
        {"remote, network not allowed", true, false, "ayse", "gizli", 2, true},
        {"remote, network not allowed, wrong password", true, false, "ayse", "yanlis", 2, true},
        {"remote right password", true, true, "ayse", "gizli", 1, true},
        {"remote wrong password", true, true, "ayse", "yanlis", 3, true},
        {"remote unknown user", true, true, "yok", "", 3, false},
        {"remote disabled user", true, true, "kapali", "gizli", 3, true},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        setParms([&](TGeneralParms& p) { p.ALLOW_NETWORK = c.allowNetwork; });
        auto client = connect(c.remote ? kRemote : "");
        const auto reply = client->login(c.user, c.password);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result, c.result);
        EXPECT_EQ(reply->serverName, "SANTRAL");
        EXPECT_TRUE(std::regex_match(reply->version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << reply->version;
        EXPECT_EQ(reply->version.rfind(KOVAN_VERSION, 0), 0u) << reply->version;
        EXPECT_EQ(reply->passwordClue,
                  c.clue ? (std::string(c.user) == "kapali" ? "kapali ipucu" : "kedinin adi") : "");
        if (c.result == 1) {
            TUser item;
            item.fromText(reply->userItem);
            EXPECT_TRUE(equalsIgnoreCase(item.NAME, c.user));
            // Logged in: commands are answered.
            EXPECT_TRUE(client->request(cmdBannerAllowed));
        } else {
            EXPECT_EQ(reply->userItem, "");
        }
        client.reset();
        ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 0; }));
    }
    EXPECT_TRUE(logHas("H* Kullanıcı sisteme girdi."));
    EXPECT_TRUE(logHas("W* Giriş reddedildi."));
    EXPECT_TRUE(logHas("H* Kullanıcı sistemden çıktı."));
}

TEST_F(ListenerTest, LoginAgainLogsOutFirstAndRefusedLoginLeavesLoggedOut) {
    addUser("ayse", "gizli");
    auto client = loggedIn("ayse", "gizli");
    client->subscribe(1 << ckUsers);
    const auto refused = client->login("ayse", "yanlis");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result, 0);
    // Logged out now: a command is refused (no reply), the log says so.
    client->command(cmdBannerAllowed);
    EXPECT_TRUE(logHas("W* Oturum açmamış bağlantıdan gelen paket reddedildi : \"7\""));
    EXPECT_TRUE(client->takeAll<rRspCommonMsg>().empty());
    // The subscription went with the logout: a later user change reaches this connection only as a stale
    // notice, because it has to log in and subscribe again.
    ASSERT_TRUE(client->login("ayse", "gizli"));
    addUser("mehmet", "x");
    const auto notice = client->waitFor<rRspChangeNotify>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->operation, coStale);
    EXPECT_EQ(notice->kind, ckUsers);
    // Subscribing (and so loading the list anew) ends the stale state: the next change arrives in full.
    client->subscribe(1 << ckUsers);
    ASSERT_TRUE(client->request(cmdBannerAllowed));  // the subscription has been taken
    addUser("zeynep", "x");
    const auto change = client->waitFor<rRspChangeNotify>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->operation, coAdded);
    EXPECT_EQ(change->kind, ckUsers);
}

TEST_F(ListenerTest, LoginClosesTheConnectionThatWasOldestWhenTheNewestArrived) {
    auto a = loggedIn();
    auto b = connect();
    const auto reply = b->login("admin", "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 1);
    EXPECT_TRUE(a->waitClosed());
    EXPECT_TRUE(b->request(cmdBannerAllowed));
    EXPECT_TRUE(waitFor([&] { return listener->connectionCount() == 1; }));
    EXPECT_TRUE(logHas("H* Kullanıcı sistemden çıktı."));
}

TEST_F(ListenerTest, LoginOfTheOldestConnectionClosesItselfAfterItsReply) {
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 2; }));
    const auto reply = a->login("admin", "");
    ASSERT_TRUE(reply);  // what was queued still reached the client
    EXPECT_EQ(reply->result, 1);
    EXPECT_TRUE(a->waitClosed());
    // b was not the oldest: it stays, and its own login closes nobody.
    const auto second = b->login("admin", "");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result, 1);
    EXPECT_TRUE(b->request(cmdBannerAllowed));
}

TEST_F(ListenerTest, RefusedLoginDisplacesNobody) {
    auto a = loggedIn();
    auto b = connect();
    const auto reply = b->login("admin", "yanlis");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 0);
    EXPECT_TRUE(a->request(cmdBannerAllowed));
    EXPECT_FALSE(a->hasEnded());
}

TEST_F(ListenerTest, PacketsBeforeLoginAreRefused) {
    FakeChannel& channel = addChannel(5);
    auto client = connect();
    // Every packet type a client sends, before logging in.
    client->send(rCmdSubscribe{.kinds = 0x7F});
    client->send(rCmdPlay{.id = 5, .playKind = rCmdPlay::kLiveLine});
    client->send(rCmdPlayControl{.command = 3, .value = 0});
    client->send(rCmdPlayStop{});
    client->command(cmdGetUsers);
    client->send(rCmdUnsubscribe{.kinds = 1});
    ASSERT_TRUE(client->login("admin", ""));
    // In order: once this reply is here, everything before it was handled.
    ASSERT_TRUE(client->request(cmdBannerAllowed));
    EXPECT_TRUE(client->takeAll<rRspCommonMsg>().empty());
    EXPECT_TRUE(client->takeAll<rRspPlay>().empty());
    EXPECT_TRUE(client->takeAll<rRspPlayEnd>().empty());
    EXPECT_EQ(channel.listenerCount(), 0u);
    EXPECT_EQ(client->takeAll<rRspChangeNotify>().size(), 0u);
    for (int type : {1, 2, 3, 4, 5, 7})
        EXPECT_TRUE(logHas("W* Oturum açmamış bağlantıdan gelen paket reddedildi : \"" +
                           std::to_string(type) + "\""));
    // The subscription sent before the login had no effect: a level report (kind 4) never comes, while a
    // subscription now brings one.
    client->subscribe(1 << ckLevels);
    EXPECT_TRUE(client->waitFor<rRspChangeNotify>([](const auto& n) { return n.kind == ckLevels; }));
}

TEST_F(ListenerTest, ChangesReachOtherSubscribersAndStaleNoticesGoOnce) {
    auto group = loggedInGroup(3);
    TestClient& actor = *group[0];     // subscribed to users and channel settings; makes the changes
    TestClient& users = *group[1];     // subscribed to users only
    TestClient& settings = *group[2];  // subscribed to channel settings only
    actor.subscribe(1 << ckUsers | 1 << ckChannelSettings);
    users.subscribe(1 << ckUsers);
    settings.subscribe(1 << ckChannelSettings);

    TUser user;
    user.NAME = "fatma";
    const auto added = actor.request(cmdAddUser, user.toText());
    ASSERT_TRUE(added);
    const int32_t id = std::stoi(added->param1);
    EXPECT_GT(id, 0);
    const auto seen = users.waitFor<rRspChangeNotify>();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->operation, coAdded);
    EXPECT_EQ(seen->kind, ckUsers);
    TUser told;
    told.fromText(seen->itemText);
    EXPECT_EQ(told.NAME, "fatma");
    EXPECT_EQ(told.id(), id);
    // Not subscribed to users: one stale notice for kind 3.
    const auto stale = settings.waitFor<rRspChangeNotify>();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->operation, coStale);
    EXPECT_EQ(stale->kind, ckUsers);
    EXPECT_EQ(stale->itemText, "");

    // Two more user changes: the subscriber hears both, the stale connection nothing more.
    told.CLUE = "ipucu";
    ASSERT_TRUE(actor.request(cmdUpdateUser, told.toText()));
    ASSERT_TRUE(actor.request(cmdDeleteUser, told.toText()));
    EXPECT_TRUE(users.waitFor<rRspChangeNotify>([](const auto& n) { return n.operation == coChanged; }));
    EXPECT_TRUE(users.waitFor<rRspChangeNotify>([](const auto& n) { return n.operation == coDeleted; }));
    // A change the service makes itself (no originator) reaches the originator of the others too.
    addUser("servis", "x");
    EXPECT_TRUE(actor.waitFor<rRspChangeNotify>([](const auto& n) { return n.kind == ckUsers; }));
    EXPECT_TRUE(users.waitFor<rRspChangeNotify>([](const auto& n) { return n.kind == ckUsers; }));
    // Everything the actor did is answered by now; the actor itself was told about none of its own changes.
    ASSERT_TRUE(settings.request(cmdBannerAllowed));
    EXPECT_TRUE(settings.takeAll<rRspChangeNotify>().empty());
    EXPECT_TRUE(actor.takeAll<rRspChangeNotify>().empty());

    // Logging in again clears the stale mark: after subscribing, the change arrives.
    ASSERT_TRUE(settings.login("admin", ""));
    settings.subscribe(1 << ckUsers);
    addUser("yeni", "x");
    const auto fresh = settings.waitFor<rRspChangeNotify>();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->operation, coAdded);
}

TEST_F(ListenerTest, SubscriptionIgnoresBitSevenAndUnsubscribeRemovesKinds) {
    auto client = loggedIn();
    client->subscribe(0xFF);
    client->send(rCmdUnsubscribe{.kinds = 1 << ckLevels | 1 << ckChannelSettings});
    ASSERT_TRUE(client->request(cmdBannerAllowed));

    // Bit 7 was not taken: a kind-7 change is a stale notice, once.
    listener->broadcastChange(nullptr, 7, "x", coAdded);
    listener->broadcastChange(nullptr, 7, "y", coAdded);
    // Kind 1 is no longer subscribed: a stale notice too.
    listener->broadcastChange(nullptr, ckChannelSettings, "z", coChanged);
    // Kind 4 is no longer subscribed and never marked stale: nothing.
    listener->broadcastLevels("levels");
    // Kind 6 is still subscribed; the broadcasts above were queued before this one.
    listener->broadcastLogLine("son satir");
    ASSERT_TRUE(client->waitFor<rRspChangeNotify>([](const auto& n) { return n.itemText == "son satir"; }));
    std::vector<std::pair<int, int>> seen;
    for (const auto& n : client->takeAll<rRspChangeNotify>()) {
        if (n.kind == ckLogLines) continue;  // the service's own log lines
        seen.emplace_back(n.kind, n.operation);
        EXPECT_EQ(n.itemText, "");
    }
    const std::vector<std::pair<int, int>> expected = {{7, coStale}, {ckChannelSettings, coStale}};
    EXPECT_EQ(seen, expected);
}

TEST_F(ListenerTest, LevelReportsAndLogLines) {
    auto group = loggedInGroup(2);
    TestClient& watcher = *group[0];
    watcher.subscribe(1 << ckLevels | 1 << ckLogLines);
    main->levels().line1Voltage = 48;
    const auto level = watcher.waitFor<rRspChangeNotify>(
        [](const auto& n) { return n.kind == ckLevels && n.itemText.rfind("48\x04", 0) == 0; });
    ASSERT_TRUE(level);
    EXPECT_EQ(level->operation, coAdded);
    EXPECT_EQ(std::count(level->itemText.begin(), level->itemText.end(), '\x04'), 4);

    // A refused packet on another connection is a level-W line: it reaches the watcher.
    auto stranger = connect();
    stranger->command(cmdGetUsers);
    const auto line = watcher.waitFor<rRspChangeNotify>([](const auto& n) {
        return n.kind == ckLogLines && n.itemText.find("paket reddedildi") != std::string::npos;
    });
    ASSERT_TRUE(line);
    EXPECT_EQ(line->operation, coAdded);
    // The other logged-in connection, not subscribed, gets neither.
    ASSERT_TRUE(group[1]->request(cmdBannerAllowed));
    for (const auto& n : group[1]->takeAll<rRspChangeNotify>()) {
        EXPECT_NE(n.kind, ckLevels);
        EXPECT_NE(n.kind, ckLogLines);
    }
}

TEST_F(ListenerTest, LineStatesAndUnsolicitedCommandsGoToKindZeroSubscribers) {
    FakeChannel& channel = addChannel(7);
    channel.props.changeLiveState([](rChannelState& s) {
        s.state = rChannelState::stRecording;
        s.digits = "-X5321234567Y";
        s.name = "Ahmet";
    });
    auto group = loggedInGroup(2);
    TestClient& live = *group[0];
    TestClient& other = *group[1];
    live.subscribe(1 << ckLiveLines);

    // A channel's state change as the main thread hears of it (message 1138).
    main->post(WM_LINE_STATE, 0, Message::fromPointer(static_cast<ILiveChannel*>(&channel)));
    const auto state = live.waitFor<rChannelState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->channelId, 7);
    EXPECT_EQ(state->state, rChannelState::stRecording);
    EXPECT_EQ(state->digits, "-X5321234567Y");
    EXPECT_EQ(state->name, "Ahmet");
    EXPECT_GT(state->sentAt, 40000.0);  // stamped when sent

    listener->sendToAll(cmdLineCutChanged, channel.props.toText());
    const auto command =
        live.waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdLineCutChanged; });
    ASSERT_TRUE(command);
    EXPECT_EQ(command->param1, channel.props.toText());

    // Command 92 asks for every line's state.
    live.command(cmdSendLineStates);
    EXPECT_TRUE(live.waitFor<rChannelState>([](const auto& s) { return s.channelId == 7; }));

    ASSERT_TRUE(other.request(cmdBannerAllowed));
    EXPECT_TRUE(other.takeAll<rChannelState>().empty());
    EXPECT_TRUE(other.takeAll<rRspCommonMsg>().empty());
    // Without the subscription, command 92 sends nothing either.
    other.command(cmdSendLineStates);
    ASSERT_TRUE(other.request(cmdBannerAllowed));
    EXPECT_TRUE(other.takeAll<rChannelState>().empty());
}

TEST_F(ListenerTest, StoppingTheServiceClosesEveryConnection) {
    auto client = loggedIn();
    stopService();
    EXPECT_TRUE(client->waitClosed());
}

class MailTest : public ServiceFixture {};

TEST_F(MailTest, OutcomesComeBackToTheRequesterOnly) {
    ServiceOptions options;
    options.withMailer = true;
    startService(options);
    setParms([](TGeneralParms& p) { p.NOTIFY_TO = "kayit@example.com"; });
    const int32_t id = addRecording(steppedTone(1));
    auto group = loggedInGroup(2);
    TestClient& asker = *group[0];
    asker.subscribe(1 << ckLiveLines);
    group[1]->subscribe(1 << ckLiveLines);

    // An SMTP test: offline, the mailer answers 1 (no network connection).
    asker.command(cmdTestMail, "smtp.example.com,25,user,secret,true,to@example.com,,Deneme,Merhaba");
    const auto test = asker.waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdTestMail; });
    ASSERT_TRUE(test);
    EXPECT_EQ(test->param1, "1");
    // A recording: offline is 2.
    asker.command(cmdMailRecord, std::string("to@example.com\x04not\x04") + std::to_string(id));
    const auto mail = asker.waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdMailRecord; });
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->param1, "2");
    // A record id that is not a number fails at once.
    asker.command(cmdMailRecord,
                  "to@example.com\x04not\x04"
                  "12abc");
    const auto bad = asker.waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdMailRecord; });
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->param1, "-1");

    ASSERT_TRUE(group[1]->request(cmdBannerAllowed));
    EXPECT_TRUE(group[1]->takeAll<rRspCommonMsg>().empty());
    // The SMTP test's text holds a password: it is never written to the log.
    EXPECT_TRUE(logHas("Internet bağlantınızı kontrol ediniz."));
    EXPECT_EQ(logText().find("secret"), std::string::npos);
}

TEST_F(MailTest, WithoutAMailerRequestsFailAtOnce) {
    startService();
    auto client = loggedIn();
    client->command(cmdTestMail, "h,25,u,p,true,to@example.com,,s,b");
    const auto test = client->waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdTestMail; });
    ASSERT_TRUE(test);
    EXPECT_EQ(test->param1, "-1");
    client->command(cmdMailRecord,
                    "to@example.com\x04n\x04"
                    "1");
    const auto mail = client->waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdMailRecord; });
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->param1, "-1");
}

}  // namespace
}  // namespace kovan::nettest
