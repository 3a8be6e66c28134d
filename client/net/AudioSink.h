#pragma once
// Where decoded sound goes: 16-bit mono PCM at 22,050 samples per second. The connection writes to it on
// the GUI thread; a sink must never block that thread on a sound card.

#include <cstdint>
#include <memory>
#include <span>

namespace kovan::client {

class AudioSink {
public:
    static constexpr int kSampleRate = 22050;

    virtual ~AudioSink() = default;
    // Opens (or reopens, dropping what is queued) the output. False when there is no output device.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void write(std::span<const std::int16_t> samples) = 0;
};

// The default sink: ALSA's "default" device (AlsaSink.h).
std::unique_ptr<AudioSink> makeDefaultAudioSink();

}  // namespace kovan::client
