#pragma once
// Where a channel's live encoder sends its audio: a client connection listening to the line. The channel
// calls sendLiveAudio from its own threads with the encoded GSM 6.10 bytes in pieces of 256 bytes; the
// call queues them for the client and never blocks for long.

#include <cstdint>
#include <span>

namespace kovan {

class ILiveAudioSink {
public:
    virtual ~ILiveAudioSink() = default;
    virtual void sendLiveAudio(std::span<const std::uint8_t> encoded) = 0;
};

}  // namespace kovan
