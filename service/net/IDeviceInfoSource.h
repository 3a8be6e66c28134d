#pragma once
// The attached devices as clients see them (command 93): the device manager of the device readers
// implements it beside IDeviceManager.

#include <string>

namespace kovan {

class IDeviceInfoSource {
public:
    virtual ~IDeviceInfoSource() = default;
    // The TZelDevice texts of the attached devices as a list text.
    virtual std::string deviceListText() const = 0;
};

}  // namespace kovan
