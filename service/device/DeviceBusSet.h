#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/device/DeviceBus.h"

namespace kovan {

// Several backends seen as one bus: the listings follow each other by index in the order the
// backends were given (real USB devices first, then simulated ones), and a handle opened here
// carries its calls to the backend that opened it.
//
// Threads: any. m_lock guards the listing counts and the handle table; the backend calls run
// outside it, so a slow listing never holds up a reader's reads.
class DeviceBusSet : public DeviceBus {
public:
    explicit DeviceBusSet(std::vector<std::unique_ptr<DeviceBus>> backends);

    // The service's usual set: the USB backend, and the simulator backend when simSocket is
    // not empty.
    static std::unique_ptr<DeviceBusSet> makeDefault(const std::string& simSocket);

    std::size_t backendCount() const { return m_backends.size(); }

    DeviceStatus deviceCount(std::uint32_t& count) override;
    DeviceStatus description(std::uint32_t index, std::string& text) override;
    DeviceStatus serialNumber(std::uint32_t index, std::string& text) override;

    DeviceStatus openBySerial(const std::string& serial, DeviceHandle& handle) override;
    DeviceStatus setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    DeviceStatus setUsbParameters(DeviceHandle handle, std::uint32_t inTransferSize,
                                  std::uint32_t outTransferSize) override;
    DeviceStatus resetDevice(DeviceHandle handle) override;
    DeviceStatus purge(DeviceHandle handle, std::uint32_t mask) override;
    DeviceStatus setEventNotification(DeviceHandle handle, std::uint32_t mask) override;
    bool waitForData(DeviceHandle handle, std::uint32_t timeoutMs) override;
    bool waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                      std::uint32_t timeoutMs) override;
    bool keepsReceiving(DeviceHandle handle) override;
    DeviceStatus queueStatus(DeviceHandle handle, std::uint32_t& count) override;
    DeviceStatus read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) override;
    DeviceStatus write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) override;
    DeviceStatus close(DeviceHandle handle) override;

private:
    struct Route {
        DeviceBus* backend = nullptr;
        DeviceHandle inner = kNoDevice;
    };

    // Which backend and which of its indexes a merged index names; false when out of range.
    bool locate(std::uint32_t index, DeviceBus*& backend, std::uint32_t& inner);
    bool route(DeviceHandle handle, Route& out) const;

    const std::vector<std::unique_ptr<DeviceBus>> m_backends;

    mutable std::mutex m_lock;
    std::vector<std::uint32_t> m_counts;        // guarded by m_lock: per backend, from the latest count
    bool m_counted = false;                     // guarded by m_lock
    std::map<std::string, DeviceBus*> m_serialOwners;  // guarded by m_lock: who listed a serial last
    std::map<DeviceHandle, Route> m_routes;     // guarded by m_lock
    DeviceHandle m_nextHandle = 1;              // guarded by m_lock
};

}  // namespace kovan
