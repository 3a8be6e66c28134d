// Logins that hold, against a real service on a free port: stored digests upgraded at login, a forged
// password (a CRC-32 preimage of a digest) refused once upgraded or once the older login is off, nothing
// password-equivalent ever sent to a client, the back-off after failed logins, and connection slots that
// a flood from one address cannot take.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/security/Crc32.h"
#include "common/security/PasswordVerifier.h"
#include "common/security/ScramClient.h"
#include "service/net/TLoginGuard.h"
#include "service/net/Texts.h"
#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

using namespace std::chrono_literals;

std::uint32_t tableEntry(int i) {
    std::uint32_t reg = static_cast<std::uint32_t>(i);
    const std::uint8_t zero = 0;
    CrcUpdate(&zero, 1, reg);
    return reg;
}

// A password other than `real` with the same digest: "forged" plus four bytes that steer the CRC-32
// register onto the real password's digest. CRC-32 is linear, so this takes no search at all.
std::string forgeSameDigest(const std::string& real) {
    const std::uint32_t target = static_cast<std::uint32_t>(std::stoul(PasswordDigest(real), nullptr, 16));
    auto indexForTop = [](std::uint32_t reg) {
        for (int i = 0; i < 256; ++i)
            if ((tableEntry(i) >> 24) == (reg >> 24)) return i;
        return -1;
    };
    // The register before the suffix, found backwards from the digest.
    std::uint32_t beforeSuffix = target;
    for (auto it = kDigestSuffix.rbegin(); it != kDigestSuffix.rend(); ++it) {
        const int i = indexForTop(beforeSuffix);
        beforeSuffix = ((beforeSuffix ^ tableEntry(i)) << 8) | (static_cast<std::uint32_t>(i) ^
                                                                 static_cast<std::uint8_t>(*it));
    }
    const std::string head = std::string(kDigestPrefix) + "forged";
    std::uint32_t reg = 0xFFFFFFFFU;
    CrcUpdate(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), reg);
    // The four table indices that end in beforeSuffix, then the bytes that pick them.
    int index[4];
    std::uint32_t r = beforeSuffix;
    for (int k = 3; k >= 0; --k) {
        index[k] = indexForTop(r);
        r = (r ^ tableEntry(index[k])) << 8;
    }
    std::string forged = "forged";
    for (int k = 0; k < 4; ++k) {
        forged += static_cast<char>((reg ^ static_cast<std::uint32_t>(index[k])) & 0xFF);
        reg = tableEntry(index[k]) ^ (reg >> 8);
    }
    return forged;
}

struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> offsetMs = std::make_shared<std::atomic<std::int64_t>>(0);
    TListener::Clock clock() const {
        auto offset = offsetMs;
        return [offset] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset->load()); };
    }
    void advance(std::chrono::milliseconds by) { *offsetMs += by.count(); }
};

class LoginTest : public ServiceFixture {
public:
    std::string stored(const std::string& name) {
        auto g = main->userList().lockList();
        const TUser* user = main->userList().findByName(name);
        return user ? user->PASSWORD : std::string("<none>");
    }
    std::unique_ptr<TestClient> from(const std::string& address) { return connect(address); }
    int legacyResult(const std::string& user, const std::string& password, const std::string& address = {}) {
        auto client = from(address);
        const auto reply = client->login(user, password);
        return reply ? reply->result : -1;
    }
    TLoginExchange::Result exchange(const std::string& user, const std::string& password,
                                    const std::string& address = {}) {
        auto client = from(address);
        return client->loginExchange(user, password);
    }
};

TEST_F(LoginTest, TheForgeReallyMatchesTheDigest) {
    const std::string forged = forgeSameDigest("sır");
    EXPECT_NE(forged, "sır");
    EXPECT_EQ(PasswordDigest(forged), PasswordDigest("sır"));
}

TEST_F(LoginTest, AStoredDigestIsUpgradedAtLoginAndAForgedPasswordStopsWorking) {
    startService();
    addUser("mehmet", "sır");
    ASSERT_TRUE(security::isLegacyDigest(stored("mehmet")));
    // Today's client shape: the password itself in the login packet.
    EXPECT_EQ(legacyResult("mehmet", "sır"), 1);
    EXPECT_TRUE(logHas(std::string(nettext::kPasswordUpgraded) + "mehmet"));
    ASSERT_TRUE(security::isVerifierText(stored("mehmet"))) << stored("mehmet");
    EXPECT_EQ(legacyResult("mehmet", forgeSameDigest("sır")), 0);
    EXPECT_EQ(legacyResult("mehmet", "sır"), 1);  // the older login checks the verifier now
    const TLoginExchange::Result challenge = exchange("mehmet", "sır");
    EXPECT_EQ(challenge.method, TLoginExchange::Method::kChallenge);
    EXPECT_TRUE(challenge.accepted());
    ASSERT_TRUE(challenge.reply);
    EXPECT_TRUE(challenge.reply->reserved1.starts_with("v="));
    EXPECT_FALSE(exchange("mehmet", "yanlış").accepted());
}

