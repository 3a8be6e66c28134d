/*
 * Adds name and device lookups to the channel and user lists as linear scans under the list lock.
 */
#include "common/model/TItemLists.h"

#include "common/text/Utils.h"

namespace kovan {

TChannelProperties* TChannelPropertyList::findByDevice(const std::string& deviceSerial, int32_t number) const {
    auto g = lockList();
    for (TAbstractItem* item : snapshot()) {
        auto* p = static_cast<TChannelProperties*>(item);
        // Both the input number and the serial must match.
        if (p->CH_NUMBER == number && p->deviceId() == deviceSerial) return p;
    }
    return nullptr;
}

TUser* TUserList::findByName(const std::string& name) const {
    auto g = lockList();
    for (TAbstractItem* item : snapshot()) {
        auto* u = static_cast<TUser*>(item);
        // Items are scanned in id order, so the lowest id wins among same-named users.
        if (equalsIgnoreCase(u->NAME, name)) return u;
    }
    return nullptr;
}

}  // namespace kovan
