#include "service/device/TDeviceManager.h"

#include <algorithm>
#include <exception>

#include "common/text/TItemStreamer.h"
#include "common/text/Utils.h"
#include "service/device/Texts.h"
#include "service/host/TMainThread.h"

namespace kovan {

TDeviceManager::TDeviceManager(TMainThread& main, std::unique_ptr<DeviceBus> bus)
    : m_main(main), m_bus(std::move(bus)) {}

TDeviceManager::~TDeviceManager() {
    shutdown();
}

bool TDeviceManager::isOurDevice(const std::string& description) {
    const std::string upper = upperAscii(description);
    return upper == devicetext::kDescriptionDalgacik || upper == devicetext::kDescriptionKovan;
}

void TDeviceManager::deviceCheck() {
    std::lock_guard g(m_lock);
    try {
        // Deleting waits for the reader's thread, which has finished all but its last lines.
        std::erase_if(m_readers, [](const std::unique_ptr<TMainBuffer>& r) { return r->terminated(); });

        std::uint32_t count = 0;
        // A bus that cannot list has no devices.
        if (m_bus->deviceCount(count) != DeviceStatus::Ok) count = 0;
        if (count == m_readers.size()) return;

        for (std::uint32_t i = 0; i < count; ++i) {
            std::string description;
            if (m_bus->description(i, description) != DeviceStatus::Ok || !isOurDevice(description)) continue;
            std::string serial;
            if (m_bus->serialNumber(i, serial) != DeviceStatus::Ok) continue;
            const bool known = std::any_of(m_readers.begin(), m_readers.end(),
                                           [&serial](const auto& r) { return r->ftdiSerial() == serial; });
            if (known) continue;
            m_readers.push_back(
                std::make_unique<TMainBuffer>(m_main, *m_bus, serial, true, &m_poller, &m_workers));
            m_readers.back()->resume();
        }
    } catch (const std::exception& e) {
        m_main.logger().error(std::string(devicetext::kDeviceCheckError) + e.what());
    }
}

int TDeviceManager::deviceCount() const {
    std::lock_guard g(m_lock);
    return static_cast<int>(m_readers.size());
}

bool TDeviceManager::firstLineCurrent() const {
    std::lock_guard g(m_lock);
    return !m_readers.empty() && m_readers.front()->lineCurrent();
}

void TDeviceManager::acknowledgeRemoval(void* reader) {
    std::lock_guard g(m_lock);
    for (const auto& r : m_readers) {
        if (static_cast<void*>(r.get()) == reader) r->signalRemoval();
    }
}

void TDeviceManager::shutdown() {
    std::lock_guard g(m_lock);
    for (const auto& r : m_readers) r->terminate();
    while (!m_readers.empty()) m_readers.pop_back();
}

std::string TDeviceManager::deviceListText() const {
    std::lock_guard g(m_lock);
    TLargeItemStreamer w(kFieldSep);
    for (std::size_t i = 0; i < m_readers.size(); ++i) {
        TZelDevice device;
        m_readers[i]->deviceInfo(static_cast<int>(i), device);
        w.addItem(device.toText());
    }
    return w.result();
}

}  // namespace kovan
