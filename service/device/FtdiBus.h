#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/device/DeviceBus.h"

struct ftdi_context;

namespace kovan {

// Real USB devices through libftdi1. libftdi has no driver-side receive queue, so each open
// device keeps a read-ahead buffer that queueStatus() and waitForData() fill with short reads;
// its size stands in for the driver's queue count.
//
// Threads: listing under m_listLock (one libftdi context for listing); handle table under
// m_handlesLock; each device's context and read-ahead under its own lock, used in practice
// by its reader thread only.
class FtdiBus : public ListingDeviceBus {
public:
    static constexpr int kVendorId = 0x0403;
    static constexpr int kProductIds[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

    FtdiBus();
    ~FtdiBus() override;

    FtdiBus(const FtdiBus&) = delete;
    FtdiBus& operator=(const FtdiBus&) = delete;

    DeviceStatus deviceCount(std::uint32_t& count) override;

    DeviceStatus openBySerial(const std::string& serial, DeviceHandle& handle) override;
    DeviceStatus setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    DeviceStatus setUsbParameters(DeviceHandle handle, std::uint32_t inTransferSize,
                                  std::uint32_t outTransferSize) override;
    DeviceStatus resetDevice(DeviceHandle handle) override;
    DeviceStatus purge(DeviceHandle handle, std::uint32_t mask) override;
    DeviceStatus setEventNotification(DeviceHandle handle, std::uint32_t mask) override;
    bool waitForData(DeviceHandle handle, std::uint32_t timeoutMs) override;
    // Pulls from the chip until minBytes are held or the latency has passed since the first of them.
    bool waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                      std::uint32_t timeoutMs) override;
    DeviceStatus queueStatus(DeviceHandle handle, std::uint32_t& count) override;
    DeviceStatus read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) override;
    DeviceStatus write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) override;
    DeviceStatus close(DeviceHandle handle) override;

private:
    using Listed = ListedDevice;

    struct Port {
        explicit Port(ftdi_context* c) : context(c) {}
        ~Port();
        Port(const Port&) = delete;
        Port& operator=(const Port&) = delete;

        std::mutex lock;
        ftdi_context* const context;             // guarded by lock
        std::vector<std::uint8_t> readAhead;     // guarded by lock: bytes taken from the chip, not yet read
        std::size_t readPos = 0;                 // guarded by lock: first unread byte of readAhead
        int readTimeoutMs = 300;                 // guarded by lock
        std::atomic<std::uint32_t> eventMask{0};
    };

    // Takes what the chip has now (waiting at most timeoutMs) into the read-ahead buffer.
    // False when the device failed.
    static bool pull(Port& port, int timeoutMs);
    std::shared_ptr<Port> find(DeviceHandle handle) const;
    bool listedAt(std::uint32_t index, Listed& out) override;

    std::mutex m_listLock;
    ftdi_context* m_listContext = nullptr;  // guarded by m_listLock; created on first listing
    std::vector<Listed> m_listing;          // guarded by m_listLock
    // guarded by m_listLock: strings read before, by USB bus and address, so a listing every
    // second does not open every device to ask again
    std::map<std::pair<int, int>, Listed> m_knownStrings;
    bool m_listed = false;                  // guarded by m_listLock

    mutable std::mutex m_handlesLock;
    std::map<DeviceHandle, std::shared_ptr<Port>> m_ports;  // guarded by m_handlesLock
    DeviceHandle m_nextHandle = 1;                          // guarded by m_handlesLock
};

}  // namespace kovan
