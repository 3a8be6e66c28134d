#pragma once
// The service's device readers: the reader list with its lock, the device check that deletes ended readers
// and starts one reader per newly listed device, the device list for clients, and the shutdown.
//
// Threads: deviceCheck(), acknowledgeRemoval() and shutdown() run on the main thread; deviceCount(),
// firstLineCurrent() and deviceListText() may come from any thread. m_lock guards the reader list; readers
// are created and deleted only under it, on the main thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/channel/TBlockWorkers.h"
#include "service/device/DeviceBus.h"
#include "service/device/TDevicePoller.h"
#include "service/device/TMainBuffer.h"
#include "service/host/ServiceSeams.h"

namespace kovan {

class TMainThread;

class TDeviceManager : public IDeviceManager {
public:
    TDeviceManager(TMainThread& main, std::unique_ptr<DeviceBus> bus);
    ~TDeviceManager() override;
    TDeviceManager(const TDeviceManager&) = delete;
    TDeviceManager& operator=(const TDeviceManager&) = delete;

    // True for the descriptions (any letter case) of the system's devices.
    static bool isOurDevice(const std::string& description);

    void deviceCheck() override;
    int deviceCount() const override;
    bool firstLineCurrent() const override;
    void acknowledgeRemoval(void* reader) override;
    void shutdown() override;
    // One TZelDevice item per reader, in list order, as a list text.
    std::string deviceListText() const override;

private:
    TMainThread& m_main;
    const std::unique_ptr<DeviceBus> m_bus;
    // The channels' block workers and the reader shared by the devices whose bus keeps receiving; before
    // the readers, which use them until they are deleted.
    TBlockWorkers m_workers;
    TDevicePoller m_poller{&m_workers};
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<TMainBuffer>> m_readers;  // guarded by m_lock
};

}  // namespace kovan
