#include "service/host/ServiceParts.h"

#include "service/device/DeviceBusSet.h"
#include "service/device/TDeviceManager.h"
#include "service/host/TMainThread.h"

namespace kovan {

TServiceParts makeServiceParts() {
    TServiceParts parts;
    // Each piece registers its factory here as it joins the service.
    parts.makeDeviceManager = [](TMainThread& main) -> std::unique_ptr<IDeviceManager> {
        return std::make_unique<TDeviceManager>(
            main, DeviceBusSet::makeDefault(main.ini().readString(ini::kDevices, ini::kSimSocket, "")));
    };
    return parts;
}

}  // namespace kovan
