// No recording device is attached where the tests run; what can be checked is that listing and
// opening fail cleanly, whatever USB access the machine gives.

#include <gtest/gtest.h>

#include "service/device/FtdiBus.h"

namespace kovan {
namespace {

TEST(FtdiBus, ListingWorksWithoutAnyDevice) {
    FtdiBus bus;
    std::uint32_t count = 12345;
    const DeviceStatus status = bus.deviceCount(count);
    EXPECT_TRUE(status == DeviceStatus::Ok || status == DeviceStatus::OtherError) << deviceStatusName(status);
    std::string text = "stale";
    EXPECT_EQ(bus.description(count, text), DeviceStatus::DeviceNotFound);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(bus.serialNumber(count + 7, text), DeviceStatus::DeviceNotFound);
    // Listing twice reuses its context and gives the same answer.
    std::uint32_t again = 0;
    EXPECT_EQ(bus.deviceCount(again), status);
    EXPECT_EQ(again, count);
}

TEST(FtdiBus, OpeningAnUnknownSerialFails) {
    FtdiBus bus;
    DeviceHandle h = 99;
    EXPECT_EQ(bus.openBySerial("KOVAN-NO-SUCH-DEVICE", h), DeviceStatus::DeviceNotFound);
    EXPECT_EQ(h, kNoDevice);
    EXPECT_EQ(bus.openBySerial("", h), DeviceStatus::DeviceNotFound);
}

TEST(FtdiBus, CallsOnAHandleItNeverGaveAreRefused) {
    FtdiBus bus;
    const DeviceHandle h = 77;
    std::uint32_t n = 5;
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(bus.setTimeouts(h, 50, 20), DeviceStatus::InvalidHandle);
    EXPECT_EQ(bus.setUsbParameters(h, 16384, 256), DeviceStatus::InvalidHandle);
    EXPECT_EQ(bus.resetDevice(h), DeviceStatus::InvalidHandle);
    EXPECT_EQ(bus.purge(h, kPurgeRx | kPurgeTx), DeviceStatus::InvalidHandle);
    EXPECT_EQ(bus.setEventNotification(h, kEventRxChar), DeviceStatus::InvalidHandle);
    EXPECT_FALSE(bus.waitForData(h, 1));
    EXPECT_EQ(bus.queueStatus(h, n), DeviceStatus::InvalidHandle);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bus.read(h, buffer, n), DeviceStatus::InvalidHandle);
    EXPECT_EQ(bus.write(h, buffer, n), DeviceStatus::InvalidHandle);
    EXPECT_EQ(bus.close(h), DeviceStatus::InvalidHandle);
}

}  // namespace
}  // namespace kovan
