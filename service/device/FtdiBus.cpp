/*
 * Drives USB serial chips through libftdi, listing them by vendor and product IDs and opening one
 * by serial number into a Port kept in a handle table. Listing uses one shared context under
 * m_listLock and caches each device's strings by USB bus and address. Every receive path goes
 * through pull, which appends what the chip delivers to the port's read-ahead buffer. queueStatus,
 * waitForData and waitForBatch fill that buffer, and read consumes it. Ports are held by
 * shared_ptr, so close only drops the table's reference, and the USB device is closed when the
 * last caller holding the Port finishes.
 */
#include "service/device/FtdiBus.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kovan {
namespace {

using Clock = std::chrono::steady_clock;

// The driver queue we stand in for is bounded as well: past this the chip is left to hold
// (and eventually drop) what the service does not read.
constexpr std::size_t kMaxReadAhead = 1u << 20;
// Each pull grows the read-ahead by this much for the chip to fill, then shrinks it back to the
// bytes actually received.
constexpr int kPullSize = 16384;
constexpr std::size_t kStringSize = 256;
// The chip's latency timer: a part-filled USB packet is sent after this long. The reader waits for
// batches of a few milliseconds (waitForBatch), so a shorter timer would only add USB transfers.
constexpr unsigned char kLatencyMs = 4;

}  // namespace

// Runs when the last shared_ptr to the port goes away, so a call still working on another thread
// keeps the context open.
FtdiBus::Port::~Port() {
    ftdi_usb_close(context);
    ftdi_free(context);
}

FtdiBus::FtdiBus() = default;

// Only the listing context is freed here; open ports are released with m_ports.
FtdiBus::~FtdiBus() {
    std::lock_guard guard(m_listLock);
    if (m_listContext != nullptr) {
        ftdi_free(m_listContext);
    }
}

// m_listed is set before anything can fail, so listedAt never lists again just because this
// attempt returned an error. The count includes devices whose strings could not be read, which
// keeps indexes in step with the listing.
DeviceStatus FtdiBus::deviceCount(std::uint32_t& count) {
    count = 0;
    std::lock_guard guard(m_listLock);
    m_listed = true;
    m_listing.clear();
    if (m_listContext == nullptr) {
        m_listContext = ftdi_new();  // also starts libusb; fails without USB support
        if (m_listContext == nullptr) {
            return DeviceStatus::OtherError;
        }
    }
    bool anyListed = false;
    std::map<std::pair<int, int>, Listed> stillThere;
    for (const int product : kProductIds) {
        ftdi_device_list* devices = nullptr;
        const int found = ftdi_usb_find_all(m_listContext, &devices, kVendorId, product);
        // A failed query for one product ID skips only that ID; the others are still listed.
        if (found < 0) {
            ftdi_list_free(&devices);
            continue;
        }
        anyListed = true;
        for (ftdi_device_list* d = devices; d != nullptr; d = d->next) {
            const std::pair<int, int> place{libusb_get_bus_number(d->dev), libusb_get_device_address(d->dev)};
            if (const auto known = m_knownStrings.find(place); known != m_knownStrings.end()) {
                m_listing.push_back(known->second);
                stillThere.insert(*known);
                continue;
            }
            char description[kStringSize] = {};
            char serial[kStringSize] = {};
            if (ftdi_usb_get_strings(m_listContext, d->dev, nullptr, 0, description, kStringSize, serial,
                                     kStringSize) == 0) {
                m_listing.push_back(Listed{description, serial});
                stillThere.emplace(place, m_listing.back());
            } else {
                // A device we may not open still counts, as the driver counts it; it just has
                // no description to match (and is asked again next time).
                m_listing.push_back(Listed{});
            }
        }
        ftdi_list_free(&devices);
    }
    // Replacing the cache with this pass's entries forgets unplugged devices. Devices whose
    // strings failed were never added, so they are asked again next time.
    m_knownStrings = std::move(stillThere);
    count = static_cast<std::uint32_t>(m_listing.size());
    // OtherError only when every product query failed; queries that succeed but find nothing give
    // Ok with a count of 0.
    return anyListed ? DeviceStatus::Ok : DeviceStatus::OtherError;
}

// Lists once on demand if nothing has been listed yet. The lock is released before calling
// deviceCount, because that call takes the same non-recursive mutex.
bool FtdiBus::listedAt(std::uint32_t index, Listed& out) {
    bool listed = false;
    {
        std::lock_guard guard(m_listLock);
        listed = m_listed;
    }
    if (!listed) {
        std::uint32_t ignored = 0;
        deviceCount(ignored);
    }
    std::lock_guard guard(m_listLock);
    if (index >= m_listing.size()) {
        return false;
    }
    out = m_listing[index];
    return true;
}

