#pragma once
// What playing a recording to the line and dialling need from the first channel of the channel list:
// the requests to its device reader (RequestDeviceAction, RequestPlaybackStop) and the channel's
// played-to-line state (excluded time, playback start). TChannel implements it next to ILiveChannel.
//
// Threads: called from client connection threads while the caller holds the channel list's lock; the
// implementation makes the request atomic with respect to the reader's command step.

#include <chrono>
#include <string>

namespace kovan {

class IPlayToLineChannel {
public:
    // Device actions a client may ask for.
    static constexpr int daDigits = 3;      // text: the digits to dial
    static constexpr int daClientFile = 4;  // text: path of a ".res" file, deleted after playing

    virtual ~IPlayToLineChannel() = default;

    // False while the device is busy with a transfer.
    virtual bool requestDeviceAction(const std::string& text, int action) = 0;
    virtual void requestPlaybackStop() = 0;

    // Time played to the line during the current call, "hh:nn:ss".
    virtual void setExcludedTime(const std::string& text) = 0;
    virtual std::chrono::system_clock::time_point playbackStart() const = 0;
    virtual void setPlaybackStart(std::chrono::system_clock::time_point start) = 0;
};

}  // namespace kovan
