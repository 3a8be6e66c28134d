/*
 * Keeps a whole device bus in memory for service tests. The test side plugs and unplugs listed
 * devices, queues stream bytes per serial and reads back the calls, write counts, read times and
 * batch requests the service made. The service side sees the listing as it stood at its latest
 * deviceCount. Each successful openBySerial gives a new handle, and reads drain the byte queue of
 * that handle's serial. One mutex guards all state except the keeps-receiving flag, and a
 * condition variable wakes waitForData when bytes are sent or a device is unplugged. SharedBus
 * forwards every call to a bus held in a shared_ptr.
 */
#pragma once
// A device bus in memory: a test lists devices, hands them stream bytes, unplugs them and reads back the
// calls and commands the service made.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/device/DeviceBus.h"

namespace kovan::test {

class FakeDeviceBus : public DeviceBus {
public:
    // openable false makes openBySerial answer DeviceNotOpened while the device stays listed.
    struct Listed {
        std::string serial;
        std::string description = "USB <-> KOVAN";
        bool openable = true;
    };

    // ---- the test's side ----
    void plug(Listed device) {
        // There is no notify here: the new device shows only from the service's next deviceCount.
        std::lock_guard g(m_lock);
        m_listed.push_back(std::move(device));
    }
    // Takes the device off the listing; its open stream fails from now on.
    void unplug(const std::string& serial) {
        std::lock_guard g(m_lock);
        // Removes every entry with that serial. It also marks open streams failed, so their reads,
        // queue checks and writes give IoError and any waitForData wakes.
        std::erase_if(m_listed, [&](const Listed& d) { return d.serial == serial; });
        for (auto& [handle, stream] : m_streams)
            if (stream.serial == serial) stream.failed = true;
        m_changed.notify_all();
    }
    // Bytes the open stream of `serial` delivers next (kept until the device is opened).
    void send(const std::string& serial, const std::vector<std::uint8_t>& bytes) {
        std::lock_guard g(m_lock);
        // Queues are keyed by serial, not handle: bytes sent before an open wait for it, and a
        // reopen of the same serial continues the same queue.
        auto& q = m_queued[serial];
        q.insert(q.end(), bytes.begin(), bytes.end());
        m_changed.notify_all();
    }
    // Whether the bus says it keeps receiving while nobody reads (the devices then share one reader).
    void setKeepsReceiving(bool keeps) { m_keepsReceiving = keeps; }
    std::vector<std::string> calls() const {
        std::lock_guard g(m_lock);
        return m_calls;
    }
    int opens(const std::string& serial) const {
        std::lock_guard g(m_lock);
        int n = 0;
        // Counts open attempts, failed ones included, since openBySerial records before checking
        // the listing.
        for (const auto& c : m_calls) n += c == "open " + serial ? 1 : 0;
        return n;
    }
    // When each read of the device's stream that returned bytes was made.
    std::vector<std::chrono::steady_clock::time_point> readTimes(const std::string& serial) const {
        std::lock_guard g(m_lock);
        const auto it = m_readTimes.find(serial);
        return it == m_readTimes.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
    }
    std::size_t writeCount() const {
        std::lock_guard g(m_lock);
        return m_writeCount;
    }
    std::vector<std::vector<std::uint8_t>> firstWrites() const {
        std::lock_guard g(m_lock);
        return m_firstWrites;
    }

