/*
 * Tests DeviceBusSet, which joins several DeviceBus backends behind one interface. Listings of the
 * backends follow each other by index, and each handle the set returns routes calls to the backend
 * that opened it, even when inner handles clash. FakeBus is a backend with a fixed listing. It
 * records every handle call under the inner handle it was given and answers Ok only for handles it
 * opened and has not closed. Fixture hands two fakes to a set, both starting their handles at 100,
 * and keeps raw pointers so tests can read what reached each fake.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "service/device/DeviceBusSet.h"

namespace kovan {
namespace {

// A backend with a fixed listing that records what reaches it.
class FakeBus : public DeviceBus {
public:
    // One listed entry; a non-Ok openStatus is returned by openBySerial instead of opening the
    // device.
    struct Device {
        std::string description;
        std::string serial;
        DeviceStatus openStatus = DeviceStatus::Ok;
    };

    // firstHandle is the inner handle the first open returns; countStatus lets a test make the
    // listing fail.
    FakeBus(std::vector<Device> devices, DeviceHandle firstHandle, DeviceStatus countStatus = DeviceStatus::Ok)
        : m_devices(std::move(devices)), m_next(firstHandle), m_countStatus(countStatus) {}

    DeviceStatus deviceCount(std::uint32_t& count) override {
        // A failed count also reports zero devices.
        count = m_countStatus == DeviceStatus::Ok ? static_cast<std::uint32_t>(m_devices.size()) : 0;
        return m_countStatus;
    }
    DeviceStatus description(std::uint32_t index, std::string& text) override {
        if (index >= m_devices.size()) return DeviceStatus::DeviceNotFound;
        text = m_devices[index].description;
        return DeviceStatus::Ok;
    }
    DeviceStatus serialNumber(std::uint32_t index, std::string& text) override {
        if (index >= m_devices.size()) return DeviceStatus::DeviceNotFound;
        text = m_devices[index].serial;
        return DeviceStatus::Ok;
    }
    // Opens the first entry with that serial; each open takes the next handle after firstHandle
    // and marks it open.
    DeviceStatus openBySerial(const std::string& serial, DeviceHandle& handle) override {
        for (const Device& d : m_devices) {
            if (d.serial == serial) {
                if (d.openStatus != DeviceStatus::Ok) return d.openStatus;
                handle = m_next++;
                opened.insert(handle);
                return DeviceStatus::Ok;
            }
        }
        return DeviceStatus::DeviceNotFound;
    }
    DeviceStatus setTimeouts(DeviceHandle h, std::uint32_t, std::uint32_t) override { return seen(h, "timeouts"); }
    DeviceStatus setUsbParameters(DeviceHandle h, std::uint32_t, std::uint32_t) override { return seen(h, "usb"); }
    DeviceStatus resetDevice(DeviceHandle h) override { return seen(h, "reset"); }
    DeviceStatus purge(DeviceHandle h, std::uint32_t) override { return seen(h, "purge"); }
    DeviceStatus setEventNotification(DeviceHandle h, std::uint32_t) override { return seen(h, "event"); }
    bool waitForData(DeviceHandle h, std::uint32_t) override { return seen(h, "wait") == DeviceStatus::Ok; }
    DeviceStatus queueStatus(DeviceHandle h, std::uint32_t& count) override {
        count = static_cast<std::uint32_t>(h);  // tells the test which inner handle was used
        return seen(h, "queue");
    }
    DeviceStatus read(DeviceHandle h, std::span<std::uint8_t> buffer, std::uint32_t& received) override {
        received = static_cast<std::uint32_t>(buffer.size());
        return seen(h, "read");
    }
    DeviceStatus write(DeviceHandle h, std::span<const std::uint8_t> data, std::uint32_t& written) override {
        written = static_cast<std::uint32_t>(data.size());
        return seen(h, "write");
    }
    // The call is recorded before the handle is dropped, so the first close answers Ok and a
    // second close answers InvalidHandle.
    DeviceStatus close(DeviceHandle h) override {
        const DeviceStatus status = seen(h, "close");
        opened.erase(h);
        return status;
    }

    // Keyed by inner handle, so calls.count(h) tells how many calls reached inner handle h.
    std::multimap<DeviceHandle, std::string> calls;
    std::set<DeviceHandle> opened;

private:
    // Records every call, even for unknown handles, so tests can count calls that were refused.
    DeviceStatus seen(DeviceHandle h, const char* what) {
        calls.emplace(h, what);
        return opened.count(h) != 0 ? DeviceStatus::Ok : DeviceStatus::InvalidHandle;
    }

    std::vector<Device> m_devices;
    DeviceHandle m_next;
    DeviceStatus m_countStatus;
};

struct Fixture {
    // usbCount applies only to the first backend, whose listing can be made to fail.
    Fixture(DeviceStatus usbCount = DeviceStatus::Ok) {
        auto a = std::make_unique<FakeBus>(std::vector<FakeBus::Device>{{"USB <-> KOVAN", "FT1"}}, 100, usbCount);
        auto b = std::make_unique<FakeBus>(
            std::vector<FakeBus::Device>{{"USB <-> KOVAN", "KV000001"}, {"Other", "KV000002", DeviceStatus::DeviceNotOpened}},
            100);
        // The set takes ownership of both fakes; these pointers are how tests read their records
        // afterwards.
        usb = a.get();
        sim = b.get();
        std::vector<std::unique_ptr<DeviceBus>> backends;
        backends.push_back(std::move(a));
        backends.push_back(std::move(b));
        set = std::make_unique<DeviceBusSet>(std::move(backends));
    }
    FakeBus* usb;
    FakeBus* sim;
    std::unique_ptr<DeviceBusSet> set;
};

// Indices 0 come from the first backend and 1 and 2 from the second. Index 3 is past both and must
// clear the "stale" text as well as return DeviceNotFound.
TEST(DeviceBusSet, ListingsFollowEachOtherByIndex) {
    Fixture f;
    std::uint32_t count = 0;
    ASSERT_EQ(f.set->deviceCount(count), DeviceStatus::Ok);
    EXPECT_EQ(count, 3u);
    const char* serials[] = {"FT1", "KV000001", "KV000002"};
    const char* descriptions[] = {"USB <-> KOVAN", "USB <-> KOVAN", "Other"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::string text;
        EXPECT_EQ(f.set->serialNumber(i, text), DeviceStatus::Ok);
        EXPECT_EQ(text, serials[i]);
        EXPECT_EQ(f.set->description(i, text), DeviceStatus::Ok);
        EXPECT_EQ(text, descriptions[i]);
    }
    std::string text = "stale";
    EXPECT_EQ(f.set->serialNumber(3, text), DeviceStatus::DeviceNotFound);
    EXPECT_TRUE(text.empty());
}

// A backend whose count fails is treated as listing nothing. The set's count still succeeds with
// 2, and index 0 then maps to the second backend's first device.
TEST(DeviceBusSet, BackendThatCannotListCountsAsEmpty) {
    Fixture f(DeviceStatus::OtherError);
    std::uint32_t count = 0;
    ASSERT_EQ(f.set->deviceCount(count), DeviceStatus::Ok);
    EXPECT_EQ(count, 2u);
    std::string serial;
    EXPECT_EQ(f.set->serialNumber(0, serial), DeviceStatus::Ok);
    EXPECT_EQ(serial, "KV000001");
}

TEST(DeviceBusSet, HandlesCarryCallsToTheirOwnBackend) {
    Fixture f;
    DeviceHandle usbHandle = kNoDevice;
    DeviceHandle simHandle = kNoDevice;
    ASSERT_EQ(f.set->openBySerial("FT1", usbHandle), DeviceStatus::Ok);
    ASSERT_EQ(f.set->openBySerial("KV000001", simHandle), DeviceStatus::Ok);
    // Both backends handed out inner handle 100: the set's handles must still differ.
    EXPECT_NE(usbHandle, simHandle);
    EXPECT_NE(usbHandle, kNoDevice);

    std::uint32_t n = 0;
    // The fake answers with its inner handle, so 100 shows the set passed the second backend its
    // own handle. The sim fake then holds two calls (queue, write) and the usb fake one (read).
    EXPECT_EQ(f.set->queueStatus(simHandle, n), DeviceStatus::Ok);
    EXPECT_EQ(n, 100u);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(f.set->write(simHandle, buffer, n), DeviceStatus::Ok);
    EXPECT_EQ(f.set->read(usbHandle, buffer, n), DeviceStatus::Ok);
    EXPECT_EQ(f.sim->calls.count(100), 2u);
    EXPECT_EQ(f.usb->calls.count(100), 1u);

    // After close the set handle no longer routes anywhere. Further calls give InvalidHandle and
    // waitForData gives false, while the other backend's handle keeps working.
    EXPECT_EQ(f.set->close(simHandle), DeviceStatus::Ok);
    EXPECT_TRUE(f.sim->opened.empty());
    EXPECT_EQ(f.set->queueStatus(simHandle, n), DeviceStatus::InvalidHandle);
    EXPECT_EQ(f.set->close(simHandle), DeviceStatus::InvalidHandle);
    EXPECT_FALSE(f.set->waitForData(simHandle, 0));
    EXPECT_EQ(f.set->queueStatus(usbHandle, n), DeviceStatus::Ok);
}

// h starts at 42 to show it is reset to kNoDevice on failure. An unknown serial gives
// DeviceNotFound. A listed serial whose open is refused gives DeviceNotOpened.
TEST(DeviceBusSet, OpenFailureNamesTheMostUsefulStatus) {
    Fixture f;
    DeviceHandle h = 42;
    EXPECT_EQ(f.set->openBySerial("NOPE", h), DeviceStatus::DeviceNotFound);
    EXPECT_EQ(h, kNoDevice);
    EXPECT_EQ(f.set->openBySerial("KV000002", h), DeviceStatus::DeviceNotOpened);
    EXPECT_EQ(h, kNoDevice);
}

// Both backends list "SAME". After index 1 is read from the listing, the test expects the open to
// reach the second backend, the one that listed it there, not the first match.
TEST(DeviceBusSet, OpenGoesToTheBackendThatListedTheSerial) {
    auto a = std::make_unique<FakeBus>(std::vector<FakeBus::Device>{{"USB <-> KOVAN", "SAME"}}, 100);
    auto b = std::make_unique<FakeBus>(std::vector<FakeBus::Device>{{"USB <-> KOVAN", "SAME"}}, 500);
    FakeBus* first = a.get();
    FakeBus* second = b.get();
    std::vector<std::unique_ptr<DeviceBus>> backends;
    backends.push_back(std::move(a));
    backends.push_back(std::move(b));
    DeviceBusSet set(std::move(backends));
    std::uint32_t count = 0;
    ASSERT_EQ(set.deviceCount(count), DeviceStatus::Ok);
    std::string serial;
    ASSERT_EQ(set.serialNumber(1, serial), DeviceStatus::Ok);
    DeviceHandle h = kNoDevice;
    ASSERT_EQ(set.openBySerial(serial, h), DeviceStatus::Ok);
    EXPECT_TRUE(first->opened.empty());
    EXPECT_EQ(second->opened.size(), 1u);
}

// An empty socket path gives one backend. Any named path adds a second, even one that does not
// exist.
TEST(DeviceBusSet, DefaultSetAddsTheSimulatorOnlyWhenASocketIsNamed) {
    EXPECT_EQ(DeviceBusSet::makeDefault("")->backendCount(), 1u);
    EXPECT_EQ(DeviceBusSet::makeDefault("/nonexistent/kovan.sock")->backendCount(), 2u);
}

}  // namespace
}  // namespace kovan
