/*
 * Gives backends a default batch wait built from queueStatus and waitForData: it waits for the
 * first bytes, then sleeps the latency when fewer than minBytes are queued.
 */
#include "service/device/DeviceBus.h"

#include <chrono>
#include <thread>

namespace kovan {

bool DeviceBus::waitForBatch(DeviceHandle handle, std::uint32_t minBytes, std::uint32_t latencyMs,
                             std::uint32_t timeoutMs) {
    std::uint32_t count = 0;
    // A failing queue status returns true at once, as for a device that went away.
    if (queueStatus(handle, count) != DeviceStatus::Ok) return true;
    if (count == 0) {
        if (!waitForData(handle, timeoutMs)) return false;
        if (queueStatus(handle, count) != DeviceStatus::Ok) return true;
    }
    if (count < minBytes) std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
    return true;
}

}  // namespace kovan
