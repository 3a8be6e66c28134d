#include "service/host/ServiceParts.h"

#include <mutex>

#include "service/device/DeviceBusSet.h"
#include "service/device/TDeviceManager.h"
#include "service/host/TMainThread.h"
#include "service/net/TListener.h"
#include "service/storage/TFileHandler.h"

namespace kovan {

namespace {

std::unique_ptr<TFileHandler> makeFileHandler(TMainThread& main) {
    TFileHandler::Setup setup;
    setup.logger = &main.logger();
    setup.database = &main.database();
    setup.parms = [&main] {
        std::lock_guard g(main.generalParmsLock());
        return main.generalParms();
    };
    setup.channelProperties = &main.channelPropertyList();
    return std::make_unique<TFileHandler>(std::move(setup));
}

}  // namespace

TServiceParts makeServiceParts() {
    TServiceParts parts;
    // Each piece registers its factory here as it joins the service.
    parts.makeClientServer = [](TMainThread& main) -> std::unique_ptr<IClientServer> {
        return std::make_unique<TListener>(main);
    };
    parts.makeFileHandler = makeFileHandler;
    parts.makeDeviceManager = [](TMainThread& main) -> std::unique_ptr<IDeviceManager> {
        return std::make_unique<TDeviceManager>(
            main, DeviceBusSet::makeDefault(main.ini().readString(ini::kDevices, ini::kSimSocket, "")));
    };
    return parts;
}

}  // namespace kovan
