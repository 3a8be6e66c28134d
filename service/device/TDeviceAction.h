#pragma once
// The one pending action of a device reader: what its command step sends next.

#include <cstdint>

namespace kovan {

enum TDeviceAction : int32_t {
    daNone = 0,        // status updates only
    daWarning = 1,     // the warning announcement file, started by line 1's channel
    daGreeting = 2,    // the answering-machine greeting file, started by the device's request
    daDigits = 3,      // a digits command, started by a client's dial request
    daClientFile = 4,  // a file a client asked to play to the line; deleted afterwards
};

}  // namespace kovan