// Tries each product ID in turn, and the first open matching the serial wins. Handles come from an
// increasing counter that starts at 1.
DeviceStatus FtdiBus::openBySerial(const std::string& serial, DeviceHandle& handle) {
    handle = kNoDevice;
    if (serial.empty()) {
        return DeviceStatus::DeviceNotFound;
    }
    for (const int product : kProductIds) {
        ftdi_context* context = ftdi_new();
        if (context == nullptr) {
            return DeviceStatus::InsufficientResources;
        }
        if (ftdi_usb_open_desc(context, kVendorId, product, nullptr, serial.c_str()) != 0) {
            ftdi_free(context);
            continue;
        }
        // Set before the port is shared, so no other call can see the context without it.
        ftdi_set_latency_timer(context, kLatencyMs);
        auto port = std::make_shared<Port>(context);
        std::lock_guard guard(m_handlesLock);
        handle = m_nextHandle++;
        m_ports.emplace(handle, std::move(port));
        return DeviceStatus::Ok;
    }
    return DeviceStatus::DeviceNotFound;
}

// Returns a shared copy, so the port outlives a concurrent close for as long as the caller holds
// it.
std::shared_ptr<FtdiBus::Port> FtdiBus::find(DeviceHandle handle) const {
    std::lock_guard guard(m_handlesLock);
    const auto it = m_ports.find(handle);
    return it == m_ports.end() ? nullptr : it->second;
}

// Compacts once at least half the buffer is consumed. Example: size 1000 with readPos 600 erases
// 600 bytes, leaving size 400 and readPos 0. A full buffer reports success without reading, so
// callers do not treat backlog as failure.
bool FtdiBus::pull(Port& port, int timeoutMs) {
    if (port.readPos > 0 && port.readPos * 2 >= port.readAhead.size()) {
        port.readAhead.erase(port.readAhead.begin(), port.readAhead.begin() + static_cast<std::ptrdiff_t>(port.readPos));
        port.readPos = 0;
    }
    if (port.readAhead.size() >= kMaxReadAhead) {
        return true;
    }
    const int saved = port.context->usb_read_timeout;
    // The chip read waits at least 1 ms. The context's own timeout is restored afterwards, so it
    // stays what setTimeouts set.
    port.context->usb_read_timeout = std::max(timeoutMs, 1);
    const std::size_t old = port.readAhead.size();
    port.readAhead.resize(old + kPullSize);
    const int n = ftdi_read_data(port.context, port.readAhead.data() + old, kPullSize);
    // A negative result leaves the buffer at its old size and makes pull return false.
    port.readAhead.resize(old + static_cast<std::size_t>(std::max(n, 0)));
    port.context->usb_read_timeout = saved;
    return n >= 0;
}

DeviceStatus FtdiBus::setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) {
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    // Read and write timeouts are capped at 60 s. The read value also bounds read()'s total wait
    // through its deadline.
    port->readTimeoutMs = static_cast<int>(std::min<std::uint32_t>(readMs, 60000));
    port->context->usb_read_timeout = port->readTimeoutMs;
    port->context->usb_write_timeout = static_cast<int>(std::min<std::uint32_t>(writeMs, 60000));
    return DeviceStatus::Ok;
}

DeviceStatus FtdiBus::setUsbParameters(DeviceHandle handle, std::uint32_t inTransferSize,
                                       std::uint32_t outTransferSize) {
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    if (ftdi_read_data_set_chunksize(port->context, inTransferSize) != 0 ||
        ftdi_write_data_set_chunksize(port->context, outTransferSize) != 0) {
        return DeviceStatus::InvalidParameter;
    }
    return DeviceStatus::Ok;
}

DeviceStatus FtdiBus::resetDevice(DeviceHandle handle) {
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    return ftdi_usb_reset(port->context) == 0 ? DeviceStatus::Ok : DeviceStatus::IoError;
}

DeviceStatus FtdiBus::purge(DeviceHandle handle, std::uint32_t mask) {
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    bool ok = true;
    // Bytes already pulled into the read-ahead came from the chip before the flush, so they are
    // dropped too.
    if ((mask & kPurgeRx) != 0) {
        port->readAhead.clear();
        port->readPos = 0;
        // Calling the flush before testing ok makes both flushes run even if the first one failed.
        ok = ftdi_tciflush(port->context) == 0 && ok;
    }
    if ((mask & kPurgeTx) != 0) {
        ok = ftdi_tcoflush(port->context) == 0 && ok;
    }
    return ok ? DeviceStatus::Ok : DeviceStatus::IoError;
}

