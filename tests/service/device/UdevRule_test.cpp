// The packaged udev rule gives the kovan group exactly the devices the service takes as its own: the
// rule's product patterns (matched as udev does, with fnmatch and "|" between alternatives) agree with the
// service's description check on every letter case and near miss.

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/device/TDeviceManager.h"

namespace kovan {
namespace {

std::string sourceRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
}

// The rule's lines that set the device's group, without comments.
std::vector<std::string> ruleLines() {
    std::ifstream in(sourceRoot() + "/packaging/60-kovan.rules");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find("GROUP=") != std::string::npos && line.rfind('#', 0) != 0) lines.push_back(line);
    }
    return lines;
}

// The value of KEY=="…" in a rule line, empty when the line has no such match.
std::string matchValue(const std::string& line, const std::string& key) {
    const std::string open = key + "==\"";
    const auto start = line.find(open);
    if (start == std::string::npos) return {};
    const auto end = line.find('"', start + open.size());
    return line.substr(start + open.size(), end - start - open.size());
}

// Whether udev would give the group to a device of vendor 0403 with this product text.
bool ruleTakes(const std::string& product) {
    for (const std::string& line : ruleLines()) {
        if (matchValue(line, "ATTR{idVendor}") != "0403") continue;
        std::stringstream alternatives(matchValue(line, "ATTR{product}"));
        for (std::string pattern; std::getline(alternatives, pattern, '|');) {
            if (fnmatch(pattern.c_str(), product.c_str(), 0) == 0) return true;
        }
    }
    return false;
}

TEST(UdevRule, GivesTheGroupTheDevicesTheServiceOpens) {
    const std::vector<std::string> lines = ruleLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(matchValue(line, "SUBSYSTEM"), "usb") << line;
        EXPECT_NE(line.find("GROUP=\"kovan\", MODE=\"0660\""), std::string::npos) << line;
    }
    struct Case {
        std::string product;
        bool ours;
    };
    const Case cases[] = {
        {"USB <-> KOVAN", true},      {"usb <-> kovan", true},      {"Usb <-> Kovan", true},
        {"USB <-> DALGACIK", true},   {"usb <-> dalgacik", true},   {"USB <-> Dalgacik", true},
        {"USB <-> KOVAN2", false},    {"USB <-> KOVA", false},      {"USB <-> KOVAN ", false},
        {" USB <-> KOVAN", false},    {"USB<->KOVAN", false},       {"USB <- KOVAN", false},
        {"USB <-> DALGACI", false},   {"USB <-> DALGACIKK", false}, {"USB <-> DALGACıK", false},
        {"FT232R USB UART", false},   {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TDeviceManager::isOurDevice(c.product), c.ours) << '"' << c.product << '"';
        EXPECT_EQ(ruleTakes(c.product), c.ours) << '"' << c.product << '"';
    }
}

}  // namespace
}  // namespace kovan
