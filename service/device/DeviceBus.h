#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kovan {

// Results of the device calls, numbered as the FTDI D2XX driver numbers them so that
// log lines and tests can name a failure by the value a device reader would see.
enum class DeviceStatus : int {
    Ok = 0,
    InvalidHandle = 1,
    DeviceNotFound = 2,
    DeviceNotOpened = 3,
    IoError = 4,  // the one status a write failure is counted by
    InsufficientResources = 5,
    InvalidParameter = 6,
    InvalidArgs = 16,
    NotSupported = 17,
    OtherError = 18,
};

// An open device; 0 stands for "closed".
using DeviceHandle = std::uint64_t;
inline constexpr DeviceHandle kNoDevice = 0;

// purge() mask bits.
inline constexpr std::uint32_t kPurgeRx = 1;
inline constexpr std::uint32_t kPurgeTx = 2;

// setEventNotification() mask bit: wake waitForData() when bytes arrive.
inline constexpr std::uint32_t kEventRxChar = 1;

constexpr const char* deviceStatusName(DeviceStatus status) {
    switch (status) {
    case DeviceStatus::Ok: return "OK";
    case DeviceStatus::InvalidHandle: return "INVALID_HANDLE";
    case DeviceStatus::DeviceNotFound: return "DEVICE_NOT_FOUND";
    case DeviceStatus::DeviceNotOpened: return "DEVICE_NOT_OPENED";
    case DeviceStatus::IoError: return "IO_ERROR";
    case DeviceStatus::InsufficientResources: return "INSUFFICIENT_RESOURCES";
    case DeviceStatus::InvalidParameter: return "INVALID_PARAMETER";
    case DeviceStatus::InvalidArgs: return "INVALID_ARGS";
    case DeviceStatus::NotSupported: return "NOT_SUPPORTED";
    case DeviceStatus::OtherError: return "OTHER_ERROR";
    }
    return "UNKNOWN";
}

// The calls a device reader and the device check make on the USB interface chip, shaped like
// the vendor's D2XX driver so that the reader's logic reads the same on any backend.
//
// Listing is by index. An index refers to the listing taken by the latest deviceCount() call
// (the device check always counts first); description() or serialNumber() before any count
// take a listing of their own.
//
// Threads: listing runs on the main thread; each open handle is used by the one reader thread
// that opened it. Implementations keep the calls safe to make concurrently for different
// handles and for listing.
class DeviceBus {
public:
    virtual ~DeviceBus() = default;

    virtual DeviceStatus deviceCount(std::uint32_t& count) = 0;
    virtual DeviceStatus description(std::uint32_t index, std::string& text) = 0;
    virtual DeviceStatus serialNumber(std::uint32_t index, std::string& text) = 0;

    virtual DeviceStatus openBySerial(const std::string& serial, DeviceHandle& handle) = 0;
    virtual DeviceStatus setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) = 0;
    virtual DeviceStatus setUsbParameters(DeviceHandle handle, std::uint32_t inTransferSize,
                                          std::uint32_t outTransferSize) = 0;
    virtual DeviceStatus resetDevice(DeviceHandle handle) = 0;
    virtual DeviceStatus purge(DeviceHandle handle, std::uint32_t mask) = 0;

    // Stands in for the driver's event: after notification on kEventRxChar is set,
    // waitForData() returns true as soon as bytes are waiting (or the device went away),
    // false after timeoutMs without any.
    virtual DeviceStatus setEventNotification(DeviceHandle handle, std::uint32_t mask) = 0;
    virtual bool waitForData(DeviceHandle handle, std::uint32_t timeoutMs) = 0;
    // Waits for a batch, as a USB bulk transfer with its latency timer delivers one: returns true once at
    // least minBytes are waiting, or latencyMs after the first waiting bytes were seen in this call (or
    // at once when the device went away), false after timeoutMs without any byte. A reader that waits
    // this way wakes once per batch instead of once per frame. This form waits for the first bytes and
    // then gives the rest of the batch the latency time; a backend that can wait for a byte count does
    // better.
    virtual bool waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                              std::uint32_t timeoutMs);

    // True when the backend keeps receiving a device's stream while nobody reads it, with room for
    // seconds of it (a socket's or a driver's queue). Such devices may share one reader thread that looks
    // at each of them once per batch; a backend that must be pulled continuously (or the chip's own small
    // buffer overflows) keeps a reader thread per device.
    virtual bool keepsReceiving(DeviceHandle) { return false; }

    // Bytes waiting to be read. A device that went away answers with a non-zero status.
    virtual DeviceStatus queueStatus(DeviceHandle handle, std::uint32_t& count) = 0;
    // Waits up to the read time-out for buffer.size() bytes; received may be smaller.
    virtual DeviceStatus read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) = 0;
    // DeviceStatus::IoError when the bytes could not be written.
    virtual DeviceStatus write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) = 0;
    virtual DeviceStatus close(DeviceHandle handle) = 0;
};

// One device of a backend's latest listing.
struct ListedDevice {
    std::string description;
    std::string serial;
};

// A backend that keeps its latest listing answers description and serial by index from it.
class ListingDeviceBus : public DeviceBus {
public:
    DeviceStatus description(std::uint32_t index, std::string& text) override {
        return listedField(index, text, &ListedDevice::description);
    }
    DeviceStatus serialNumber(std::uint32_t index, std::string& text) override {
        return listedField(index, text, &ListedDevice::serial);
    }

protected:
    // The entry at index of the latest listing; lists first when nothing was listed yet.
    virtual bool listedAt(std::uint32_t index, ListedDevice& out) = 0;

private:
    DeviceStatus listedField(std::uint32_t index, std::string& text, std::string ListedDevice::*field) {
        ListedDevice entry;
        if (!listedAt(index, entry)) {
            text.clear();
            return DeviceStatus::DeviceNotFound;
        }
        text = entry.*field;
        return DeviceStatus::Ok;
    }
};

}  // namespace kovan
