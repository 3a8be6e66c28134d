#pragma once
// What a client connection needs from a channel to listen to its line live. TChannel implements it next
// to ILiveChannel; the connection finds it by casting the channel it took from the channel list.
//
// Contract: addListener appends the sink to the channel's live listener list (opening the live encoder
// and telling the clients code 97 with the channel id); removeListener takes it out, and once it has
// returned the channel no longer calls that sink. A channel that goes away drops its listeners the same
// way before it is freed. Both are called from connection threads while the caller holds the channel
// list's lock.

namespace kovan {

class ILiveAudioSink;

class IListenableChannel {
public:
    virtual ~IListenableChannel() = default;
    virtual void addListener(ILiveAudioSink& sink) = 0;
    virtual void removeListener(ILiveAudioSink& sink) = 0;
};

}  // namespace kovan
