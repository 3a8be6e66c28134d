#pragma once
// A device reader as its channels see it: line 1's status flags, the pending device action and the
// requests a channel (or, through the first channel, a client) makes of the reader. TMainBuffer implements
// it; channel tests use a stand-in whose flags they set by hand.
//
// Threads: the flags are read by channel and connection threads and written by the reader thread, each
// whole. The requests are made atomic with respect to the reader's command step by the implementation.

#include <string>

#include "service/device/TDeviceAction.h"

namespace kovan {

class IChannelDevice {
public:
    virtual ~IChannelDevice() = default;

    virtual bool ringing() const = 0;
    virtual bool lineCurrent() const = 0;
    // The device asked for the answering-machine greeting; cleared when a call starts.
    virtual bool greetingRequested() const = 0;
    virtual void clearGreetingRequested() = 0;
    // The warning announcement is being sent to the line.
    virtual bool warningActive() const = 0;
    virtual TDeviceAction action() const = 0;
    // Line 1's channel asks for the warning announcement.
    virtual void requestWarning() = 0;

    // A client's dial (daDigits) or play-to-line (daClientFile) request; false while a transfer runs.
    virtual bool RequestDeviceAction(const std::string& text, TDeviceAction action) = 0;
    virtual void RequestPlaybackStop() = 0;
};

}  // namespace kovan
