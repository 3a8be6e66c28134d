#pragma once
// One stored recording or announcement played to one client. The player reads the WAVE file whatever its
// format (libsndfile), brings it to 22050 Hz mono, encodes it again with the recording codec (GSM 6.10,
// 65-byte blocks) and hands the blocks to its audio handler together with the read position they start
// at, counted in bytes of the file's own sound data. So a client always receives the same kind of audio as
// when it listens to a line live.
//
// The file is read in chunks of about 116 ms (2560 samples at 22050 Hz; a whole number of GSM blocks for
// a GSM file), and the blocks of one chunk travel together. Playback is paced to the clock, running a lead
// ahead of real time, so pausing and seeking act on what the client hears and a long recording does not
// pile up in the connection's output queue. Seeking rounds down to a chunk boundary.
//
// Threads: the owner (a client connection thread) opens, starts, controls, stops and frees the player.
// The player's own thread reads, encodes and calls the audio handler and, once, the end handler; both
// must not block for long and must not call back into the player (stop() waits for that thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/audio/CodecDefs.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/Resampler.h"
#include "common/audio/WaveReader.h"

namespace kovan {

class TDatabase;
class TFileHandler;
class TAnnouncements;

class TPlayerItem {
public:
    // GSM 6.10 blocks and the byte position (of the file's sound data) of the chunk they encode.
    using AudioHandler = std::function<void(std::span<const std::uint8_t> blocks, std::int32_t position)>;
    // The end of the data was reached with looping off. Called once, on the player's thread.
    using EndHandler = std::function<void()>;

    // Samples of one chunk at the recording rate.
    static constexpr std::size_t kChunkSamples = 2560;
    static constexpr std::chrono::milliseconds kDefaultLead{1000};

    // Opens folder + fileName and the codec chain. Throws KytException with the failure's text when the
    // file cannot be read or the chain cannot be built. `lead`: how far ahead of real time the player may
    // run; a very large lead plays as fast as the handler takes the audio.
    TPlayerItem(std::string folder, std::string fileName, std::chrono::milliseconds lead = kDefaultLead);
    // Stops.
    ~TPlayerItem();
    TPlayerItem(const TPlayerItem&) = delete;
    TPlayerItem& operator=(const TPlayerItem&) = delete;

    // The recording of a call record: the day folder of its STARTDATE and its SOUNDFNAME. Null when the
    // record does not exist; throws as the constructor (and when the file handler is missing).
    static std::unique_ptr<TPlayerItem> OpenRecordingPlayer(TDatabase& database, TFileHandler* files,
                                                            std::int32_t id,
                                                            std::chrono::milliseconds lead = kDefaultLead);
    // The ".wav" copy of the n-th announcement (from 1) of the announcement list. Null when there is no
    // n-th announcement; throws as the constructor (for instance when its ".wav" copy is gone).
    static std::unique_ptr<TPlayerItem> OpenAnnouncementPlayer(TAnnouncements& announcements, int n,
                                                               std::chrono::milliseconds lead = kDefaultLead);

    // Before start().
    void setHandlers(AudioHandler onAudio, EndHandler onEnd);
    // Starts the player's thread. False when it ran already.
    bool start();
    // Ends the player's thread and waits for it; no handler is called afterwards. Idempotent.
    void stop();

    void pause();
    void resume();
    // Moves to the byte position, rounded down to the chunk size (past the end: the end).
    void seek(std::int64_t bytePosition);
    void setLoop(bool on);

    bool paused() const { return m_paused.load(); }
    bool looping() const { return m_loop.load(); }
    bool finished() const { return m_finished.load(); }

    const std::string& folder() const { return m_folder; }
    const std::string& fileName() const { return m_fileName; }
    // The file's own format, as stored.
    std::int64_t totalLength() const { return static_cast<std::int64_t>(m_info.dataBytes); }
    std::uint16_t formatTag() const { return m_info.formatTag; }
    std::uint32_t avgBytesPerSec() const { return m_info.avgBytesPerSec; }
    std::uint32_t sampleRate() const { return m_info.sampleRate; }
    // Bytes of the file's sound data per chunk, and samples of the file per chunk.
    std::int64_t chunkBytes() const { return m_chunkBytes; }
    std::size_t chunkFrames() const { return m_chunkFrames; }

private:
    void run(std::stop_token stop);
    // Waits while paused; applies a pending seek. False when stopping.
    bool waitForWork(std::stop_token& stop);
    void applySeek(std::int64_t bytePosition);
    // Puts the reader at a frame, also in files that cannot seek.
    void moveReader(std::uint64_t frame);
    // Reads and encodes one chunk; false at the end of the data.
    bool playChunk();
    void finishData();
    void emitPacket(std::int32_t position);
    void pace(std::stop_token& stop);
    void restartClock();
    std::int32_t positionOf(std::uint64_t frame) const;

    const std::string m_folder;
    const std::string m_fileName;
    const std::chrono::milliseconds m_lead;

    // Player thread only (and the constructor).
    audio::WaveReader m_reader;
    audio::WaveInfo m_info;
    std::size_t m_chunkFrames = 0;
    std::int64_t m_chunkBytes = 0;
    std::unique_ptr<audio::Resampler> m_resampler;  // file rate -> 22050 Hz
    audio::Gsm610Encoder m_encoder;
    bool m_discarding = false;            // a seek throws away what the chain still holds
    std::vector<std::int16_t> m_samples;  // one chunk as read
    std::vector<std::uint8_t> m_packet;   // the blocks of the chunk being encoded
    std::chrono::steady_clock::time_point m_clockStart;
    std::uint64_t m_samplesSinceStart = 0;  // output samples handed out since m_clockStart

    AudioHandler m_onAudio;  // set before start, then read by the player thread only
    EndHandler m_onEnd;

    std::mutex m_lock;
    std::condition_variable_any m_changed;  // pause, resume, seek, stop
    std::int64_t m_seekTo = -1;             // guarded by m_lock; -1 when no seek is pending
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_started{false};

    std::jthread m_thread;  // owner only; last, so it starts once everything exists
};

}  // namespace kovan
