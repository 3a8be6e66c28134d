#pragma once
// The concrete item lists: channel settings, the client's live channels, users and attached devices.

#include <string>

#include "common/model/TAbstractList.h"
#include "common/model/TChannelProperties.h"
#include "common/model/TUser.h"
#include "common/model/TZelDevice.h"

namespace kovan {

class TChannelPropertyList : public TAbstractList {
public:
    explicit TChannelPropertyList(TListStore* store, ObserverCountHook hook = nullptr, int kind = lkChannelProperties)
        : TAbstractList(store, kind, std::move(hook)) {}
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TChannelProperties>(); }

    TChannelProperties* channelAt(int index) const { return static_cast<TChannelProperties*>(itemAt(index)); }
    TChannelProperties* findChannel(int32_t id) const { return static_cast<TChannelProperties*>(findById(id)); }
    // The settings of input `number` of the device with the given serial, or null.
    TChannelProperties* findByDevice(const std::string& deviceSerial, int32_t number) const;
};

// The client's copy of the service's present inputs; changed only by the service's pushes.
class TLiveChannelList : public TChannelPropertyList {
public:
    explicit TLiveChannelList(TListStore* store, ObserverCountHook hook = nullptr)
        : TChannelPropertyList(store, std::move(hook), lkLiveChannels) {}

protected:
    bool storeInsert(TAbstractItem&) override { return false; }
    bool storeUpdate(const TAbstractItem&) override { return false; }
    bool storeDelete(const TAbstractItem&) override { return false; }
};

class TUserList : public TAbstractList {
public:
    explicit TUserList(TListStore* store, ObserverCountHook hook = nullptr)
        : TAbstractList(store, lkUsers, std::move(hook)) {}
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TUser>(); }

    TUser* userAt(int index) const { return static_cast<TUser*>(itemAt(index)); }
    // First user whose NAME equals the name ignoring letter case, or null.
    TUser* findByName(const std::string& name) const;
};

class TZelDeviceList : public TAbstractList {
public:
    explicit TZelDeviceList(TListStore* store, ObserverCountHook hook = nullptr)
        : TAbstractList(store, lkLiveChannels, std::move(hook)) {}
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TZelDevice>(); }
    TZelDevice* deviceAt(int index) const { return static_cast<TZelDevice*>(itemAt(index)); }

protected:
    // Filled from the service's device list text; nothing to store.
    bool load() override { return true; }
    bool storeInsert(TAbstractItem&) override { return true; }
    bool storeUpdate(const TAbstractItem&) override { return true; }
    bool storeDelete(const TAbstractItem&) override { return true; }
};

}  // namespace kovan
