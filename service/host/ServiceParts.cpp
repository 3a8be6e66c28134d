#include "service/host/ServiceParts.h"

#include <mutex>

#include "service/device/DeviceBusSet.h"
#include "service/device/TDeviceManager.h"
#include "service/events/TEventsThread.h"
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
    setup.minDiskSpaceMb = [&main] {
        return main.ini().readInteger(ini::kGeneral, ini::kMinDiskSpace, ini::kDefaultMinDiskSpace);
    };
    return std::make_unique<TFileHandler>(std::move(setup));
}

// Started at once; stored recordings reach it as message 1135 through the file handler. Its day folders
// follow the file handler's rule from the same data folder without calling into the file handler, which is
// freed before it.
std::unique_ptr<TEventsThread> makeEventsThread(TMainThread& main) {
    TEventsThread::Setup setup;
    setup.logger = &main.logger();
    setup.database = &main.database();
    setup.parms = [&main] {
        std::lock_guard g(main.generalParmsLock());
        return main.generalParms();
    };
    setup.ini = &main.ini();
    setup.phoneBook = &main.phoneBook();
    setup.mailer.readSettings(main.ini());
    auto events = std::make_unique<TEventsThread>(std::move(setup));
    if (TFileHandler* files = main.fileHandler()) {
        TEventsThread* target = events.get();
        files->setNewRecordHandler([target](int32_t id) { target->postNewRecord(id); });
    }
    events->start();
    return events;
}

}  // namespace

TServiceParts makeServiceParts() {
    TServiceParts parts;
    // Each piece registers its factory here as it joins the service.
    parts.makeClientServer = [](TMainThread& main) -> std::unique_ptr<IClientServer> {
        return std::make_unique<TListener>(main);
    };
    parts.makeFileHandler = makeFileHandler;
    parts.makeEventsThread = makeEventsThread;
    parts.makeDeviceManager = [](TMainThread& main) -> std::unique_ptr<IDeviceManager> {
        return std::make_unique<TDeviceManager>(
            main, DeviceBusSet::makeDefault(main.ini().readString(ini::kDevices, ini::kSimSocket, "")));
    };
    return parts;
}

}  // namespace kovan
