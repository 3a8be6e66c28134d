#include "client/net/AlsaSink.h"

#include <alsa/asoundlib.h>

#include <vector>

namespace kovan::client {

std::unique_ptr<AudioSink> makeDefaultAudioSink() {
    return std::make_unique<AlsaSink>();
}

AlsaSink::~AlsaSink() {
    close();
}

namespace {
// ALSA prints its configuration complaints (no sound card, say) to stderr; the caller logs the outcome.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

bool AlsaSink::open() {
    close();
    static const bool quiet = [] {
        snd_lib_error_set_handler(quietAlsa);
        return true;
    }();
    (void)quiet;
    snd_pcm_t* pcm = nullptr;
    // Non-blocking open: a busy or missing device must not hold the window.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                           250000) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    snd_pcm_nonblock(pcm, 0);
    m_pcm = pcm;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void AlsaSink::close() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_ready.notify_all();
        m_thread.join();
    }
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    std::lock_guard g(m_lock);
    m_queue.clear();
}

bool AlsaSink::isOpen() const {
    return m_pcm != nullptr;
}

void AlsaSink::write(std::span<const std::int16_t> samples) {
    if (!m_pcm) return;
    {
        std::lock_guard g(m_lock);
        m_queue.insert(m_queue.end(), samples.begin(), samples.end());
        // A listener far behind loses the oldest sound rather than drifting ever later.
        while (m_queue.size() > kMaxQueuedFrames) m_queue.pop_front();
    }
    m_ready.notify_one();
}

void AlsaSink::run(std::stop_token stop) {
    std::vector<std::int16_t> chunk;
    bool playing = false;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_lock);
            const std::size_t need = playing ? 1 : kStartFrames;
            m_ready.wait(lock, stop, [&] { return m_queue.size() >= need; });
            if (stop.stop_requested()) break;
            const std::size_t n = std::min<std::size_t>(m_queue.size(), 1024);
            chunk.assign(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
            m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
            if (m_queue.empty()) playing = false;  // refill the jitter buffer after this chunk
            else playing = true;
        }
        snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, chunk.data(), chunk.size());
        if (written < 0) written = snd_pcm_recover(m_pcm, static_cast<int>(written), 1);
        if (written < 0) break;  // the device went away: the rest plays silently
    }
}

}  // namespace kovan::client
