// A thread's log filter: it sees only the lines its own thread writes and that the logger would keep;
// what the filter itself writes, and what an unfiltered scope writes, passes; scopes nest.

#include "common/log/LogThreadFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log/TLogger.h"
#include "support/Polling.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

TEST(LogThreadFilter, GatesOnlyItsThreadsLinesThatWouldBeWritten) {
    test::ScratchDir dir;
    const std::string file = dir.file("test.log");
    TLogger logger(file, kLogInformation);
    ASSERT_TRUE(logger.open(true));
    std::vector<std::string> offered;
    {
        LogThreadFilter filter([&](int, const std::string& text) {
            offered.push_back(text);
            if (text == "kapalı") {
                logger.warning("özet");  // the filter's own line passes
                return false;
            }
            return true;
        });
        logger.information("açık");
        logger.information("kapalı");
        logger.debug("ayrıntı");  // below the file level: never offered
        {
            LogUnfiltered counted;
            logger.information("sayılmış");
        }
        std::thread other([&] { logger.information("başka iş parçacığı"); });
        other.join();
        {
            LogThreadFilter inner([](int, const std::string&) { return false; });
            logger.information("iç");
        }
        logger.information("dış");
    }
    logger.information("sonra");
    EXPECT_EQ(offered, (std::vector<std::string>{"açık", "kapalı", "dış"}));
    ASSERT_TRUE(test::waitFor([&] { return test::readFile(file).find("sonra") != std::string::npos; }));
    const std::string written = test::readFile(file);
    for (const char* kept : {"açık", "özet", "sayılmış", "başka iş parçacığı", "dış", "sonra"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
    for (const char* left : {"kapalı", "ayrıntı", "iç\n"}) EXPECT_EQ(written.find(left), std::string::npos) << left;
}

}  // namespace
}  // namespace kovan