TEST_F(LoginTest, TodaysClientFallsBackToThePasswordLoginForADigestOnly) {
    startService();
    addUser("ayşe", "parola");
    const TLoginExchange::Result first = exchange("ayşe", "parola");
    EXPECT_EQ(first.method, TLoginExchange::Method::kLegacy);
    EXPECT_TRUE(first.accepted());
    const TLoginExchange::Result second = exchange("AYşE", "parola");
    EXPECT_EQ(second.method, TLoginExchange::Method::kChallenge);
    EXPECT_TRUE(second.accepted());
}

TEST_F(LoginTest, WithTheOlderLoginOffACapturedDigestGetsNobodyIn) {
    ServiceOptions options;
    options.extraIni = "[Security]\nLegacyLogin=0\n";
    startService(options);
    addUser("mehmet", "sır");
    EXPECT_EQ(legacyResult("mehmet", forgeSameDigest("sır")), 0);
    EXPECT_EQ(legacyResult("mehmet", "sır"), 0);
    EXPECT_TRUE(logHas(std::string(nettext::kLegacyLoginOff) + "127.0.0.1"));
    EXPECT_TRUE(security::isLegacyDigest(stored("mehmet")));  // nothing learnt from a refused attempt
    // The first start's empty password of admin became a verifier, so admin still gets in.
    EXPECT_TRUE(security::isVerifierText(stored("admin")));
    EXPECT_EQ(legacyResult("admin", ""), 0);
    const TLoginExchange::Result admin = exchange("admin", "");
    EXPECT_EQ(admin.method, TLoginExchange::Method::kChallenge);
    EXPECT_TRUE(admin.accepted());
}

TEST_F(LoginTest, ClientsAreNeverSentWhatPasswordsAreCheckedAgainst) {
    startService();
    auto group = loggedInGroup(2);
    group[1]->subscribe(1u << ckUsers);
    TUser user;
    user.NAME = "zeynep";
    user.PASSWORD = security::makeVerifier("z", {64, 1});
    user.CLUE = "kedi";
    const auto added = group[0]->request(cmdAddUser, user.toText());
    ASSERT_TRUE(added);
    const int id = std::stoi(added->param1);
    const auto notice = group[1]->waitFor<rRspChangeNotify>();
    ASSERT_TRUE(notice);
    TUser seen;
    seen.fromText(notice->itemText);
    EXPECT_EQ(seen.NAME, "zeynep");
    EXPECT_EQ(seen.PASSWORD, "");
    const auto list = group[0]->request(cmdGetUsers);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->param1.find("$scram"), std::string::npos);
    EXPECT_EQ(list->param1.find(stored("admin")), std::string::npos);
    // An update as a client makes it (PASSWORD empty, as it was sent) keeps the password.
    seen.setId(id);
    seen.CLUE = "köpek";
    ASSERT_TRUE(group[0]->request(cmdUpdateUser, seen.toText()));
    EXPECT_EQ(stored("zeynep"), user.PASSWORD);
    // A password in no known form is refused.
    seen.PASSWORD = "düz metin";
    const auto refused = group[0]->request(cmdUpdateUser, seen.toText());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->param1, nettext::kStatusFailed);
    EXPECT_EQ(stored("zeynep"), user.PASSWORD);
    const TLoginExchange::Result login = exchange("zeynep", "z");
    EXPECT_TRUE(login.accepted());
    TUser inReply;
    inReply.fromText(login.reply->userItem);
    EXPECT_EQ(inReply.NAME, "zeynep");
    EXPECT_EQ(inReply.PASSWORD, "");
    EXPECT_EQ(inReply.CLUE, "köpek");
}

TEST_F(LoginTest, OwnPasswordChangeNeedsAProofOfTheOldOne) {
    startService();
    auto client = connect();
    ASSERT_TRUE(client->loginExchange("admin", "").accepted());
    auto change = [&](const std::string& oldPassword, const std::string& newPassword) {
        security::ScramClient scram("admin", oldPassword);
        const auto offer = client->request(cmdLoginBegin, "admin", scram.firstText());
        const std::optional<std::string> proof = offer ? scram.respond(offer->param1) : std::nullopt;
        const auto reply = client->request(cmdChangePassword, proof.value_or("r=,p="),
                                           security::makeVerifier(newPassword, {64, 1}) + "\x04" + "ipucu");
        return reply ? reply->param1 : std::string("<none>");
    };
    EXPECT_EQ(change("yanlış", "yeni"), nettext::kStatusFailed);
    EXPECT_EQ(change("", "yeni"), nettext::kStatusOk);
    EXPECT_FALSE(exchange("admin", "").accepted());
    EXPECT_TRUE(exchange("admin", "yeni").accepted());
}

