#pragma once
// Playback on ALSA's "default" device. The GUI thread only appends samples to a jitter buffer; the sink's
// own thread starts writing once about 100 ms are queued and blocks on the sound card, never the caller.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "client/net/AudioSink.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kovan::client {

class AlsaSink : public AudioSink {
public:
    static constexpr std::size_t kStartFrames = AudioSink::kSampleRate / 10;  // jitter buffer before playing
    static constexpr std::size_t kMaxQueuedFrames = AudioSink::kSampleRate * 3;

    AlsaSink() = default;
    ~AlsaSink() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    void write(std::span<const std::int16_t> samples) override;

private:
    void run(std::stop_token stop);

    mutable std::mutex m_lock;
    std::condition_variable_any m_ready;
    std::deque<std::int16_t> m_queue;  // guarded by m_lock
    snd_pcm_t* m_pcm = nullptr;         // owner's thread opens and closes; the player thread writes
    std::jthread m_thread;
};

}  // namespace kovan::client
