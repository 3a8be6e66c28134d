/*
 * Checks SimOptions::parse, which fills a SimOptions from command-line words and, on a bad command
 * line, returns false with a non-empty error message. It also checks SimOptions::serialOf, which
 * derives the serial of the device at a given index from the first serial. Every accepted command
 * line here gives --socket, --fast and --demo take no value, and --script cannot be combined with
 * --demo.
 */
#include <gtest/gtest.h>

#include "tools/devsim/SimOptions.h"

namespace kovan::devsim {
namespace {

TEST(SimOptions, ReadsEveryOption) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(SimOptions::parse({"--socket", "/tmp/s", "--serial", "AB0099", "--devices", "3", "--device-serial",
                                   "654321", "--script", "x.script", "--fast", "--log-commands", "log.txt"},
                                  o, error))
        << error;
    EXPECT_EQ(o.socketPath, "/tmp/s");
    EXPECT_EQ(o.serial, "AB0099");
    EXPECT_EQ(o.devices, 3);
    EXPECT_EQ(o.deviceSerial, "654321");
    EXPECT_EQ(o.scriptPath, "x.script");
    EXPECT_TRUE(o.fast);
    EXPECT_FALSE(o.demo);
    EXPECT_EQ(o.logCommandsPath, "log.txt");
}

TEST(SimOptions, DefaultsMatchTheDocumentedOnes) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(SimOptions::parse({"--socket", "/tmp/s", "--demo"}, o, error)) << error;
    EXPECT_EQ(o.serial, "KV000001");
    EXPECT_EQ(o.devices, 1);
    EXPECT_EQ(o.deviceSerial, "123456");
    EXPECT_TRUE(o.demo);
    EXPECT_FALSE(o.fast);
}

TEST(SimOptions, RefusesBadCommandLines) {
    // Refused: no arguments, --socket without a value, device counts 0, 17 and "2x", a seven-digit
    // device serial, a serial that has a space or is empty, --script together with --demo, and an
    // unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--socket"},
        {"--socket", "/s", "--devices", "0"},
        {"--socket", "/s", "--devices", "17"},
        {"--socket", "/s", "--devices", "2x"},
        {"--socket", "/s", "--device-serial", "1234567"},
        {"--socket", "/s", "--serial", "KV 1"},
        {"--socket", "/s", "--serial", ""},
        {"--socket", "/s", "--script", "a", "--demo"},
        {"--socket", "/s", "--bogus"},
    };
    for (const auto& args : bad) {
        SimOptions o;
        std::string error;
        EXPECT_FALSE(SimOptions::parse(args, o, error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, SerialsCountUpKeepingTheirWidth) {
    // The trailing run of digits goes up by index and keeps its width ("KV000009" + 1 =
    // "KV000010"); it grows only on a carry ("KV99" + 1 = "KV100", "7" + 3 = "10"). A serial with
    // no digits gets the index appended ("ABC" + 2 = "ABC2").
    const struct {
        const char* first;
        int index;
        const char* expected;
    } cases[] = {
        {"KV000001", 0, "KV000001"}, {"KV000001", 1, "KV000002"}, {"KV000009", 1, "KV000010"},
        {"KV99", 1, "KV100"},        {"ABC", 2, "ABC2"},          {"7", 3, "10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SimOptions::serialOf(c.first, c.index), c.expected) << c.first << " + " << c.index;
    }
}

}  // namespace
}  // namespace kovan::devsim
