/*
 * Keeps one reader for each device on the bus whose description matches either of two names, with
 * every list access under m_lock. deviceCheck deletes terminated readers and, when the bus count
 * differs from the number of readers, starts a reader for each matching serial that is not yet
 * served. The count, list and line queries consider only readers that have not stopped, and
 * shutdown terminates and deletes them all.
 */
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
    // Upper-casing makes the match ignore case.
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
        // The bus count includes devices that are not ours, so while one is plugged in the scan
        // runs on every check; equal counts skip it.
        if (count == m_readers.size()) return;

        for (std::uint32_t i = 0; i < count; ++i) {
            std::string description;
            // A device whose description or serial cannot be read is skipped here and tried again
            // at the next check that scans.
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
    return static_cast<int>(
        std::count_if(m_readers.begin(), m_readers.end(), [](const auto& r) { return !r->stopped(); }));
}

bool TDeviceManager::firstLineCurrent() const {
    std::lock_guard g(m_lock);
    const auto first =
        std::find_if(m_readers.begin(), m_readers.end(), [](const auto& r) { return !r->stopped(); });
    // Only the first reader that has not stopped is asked, in the order readers were added.
    return first != m_readers.end() && (*first)->lineCurrent();
}

void TDeviceManager::acknowledgeRemoval(void* reader) {
    std::lock_guard g(m_lock);
    for (const auto& r : m_readers) {
        // The reader is matched by its address; an address no longer in the list is ignored.
        if (static_cast<void*>(r.get()) == reader) r->signalRemoval();
    }
}

void TDeviceManager::shutdown() {
    std::lock_guard g(m_lock);
    // Every reader is told to terminate before the first is deleted; each deletion from the back
    // then waits for that reader's thread.
    for (const auto& r : m_readers) r->terminate();
    while (!m_readers.empty()) m_readers.pop_back();
}

std::string TDeviceManager::deviceListText() const {
    std::lock_guard g(m_lock);
    // A reader whose device has gone is left out at once: clients ask for the list when the device's
    // channels go, which may come before the next device check deletes the reader.
    TLargeItemStreamer w(kFieldSep);
    int position = 0;
    for (const auto& r : m_readers) {
        if (r->stopped()) continue;
        TZelDevice device;
        // Positions number the listed readers only, from 0.
        r->deviceInfo(position++, device);
        w.addItem(device.toText());
    }
    return w.result();
}

}  // namespace kovan