    // ---- DeviceBus ----
    DeviceStatus deviceCount(std::uint32_t& count) override {
        std::lock_guard g(m_lock);
        // Snapshots the listing. description and serialNumber index into this copy, so a plug or
        // unplug between the count and those lookups does not shift indices.
        m_listing = m_listed;
        count = static_cast<std::uint32_t>(m_listing.size());
        return DeviceStatus::Ok;
    }
    DeviceStatus description(std::uint32_t index, std::string& text) override {
        std::lock_guard g(m_lock);
        if (index >= m_listing.size()) return DeviceStatus::DeviceNotFound;
        text = m_listing[index].description;
        return DeviceStatus::Ok;
    }
    DeviceStatus serialNumber(std::uint32_t index, std::string& text) override {
        std::lock_guard g(m_lock);
        if (index >= m_listing.size()) return DeviceStatus::DeviceNotFound;
        text = m_listing[index].serial;
        return DeviceStatus::Ok;
    }
    DeviceStatus openBySerial(const std::string& serial, DeviceHandle& handle) override {
        std::lock_guard g(m_lock);
        // Recorded even when the serial is unknown or cannot be opened.
        m_calls.push_back("open " + serial);
        for (const Listed& d : m_listed) {
            if (d.serial != serial) continue;
            if (!d.openable) return DeviceStatus::DeviceNotOpened;
            // Handles start at 1 and are never reused, even after close.
            handle = m_nextHandle++;
            m_streams[handle].serial = serial;
            return DeviceStatus::Ok;
        }
        return DeviceStatus::DeviceNotFound;
    }
    // record refuses handles that are not open without recording them. It does record calls on a
    // failed stream.
    DeviceStatus setTimeouts(DeviceHandle h, std::uint32_t readMs, std::uint32_t writeMs) override {
        return record(h, "timeouts " + std::to_string(readMs) + " " + std::to_string(writeMs));
    }
    DeviceStatus setUsbParameters(DeviceHandle h, std::uint32_t in, std::uint32_t out) override {
        return record(h, "usb " + std::to_string(in) + " " + std::to_string(out));
    }
    DeviceStatus resetDevice(DeviceHandle h) override { return record(h, "reset"); }
    DeviceStatus purge(DeviceHandle h, std::uint32_t mask) override {
        return record(h, "purge " + std::to_string(mask));
    }
    DeviceStatus setEventNotification(DeviceHandle h, std::uint32_t mask) override {
        return record(h, "events " + std::to_string(mask));
    }
    bool waitForData(DeviceHandle h, std::uint32_t timeoutMs) override {
        std::unique_lock g(m_lock);
        // Returns true at once if bytes are queued or the stream failed. Otherwise it waits until
        // send or unplug notifies and the predicate holds, or returns false on timeout.
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                  [&] { return waitingLocked(h) > 0; });
    }
    // Remembers the batch the reader asked for last, then waits as the generic form does.
    bool waitForBatch(DeviceHandle h, std::uint32_t minBytes, std::uint32_t latencyMs,
                      std::uint32_t timeoutMs) override {
        {
            // The lock is dropped before the generic form runs; m_lock is not recursive, so
            // holding it across any call back into this bus's locking methods would deadlock.
            std::lock_guard g(m_lock);
            m_lastBatch = {minBytes, latencyMs};
        }
        return DeviceBus::waitForBatch(h, minBytes, latencyMs, timeoutMs);
    }
    // (bytes, latency ms) of the latest batch wait; (0, 0) before any.
    bool keepsReceiving(DeviceHandle) override { return m_keepsReceiving; }
    std::pair<std::uint32_t, std::uint32_t> lastBatch() const {
        std::lock_guard g(m_lock);
        return m_lastBatch;
    }
    DeviceStatus queueStatus(DeviceHandle h, std::uint32_t& count) override {
        std::lock_guard g(m_lock);
        // count is zeroed first so every failure path reports no bytes.
        count = 0;
        auto it = m_streams.find(h);
        if (it == m_streams.end()) return DeviceStatus::InvalidHandle;
        if (it->second.failed) return DeviceStatus::IoError;
        count = static_cast<std::uint32_t>(waitingLocked(h));
        return DeviceStatus::Ok;
    }
    DeviceStatus read(DeviceHandle h, std::span<std::uint8_t> buffer, std::uint32_t& received) override {
        std::lock_guard g(m_lock);
        received = 0;
        auto it = m_streams.find(h);
        if (it == m_streams.end()) return DeviceStatus::InvalidHandle;
        if (it->second.failed) return DeviceStatus::IoError;
        auto& q = m_queued[it->second.serial];
        // Copies bytes in the order they were sent, up to the buffer size; what is left stays
        // queued for the next read.
        while (received < buffer.size() && !q.empty()) {
            buffer[received++] = q.front();
            q.pop_front();
        }
        // Only reads that returned bytes are timestamped, so readTimes shows the reader's pacing
        // while data flows.
        if (received > 0) m_readTimes[it->second.serial].push_back(std::chrono::steady_clock::now());
        return DeviceStatus::Ok;
    }
    DeviceStatus write(DeviceHandle h, std::span<const std::uint8_t> data, std::uint32_t& written) override {
        std::lock_guard g(m_lock);
        written = 0;
        auto it = m_streams.find(h);
        // Unlike the other calls, an unknown handle gives IoError here, not InvalidHandle.
        if (it == m_streams.end() || it->second.failed) return DeviceStatus::IoError;
        ++m_writeCount;
        // Only the first 50 writes are kept; writeCount counts every successful write.
        if (m_firstWrites.size() < 50) m_firstWrites.emplace_back(data.begin(), data.end());
        written = static_cast<std::uint32_t>(data.size());
        return DeviceStatus::Ok;
    }
    DeviceStatus close(DeviceHandle h) override {
        std::lock_guard g(m_lock);
        // Logs "close" without a serial. Bytes still queued for the serial stay for a later open.
        m_calls.push_back("close");
        m_streams.erase(h);
        return DeviceStatus::Ok;
    }

private:
    struct Stream {
        std::string serial;
        bool failed = false;
    };
    // Shared by the configuration calls: it logs the call text only for an open handle.
    DeviceStatus record(DeviceHandle h, const std::string& call) {
        std::lock_guard g(m_lock);
        if (m_streams.find(h) == m_streams.end()) return DeviceStatus::InvalidHandle;
        m_calls.push_back(call);
        return DeviceStatus::Ok;
    }
    // The caller must hold m_lock. An unknown or closed handle also counts as 1 waiting byte, so
    // its waiter returns at once instead of sleeping to the timeout.
    std::size_t waitingLocked(DeviceHandle h) {
        auto it = m_streams.find(h);
        if (it == m_streams.end() || it->second.failed) return 1;  // a failed device wakes its reader at once
        return m_queued[it->second.serial].size();
    }