DeviceStatus FtdiBus::setEventNotification(DeviceHandle handle, std::uint32_t mask) {
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    // eventMask is atomic, so it is set without the port lock.
    port->eventMask = mask;
    return DeviceStatus::Ok;
}

bool FtdiBus::waitForData(DeviceHandle handle, std::uint32_t timeoutMs) {
    const auto port = find(handle);
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, 60000));
    // Without receive notification, or for an unknown handle, the whole timeout is slept and false
    // is returned.
    if (!port || (port->eventMask & kEventRxChar) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return false;
    }
    std::lock_guard guard(port->lock);
    // Bytes already held answer at once, without a USB read.
    if (port->readAhead.size() > port->readPos) {
        return true;
    }
    // A failed device wakes the reader too, so its next queue-status call reports the failure.
    return !pull(*port, timeout) || port->readAhead.size() > port->readPos;
}

// Holds the port lock for the whole wait.
bool FtdiBus::waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                           std::uint32_t timeoutMs) {
    const auto port = find(handle);
    if (!port || (port->eventMask & kEventRxChar) == 0) {
        return waitForData(handle, timeoutMs);
    }
    std::lock_guard guard(port->lock);
    const auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(std::min<std::uint32_t>(timeoutMs, 60000));
    bool seen = false;
    for (;;) {
        const std::size_t held = port->readAhead.size() - port->readPos;
        const auto now = Clock::now();
        if (held > 0 && !seen) {
            seen = true;
            // The first byte replaces the overall deadline with now plus latency. Example:
            // minBytes 512, latency 4 ms, first bytes at 30 ms: it returns when 512 are held or at
            // 34 ms, whichever comes first.
            deadline = now + std::chrono::milliseconds(latencyMs);
        }
        if (held >= minBytes || now >= deadline) {
            return held > 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (!pull(*port, static_cast<int>(std::max<long long>(left, 1)))) {
            return true;  // failed: the next queue-status call reports it
        }
    }
}

DeviceStatus FtdiBus::queueStatus(DeviceHandle handle, std::uint32_t& count) {
    count = 0;
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    // A 1 ms pull makes the count include what the chip has right now. A failed pull is where a
    // dead device surfaces as IoError.
    if (!pull(*port, 1)) {
        return DeviceStatus::IoError;
    }
    count = static_cast<std::uint32_t>(port->readAhead.size() - port->readPos);
    return DeviceStatus::Ok;
}

DeviceStatus FtdiBus::read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) {
    received = 0;
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    // The deadline uses readTimeoutMs, which setTimeouts caps at 60 s.
    const auto deadline = Clock::now() + std::chrono::milliseconds(port->readTimeoutMs);
    std::size_t done = 0;
    for (;;) {
        const std::size_t take = std::min(buffer.size() - done, port->readAhead.size() - port->readPos);
        std::copy_n(port->readAhead.begin() + static_cast<std::ptrdiff_t>(port->readPos), take, buffer.begin() + static_cast<std::ptrdiff_t>(done));
        port->readPos += take;
        done += take;
        // Held bytes are copied before the deadline is checked, so a zero timeout still delivers
        // what is buffered. An empty buffer returns Ok with 0 bytes.
        if (done == buffer.size() || Clock::now() >= deadline) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!pull(*port, static_cast<int>(std::max<long long>(left, 1)))) {
            // A failure after some bytes were copied still delivers those bytes with Ok.
            if (done == 0) {
                return DeviceStatus::IoError;
            }
            break;
        }
    }
    received = static_cast<std::uint32_t>(done);
    return DeviceStatus::Ok;
}

DeviceStatus FtdiBus::write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) {
    written = 0;
    const auto port = find(handle);
    if (!port) {
        return DeviceStatus::InvalidHandle;
    }
    std::lock_guard guard(port->lock);
    // A single libftdi write; a negative result is IoError, anything else is reported as the
    // written count.
    const int n = ftdi_write_data(port->context, data.data(), static_cast<int>(data.size()));
    if (n < 0) {
        return DeviceStatus::IoError;
    }
    written = static_cast<std::uint32_t>(n);
    return DeviceStatus::Ok;
}

DeviceStatus FtdiBus::close(DeviceHandle handle) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard guard(m_handlesLock);
        const auto it = m_ports.find(handle);
        if (it == m_ports.end()) {
            return DeviceStatus::InvalidHandle;
        }
        // Moving the pointer out lets any final close of the USB device happen after m_handlesLock
        // is released, when port goes out of scope.
        port = std::move(it->second);
        m_ports.erase(it);
    }
    return DeviceStatus::Ok;
}

}  // namespace kovan
