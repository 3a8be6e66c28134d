// Several sessions side by side (MaxSessions above 1), against a real service on a free port.

#include "service/net/Texts.h"
#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

class SessionsTest : public ServiceFixture {
public:
    void startWith(const std::string& ini) {
        ServiceOptions options;
        options.extraIni = ini;
        startService(options);
    }
};

TEST_F(SessionsTest, PastMaxSessionsTheOneLoggedInLongestAgoGoesAndTheOthersHearEachOther) {
    startWith("MaxSessions=2\n");
    ASSERT_EQ(listener->maxSessions(), 2);
    auto first = loggedIn();
    auto second = loggedIn();
    // Two sessions: nobody displaced.
    EXPECT_TRUE(second->request(cmdBannerAllowed));
    EXPECT_TRUE(first->request(cmdBannerAllowed));
    EXPECT_FALSE(first->hasEnded());
    second->subscribe(1u << ckUsers);
    // A third: the first goes, the second stays.
    auto third = loggedIn();
    EXPECT_TRUE(first->waitClosed());
    EXPECT_TRUE(second->request(cmdBannerAllowed));
    EXPECT_FALSE(second->hasEnded());
    // A change made at one desk reaches the other.
    TUser user;
    user.NAME = "resepsiyon";
    ASSERT_TRUE(third->request(cmdAddUser, user.toText()));
    const auto notice = second->waitFor<rRspChangeNotify>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, ckUsers);
    EXPECT_NE(notice->itemText.find("resepsiyon"), std::string::npos);
}

TEST_F(SessionsTest, ASessionCountOutsideItsRangeIsClampedAndLogged) {
    const std::pair<const char*, int> cases[] = {{"0", 1}, {"1000", 64}, {"-3", 1}};
    for (const auto& [written, used] : cases) {
        SCOPED_TRACE(written);
        startWith(std::string("MaxSessions=") + written + "\n");
        EXPECT_EQ(listener->maxSessions(), used);
        char line[160];
        std::snprintf(line, sizeof line, nettext::kMaxSessionsClamped, std::stoi(written), used);
        EXPECT_TRUE(logHas(line));
        stopService();
    }
}

}  // namespace
}  // namespace kovan::nettest