TEST_F(LoginTest, FailedLoginsHoldBackTheUserAndTheAddressWithOneLineEach) {
    TestClock time;
    ServiceOptions options;
    options.clock = time.clock();
    startService(options);
    setParms([](TGeneralParms& p) { p.ALLOW_NETWORK = true; });
    addUser("mehmet", "sır");
    ASSERT_EQ(legacyResult("admin", ""), 1);  // this machine is a known address from now on
    // Five wrong passwords for mehmet from five addresses: mehmet is held back everywhere else.
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(legacyResult("mehmet", "x", "127.0.0." + std::to_string(i)), 3);
    EXPECT_EQ(legacyResult("mehmet", "sır", "127.0.0.7"), 3);
    char line[256];
    std::snprintf(line, sizeof line, nettext::kUserBackOff, "mehmet", 60);
    EXPECT_TRUE(logHas(line));
    // ... but not at a desk where someone logged in today.
    EXPECT_EQ(legacyResult("mehmet", "sır"), 1);
    EXPECT_EQ(legacyResult("mehmet", "x", "127.0.0.7"), 3);
    EXPECT_EQ(test::countOf(logText(), line), 1u);
    // Five failures from one address, whatever the names: that address waits, others do not.
    for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_EQ(legacyResult(name, "x", "127.0.0.8"), 3);
    EXPECT_EQ(legacyResult("admin", "", "127.0.0.8"), 3);
    EXPECT_EQ(legacyResult("admin", "", "127.0.0.9"), 1);
    std::snprintf(line, sizeof line, nettext::kAddressBackOff, "127.0.0.8", 60);
    EXPECT_TRUE(logHas(line));
    EXPECT_EQ(test::countOf(logText(), line), 1u);
    // The challenge login is held back the same way.
    EXPECT_FALSE(exchange("admin", "", "127.0.0.8").accepted());
    time.advance(TLoginGuard::kBackOff + 1s);
    EXPECT_EQ(legacyResult("admin", "", "127.0.0.8"), 1);
    EXPECT_EQ(legacyResult("mehmet", "sır", "127.0.0.7"), 1);
}

// Connections from one address that never log in, closed and opened again and again.
class Flood {
public:
    Flood(int port, std::string address, int count) {
        m_thread = std::jthread([=, this](std::stop_token stop) {
            std::vector<int> open;
            std::size_t next = 0;
            while (!stop.stop_requested()) {
                if (static_cast<int>(open.size()) == count) {  // reopen the oldest
                    ::close(open[next % open.size()]);
                    open[next % open.size()] = dial(port, address);
                    ++next;
                } else {
                    open.push_back(dial(port, address));
                }
                ++opened;
                std::this_thread::sleep_for(2ms);
            }
            for (int fd : open)
                if (fd >= 0) ::close(fd);
        });
    }
    std::atomic<int> opened{0};

private:
    static int dial(int port, const std::string& address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::jthread m_thread;
};

TEST_F(LoginTest, SixtyFourHostileConnectionsFromOneAddressKeepNobodyOut) {
    startService();
    Flood flood(listener->port(), "127.0.0.2", 64);
    ASSERT_TRUE(waitFor([&] { return flood.opened.load() > 200; }));
    int accepted = 0;
    for (int i = 0; i < 10; ++i) {
        auto client = connect();
        if (client->loginExchange("admin", "").accepted()) ++accepted;
    }
    EXPECT_EQ(accepted, 10);
    char line[256];
    std::snprintf(line, sizeof line, nettext::kTooManyFromAddress, 8);
    EXPECT_TRUE(logHas(std::string(line) + "127.0.0.2"));
}

TEST_F(LoginTest, SilentConnectionsGoEarlyWhenCrowdedAndTheLastSlotsAreForKnownAddresses) {
    TestClock time;
    ServiceOptions options;
    options.clock = time.clock();
    options.maxConnections = 16;
    startService(options);
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 8; ++i) silent.push_back(from("127.0.0.2"));
    for (int i = 0; i < 6; ++i) silent.push_back(from("127.0.0.3"));
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 14; }));
    // One from a stranger into the kept slots, and one more from a full address: both refused.
    auto stranger = from("127.0.0.4");
    EXPECT_TRUE(stranger->waitClosed());
    EXPECT_TRUE(logHas(std::string(nettext::kReservedSlots) + "127.0.0.4"));
    auto ninth = from("127.0.0.2");
    EXPECT_TRUE(ninth->waitClosed());
    // This machine may take them.
    auto local = connect();
    ASSERT_TRUE(waitFor([&] { return listener->connectionCount() == 15; }));
    // One of the silent ones says something (half a packet); the rest go after five seconds.
    const std::uint8_t half[] = {0xDE, 0xDE};
    ASSERT_EQ(::send(silent[0]->socketFd(), half, sizeof half, 0), 2);
    // The service has read them: thirteen silent ones and this machine's are left.
    ASSERT_TRUE(waitFor([&] { return listener->silentConnectionCount() == 14; }));
    time.advance(TListener::kSilentLimit - 1s);
    listener->housekeeping();
    EXPECT_EQ(listener->connectionCount(), 15u);
    time.advance(2s);
    ASSERT_TRUE(waitFor([&] {
        listener->housekeeping();
        return silent[1]->hasEnded() && silent[13]->hasEnded();
    }));
    EXPECT_FALSE(silent[0]->hasEnded());
}

}  // namespace
}  // namespace kovan::nettest