    mutable std::mutex m_lock;
    std::atomic<bool> m_keepsReceiving{false};
    std::condition_variable m_changed;
    std::vector<Listed> m_listed;   // guarded by m_lock
    std::vector<Listed> m_listing;  // guarded by m_lock: as of the latest count
    // Open streams by handle; an entry is removed on close and marked failed on unplug.
    std::map<DeviceHandle, Stream> m_streams;
    std::pair<std::uint32_t, std::uint32_t> m_lastBatch{0, 0};  // guarded by m_lock
    std::map<std::string, std::deque<std::uint8_t>> m_queued;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> m_readTimes;
    std::vector<std::string> m_calls;
    std::size_t m_writeCount = 0;
    std::vector<std::vector<std::uint8_t>> m_firstWrites;
    DeviceHandle m_nextHandle = 1;
};

// Hands a shared bus to an owner that wants its own (the device manager), so the test can still look at
// the bus after the owner is gone.
class SharedBus : public DeviceBus {
public:
    // Shares ownership, so the inner bus outlives the owner that destroys this wrapper.
    explicit SharedBus(std::shared_ptr<DeviceBus> bus) : m_bus(std::move(bus)) {}
    DeviceStatus deviceCount(std::uint32_t& c) override { return m_bus->deviceCount(c); }
    DeviceStatus description(std::uint32_t i, std::string& t) override { return m_bus->description(i, t); }
    DeviceStatus serialNumber(std::uint32_t i, std::string& t) override { return m_bus->serialNumber(i, t); }
    DeviceStatus openBySerial(const std::string& s, DeviceHandle& h) override {
        return m_bus->openBySerial(s, h);
    }
    DeviceStatus setTimeouts(DeviceHandle h, std::uint32_t r, std::uint32_t w) override {
        return m_bus->setTimeouts(h, r, w);
    }
    DeviceStatus setUsbParameters(DeviceHandle h, std::uint32_t i, std::uint32_t o) override {
        return m_bus->setUsbParameters(h, i, o);
    }
    DeviceStatus resetDevice(DeviceHandle h) override { return m_bus->resetDevice(h); }
    DeviceStatus purge(DeviceHandle h, std::uint32_t m) override { return m_bus->purge(h, m); }
    DeviceStatus setEventNotification(DeviceHandle h, std::uint32_t m) override {
        return m_bus->setEventNotification(h, m);
    }
    bool waitForData(DeviceHandle h, std::uint32_t t) override { return m_bus->waitForData(h, t); }
    // Forwarded explicitly so the inner bus's own waitForBatch and keepsReceiving run, not the
    // DeviceBus defaults.
    bool waitForBatch(DeviceHandle h, std::uint32_t minBytes, std::uint32_t latencyMs, std::uint32_t t) override {
        return m_bus->waitForBatch(h, minBytes, latencyMs, t);
    }
    bool keepsReceiving(DeviceHandle h) override { return m_bus->keepsReceiving(h); }
    DeviceStatus queueStatus(DeviceHandle h, std::uint32_t& c) override { return m_bus->queueStatus(h, c); }
    DeviceStatus read(DeviceHandle h, std::span<std::uint8_t> b, std::uint32_t& r) override {
        return m_bus->read(h, b, r);
    }
    DeviceStatus write(DeviceHandle h, std::span<const std::uint8_t> d, std::uint32_t& w) override {
        return m_bus->write(h, d, w);
    }
    DeviceStatus close(DeviceHandle h) override { return m_bus->close(h); }

private:
    std::shared_ptr<DeviceBus> m_bus;
};

}  // namespace kovan::test
