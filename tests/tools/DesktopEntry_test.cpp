// The client's menu entry and AppStream metainfo pass the freedesktop validators, and the icon they name
// exists in every installed size.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/Polling.h"
#include "support/RunProgram.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Climbs three folders from this source file, tests/tools to the source root, then goes down into
// packaging/desktop.
std::string desktopFolder() {
    return (fs::path(__FILE__).parent_path().parent_path().parent_path() / "packaging" / "desktop").string();
}

TEST(DesktopEntry, ValidatorsAcceptEntryAndMetainfo) {
    const std::string id = "org.kovan.Kovan";
    const std::string folder = desktopFolder();
    const test::ProgramResult entry =
        test::runProgram({"/usr/bin/desktop-file-validate", folder + "/" + id + ".desktop"}, {}, 60s);
    // ASSERT rather than EXPECT, so that a missing validator ends the test here instead of
    // reporting a run that never happened.
    ASSERT_TRUE(entry.started) << "desktop-file-validate is not installed";
    EXPECT_EQ(entry.exitCode, 0) << entry.out << entry.err;
    // Exit status 0 is not enough: any hint or warning the validator prints also fails the entry.
    EXPECT_EQ(entry.out + entry.err, "");

    const test::ProgramResult meta = test::runProgram(
        {"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", folder + "/" + id + ".metainfo.xml"}, {}, 60s);
    ASSERT_TRUE(meta.started) << "appstreamcli is not installed";
    EXPECT_EQ(meta.exitCode, 0) << meta.out << meta.err;

    const std::string text = test::readFile(folder + "/" + id + ".desktop");
    // The newlines on both sides make the key match only as a whole line, so a longer value such
    // as a suffixed icon name is not accepted.
    EXPECT_NE(text.find("\nIcon=" + id + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=kovan\n"), std::string::npos);
    EXPECT_NE(test::readFile(folder + "/" + id + ".metainfo.xml").find("<launchable type=\"desktop-id\">" + id + ".desktop<"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(folder + "/" + id + ".svg"));
    // std::filesystem::file_size throws when a size is missing, which fails the test; a present
    // file must be larger than 100 bytes.
    for (const int size : {16, 32, 48, 64, 128, 256})
        EXPECT_GT(fs::file_size(folder + "/" + id + "-" + std::to_string(size) + ".png"), 100u) << size;
}

}  // namespace
}  // namespace kovan
