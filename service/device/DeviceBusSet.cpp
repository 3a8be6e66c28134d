/*
 * Joins several DeviceBus backends into one. deviceCount stores each backend's count, and locate
 * turns a merged index into a backend and its own index. openBySerial hands out this set's own
 * handles, each mapped to a backend and that backend's handle. Every per-handle call copies its
 * route under m_lock, then calls the backend outside the lock. serialNumber records which backend
 * listed a serial so that openBySerial tries that backend first.
 */
#include "service/device/DeviceBusSet.h"

#include "service/device/FtdiBus.h"
#include "service/device/SimBus.h"

namespace kovan {
namespace {

// Caps m_serialOwners. A full map is emptied, not trimmed, so a later open may simply try backends
// in their usual order.
constexpr std::size_t kMaxRememberedSerials = 1024;

}  // namespace

// m_counts starts at zero per backend, so no index is found until a listing is taken; locate takes
// one when none has been.
DeviceBusSet::DeviceBusSet(std::vector<std::unique_ptr<DeviceBus>> backends)
    : m_backends(std::move(backends)), m_counts(m_backends.size(), 0) {}

std::unique_ptr<DeviceBusSet> DeviceBusSet::makeDefault(const std::string& simSocket) {
    std::vector<std::unique_ptr<DeviceBus>> backends;
    backends.push_back(std::make_unique<FtdiBus>());
    if (!simSocket.empty()) {
        backends.push_back(std::make_unique<SimBus>(simSocket));
    }
    return std::make_unique<DeviceBusSet>(std::move(backends));
}

DeviceStatus DeviceBusSet::deviceCount(std::uint32_t& count) {
    count = 0;
    // Counts are gathered without the lock and stored together, so locate never mixes two
    // listings. Backends with 2 and 3 devices give a count of 5.
    std::vector<std::uint32_t> counts(m_backends.size(), 0);
    DeviceStatus firstFailure = DeviceStatus::Ok;
    // With no backends the answer is Ok with a count of 0. When every backend fails, the first
    // failure is returned, and a failing backend counts 0.
    bool anyOk = m_backends.empty();
    for (std::size_t i = 0; i < m_backends.size(); ++i) {
        std::uint32_t n = 0;
        const DeviceStatus status = m_backends[i]->deviceCount(n);
        if (status == DeviceStatus::Ok) {
            counts[i] = n;
            count += n;
            anyOk = true;
        } else if (firstFailure == DeviceStatus::Ok) {
            // A backend that cannot list (no USB access, say) simply has no devices; the others
            // still count.
            firstFailure = status;
        }
    }
    {
        std::lock_guard guard(m_lock);
        m_counts = std::move(counts);
        m_counted = true;
    }
    return anyOk ? DeviceStatus::Ok : firstFailure;
}

bool DeviceBusSet::locate(std::uint32_t index, DeviceBus*& backend, std::uint32_t& inner) {
    bool counted = false;
    {
        std::lock_guard guard(m_lock);
        counted = m_counted;
    }
    // deviceCount takes m_lock itself and calls the backends, so it runs here with the lock
    // released.
    if (!counted) {
        std::uint32_t ignored = 0;
        deviceCount(ignored);
    }
    std::lock_guard guard(m_lock);
    // With counts {2, 3}, index 3 is not below 2, so rest becomes 1, which is below 3: the second
    // backend's index 1. Index 5 runs past both and gives false.
    std::uint32_t rest = index;
    for (std::size_t i = 0; i < m_backends.size(); ++i) {
        if (rest < m_counts[i]) {
            backend = m_backends[i].get();
            inner = rest;
            return true;
        }
        rest -= m_counts[i];
    }
    return false;
}

DeviceStatus DeviceBusSet::description(std::uint32_t index, std::string& text) {
    // text is cleared first so that a failed lookup leaves it empty.
    text.clear();
    DeviceBus* backend = nullptr;
    std::uint32_t inner = 0;
    if (!locate(index, backend, inner)) {
        return DeviceStatus::DeviceNotFound;
    }
    return backend->description(inner, text);
}

DeviceStatus DeviceBusSet::serialNumber(std::uint32_t index, std::string& text) {
    text.clear();
    DeviceBus* backend = nullptr;
    std::uint32_t inner = 0;
    if (!locate(index, backend, inner)) {
        return DeviceStatus::DeviceNotFound;
    }
    const DeviceStatus status = backend->serialNumber(inner, text);
    // Only a successful, non-empty serial is recorded, and the backend that listed it most
    // recently owns it.
    if (status == DeviceStatus::Ok && !text.empty()) {
        std::lock_guard guard(m_lock);
        if (m_serialOwners.size() >= kMaxRememberedSerials) {
            m_serialOwners.clear();
        }
        m_serialOwners[text] = backend;
    }
    return status;
}

DeviceStatus DeviceBusSet::openBySerial(const std::string& serial, DeviceHandle& handle) {
    handle = kNoDevice;
    // The backend that listed the serial goes first: opening a simulated device should not
    // cost a USB scan.
    std::vector<DeviceBus*> order;
    {
        std::lock_guard guard(m_lock);
        if (const auto it = m_serialOwners.find(serial); it != m_serialOwners.end()) {
            order.push_back(it->second);
        }
    }
    // The remaining backends follow in their given order; the owner already at the front is
    // skipped so it is not tried twice.
    for (const auto& backend : m_backends) {
        if (order.empty() || order.front() != backend.get()) {
            order.push_back(backend.get());
        }
    }
    DeviceStatus last = DeviceStatus::DeviceNotFound;
    for (DeviceBus* backend : order) {
        DeviceHandle inner = kNoDevice;
        const DeviceStatus status = backend->openBySerial(serial, inner);
        if (status == DeviceStatus::Ok) {
            std::lock_guard guard(m_lock);
            // Handles are counted up from 1 by this set, so kNoDevice is never handed out.
            // m_routes is keyed by this set's handle, so equal handle values from different
            // backends stay apart.
            handle = m_nextHandle++;
            m_routes[handle] = Route{backend, inner};
            return DeviceStatus::Ok;
        }
        // "Not found" from one backend says nothing about the next one; any other failure
        // (found but busy, say) is the more useful answer.
        if (status != DeviceStatus::DeviceNotFound) {
            // When several backends fail in different ways, the failure from the later one in
            // order is returned.
            last = status;
        }
    }
    // DeviceNotFound only when there are no backends or every backend answered that way.
    return last;
}

bool DeviceBusSet::route(DeviceHandle handle, Route& out) const {
    // The route is copied out so the backend call runs without the lock held.
    std::lock_guard guard(m_lock);
    const auto it = m_routes.find(handle);
    if (it == m_routes.end()) {
        return false;
    }
    out = it->second;
    return true;
}

DeviceStatus DeviceBusSet::setTimeouts(DeviceHandle handle, std::uint32_t readMs, std::uint32_t writeMs) {
    Route r;
    return route(handle, r) ? r.backend->setTimeouts(r.inner, readMs, writeMs) : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::setUsbParameters(DeviceHandle handle, std::uint32_t inTransferSize,
                                            std::uint32_t outTransferSize) {
    Route r;
    return route(handle, r) ? r.backend->setUsbParameters(r.inner, inTransferSize, outTransferSize)
                            : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::resetDevice(DeviceHandle handle) {
    Route r;
    return route(handle, r) ? r.backend->resetDevice(r.inner) : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::purge(DeviceHandle handle, std::uint32_t mask) {
    Route r;
    return route(handle, r) ? r.backend->purge(r.inner, mask) : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::setEventNotification(DeviceHandle handle, std::uint32_t mask) {
    Route r;
    return route(handle, r) ? r.backend->setEventNotification(r.inner, mask) : DeviceStatus::InvalidHandle;
}

bool DeviceBusSet::waitForData(DeviceHandle handle, std::uint32_t timeoutMs) {
    Route r;
    // An unknown handle answers false at once, as a timeout would.
    return route(handle, r) && r.backend->waitForData(r.inner, timeoutMs);
}

bool DeviceBusSet::waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                                std::uint32_t timeoutMs) {
    Route r;
    return route(handle, r) && r.backend->waitForBatch(r.inner, minBytes, latencyMs, timeoutMs);
}

bool DeviceBusSet::keepsReceiving(DeviceHandle handle) {
    Route r;
    return route(handle, r) && r.backend->keepsReceiving(r.inner);
}

DeviceStatus DeviceBusSet::queueStatus(DeviceHandle handle, std::uint32_t& count) {
    // count, received and written are zeroed first, so an unknown handle leaves them at 0.
    count = 0;
    Route r;
    return route(handle, r) ? r.backend->queueStatus(r.inner, count) : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::uint32_t& received) {
    received = 0;
    Route r;
    return route(handle, r) ? r.backend->read(r.inner, buffer, received) : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::write(DeviceHandle handle, std::span<const std::uint8_t> data, std::uint32_t& written) {
    written = 0;
    Route r;
    return route(handle, r) ? r.backend->write(r.inner, data, written) : DeviceStatus::InvalidHandle;
}

DeviceStatus DeviceBusSet::close(DeviceHandle handle) {
    Route r;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_routes.find(handle);
        if (it == m_routes.end()) {
            return DeviceStatus::InvalidHandle;
        }
        r = it->second;
        // The route is erased before the backend closes, so no later call through this set reaches
        // the inner handle, and a second close answers InvalidHandle.
        m_routes.erase(it);
    }
    return r.backend->close(r.inner);
}

}  // namespace kovan
