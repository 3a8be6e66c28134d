#include "service/events/NetworkState.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace kovan {
namespace {

// The answers of hasNetworkConnection() inside a network namespace of our own: with only its loopback
// (down, then up), then with a pair of virtual interfaces up and addressed. Runs on a thread of its own,
// since a network namespace belongs to the thread that made it; the commands it runs inherit it.
struct NamespaceAnswers {
    std::string skipReason;
    bool loopbackDown = true;
    bool loopbackUp = true;
    bool virtualUp = false;
};

NamespaceAnswers askInsideOwnNamespace() {
    NamespaceAnswers answers;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            answers.skipReason = "no network namespace can be made here";
            return;
        }
        answers.loopbackDown = hasNetworkConnection();
        if (std::system("ip link set lo up >/dev/null 2>&1") != 0) {
            answers.skipReason = "the ip command cannot configure the namespace";
            return;
        }
        answers.loopbackUp = hasNetworkConnection();
        // A documentation-range address on an interface pair that leads nowhere: nothing is sent.
        if (std::system("ip link add kv0 type veth peer name kv1 >/dev/null 2>&1 && "
                        "ip addr add 192.0.2.77/32 dev kv0 && ip link set kv0 up && ip link set kv1 up") !=
            0) {
            answers.skipReason = "no virtual interfaces can be made here";
            return;
        }
        answers.virtualUp = hasNetworkConnection();
    });
    worker.join();
    return answers;
}

TEST(NetworkStateTest, OnlyANonLoopbackInterfaceWithAnAddressCounts) {
    const NamespaceAnswers answers = askInsideOwnNamespace();
    if (!answers.skipReason.empty()) GTEST_SKIP() << answers.skipReason;
    EXPECT_FALSE(answers.loopbackDown);
    EXPECT_FALSE(answers.loopbackUp);
    EXPECT_TRUE(answers.virtualUp);
}

}  // namespace
}  // namespace kovan
