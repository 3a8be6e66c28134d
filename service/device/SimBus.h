#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/device/DeviceBus.h"

namespace kovan {

// Devices served by kovan-devsim on a Unix socket (tools/devsim/PROTOCOL.md has the protocol).
// Listing is one short "LIST" connection per count; each open device is one stream connection
// whose bytes are the device stream one way and the device commands the other. An absent socket,
// or nobody listening on it, means no devices and is not an error. A stream the simulator closed
// (the device was unplugged) answers queueStatus() and read() with IoError once its last bytes
// are read, as an unplugged USB device does.
//
// Threads: listing from any thread (m_listLock), handle table under m_handlesLock; an open
// stream is used by its reader thread only, and its socket closes when the last call using it
// returns after close().
class SimBus : public ListingDeviceBus {
public:
    explicit SimBus(std::string socketPath);
    ~SimBus() override;

    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    DeviceStatus deviceCount(std::uint32_t& count) override;

    DeviceStatus openBySerial(const std::string& serial, DeviceHandle& handle) override;
    DeviceStatus setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    DeviceStatus setUsbParameters(DeviceHandle handle, std::uint32_t inTransferSize,
                                  std::uint32_t outTransferSize) override;
    DeviceStatus resetDevice(DeviceHandle handle) override;
    DeviceStatus purge(DeviceHandle handle, std::uint32_t mask) override;
    DeviceStatus setEventNotification(DeviceHandle handle, std::uint32_t mask) override;
    bool waitForData(DeviceHandle handle, std::uint32_t timeoutMs) override;
    // A socket wakes on every byte, so once the first bytes are there the rest of a short batch is given
    // the latency time asleep. Once a stream flows, the next wait sleeps the latency first and takes what
    // came meanwhile: one wake-up per batch (a stream that went quiet is waited for as at first).
    bool waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                      std::uint32_t timeoutMs) override;
    // The socket keeps what the simulator sends (hundreds of kilobytes, seconds of stream).
    bool keepsReceiving(DeviceHandle) override { return true; }
    DeviceStatus queueStatus(DeviceHandle handle, std::uint32_t& count) override;
    DeviceStatus read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) override;
    DeviceStatus write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) override;
    DeviceStatus close(DeviceHandle handle) override;

private:
    using Listed = ListedDevice;

    struct Stream {
        explicit Stream(int socket) : fd(socket) {}
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        const int fd;
        std::atomic<std::uint32_t> readTimeoutMs{300};
        std::atomic<std::uint32_t> writeTimeoutMs{300};
        std::atomic<std::uint32_t> eventMask{0};
        // The last batch wait found bytes: the stream is expected to flow on (see waitForBatch).
        std::atomic<bool> flowing{false};
    };

    // Asks the simulator for its devices; an unreachable simulator lists none.
    std::vector<Listed> fetchListing() const;
    // A connected, non-blocking socket, or -1.
    int connectSocket() const;
    std::shared_ptr<Stream> find(DeviceHandle handle) const;
    bool listedAt(std::uint32_t index, Listed& out) override;

    const std::string m_socketPath;

    std::mutex m_listLock;
    std::vector<Listed> m_listing;  // guarded by m_listLock
    bool m_listed = false;          // guarded by m_listLock

    mutable std::mutex m_handlesLock;
    std::map<DeviceHandle, std::shared_ptr<Stream>> m_streams;  // guarded by m_handlesLock
    DeviceHandle m_nextHandle = 1;                              // guarded by m_handlesLock
};

}  // namespace kovan
