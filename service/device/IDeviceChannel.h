#pragma once
// A channel as its device reader sees it: the reader hands it each frame's samples of its input and tells
// it about the line events it decodes. TChannel implements it; tests and the fuzz target use stand-ins.

#include <cstddef>
#include <cstdint>

#include "common/model/TChannelProperties.h"

namespace kovan {

class IDeviceChannel {
public:
    virtual ~IDeviceChannel() = default;

    virtual TChannelProperties& properties() = 0;
    // One frame's 16 samples of this input: audio[0], audio[stride], ... audio[15 * stride]. Reader thread,
    // without locks; allocation-free.
    virtual void appendSamples(const std::uint8_t* audio, std::size_t stride) = 0;
    // Looks the caller's name up when none is known yet, then tells the main thread (1139 when the number
    // changed, else 1138).
    virtual void PublishState(bool numberChanged) = 0;
    // Files an identified caller who was not answered, then clears the call.
    virtual void MissedCallCheck() = 0;
    // Line 1's ringing started or ended.
    virtual void OnRingChange(bool ringing) = 0;
    // The live state says the input is recording.
    virtual bool recording() = 0;
    // The caller hung up before the warning announcement was played.
    virtual void clearAnnouncementPending() = 0;
    // The reader has handed over a batch of frames: the channel's thread is woken for the blocks completed
    // in it. Reader thread.
    virtual void batchDelivered() {}
    // Someone listens to the input live: the reader then reads in short batches, so the audio reaches the
    // listener soon after it was heard. Reader thread.
    virtual bool listenedLive() { return false; }
};

}  // namespace kovan
