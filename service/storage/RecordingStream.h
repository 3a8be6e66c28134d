#pragma once
// The stream a channel writes a recording into. The file handler makes one per recording in progress and
// hands it to the channel; the channel's recording encoder writes its 1024-byte chunks of GSM 6.10 data
// into it, and the stream passes whole 65-byte blocks on to the recording file through a GsmWaveWriter
// (a partial block waits for the rest of its bytes). Once the file handler has closed the stream, writes
// fail, so a channel that still holds it after the recording ended can never touch a finished file.
//
// A disk that refuses the audio (full, or the file-size limit reached) does not end the recording: the
// blocks wait in a bounded backlog (kMaxBacklogBytes, about a minute) and go to the file as soon as it
// takes them again; only what overflows the backlog is lost, and counted. The first refusal after
// accepted writes is reported once to the failure handler, so the file handler can tell the log why.
//
// Threads: write() runs on the channel thread (or an encoder's thread), close() and length() on the
// thread of the file handler's operation; m_lock serialises them. The failure handler runs on the
// writing thread with m_lock held: it must only hand the news on.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "common/audio/GsmWaveWriter.h"

namespace kovan {

class RecordingStream {
public:
    // errno of the refused write (0 when not known).
    using FailureHandler = std::function<void(int error)>;
    // Encoded audio kept while the disk refuses it: 64 s at the recording rate (4478 bytes a second).
    static constexpr std::size_t kMaxBacklogBytes = 65 * 4410;

    // What went wrong with the file while the stream was open.
    struct Trouble {
        bool refused = false;         // the file refused audio at least once
        int lastError = 0;            // errno of the latest refusal
        std::uint64_t lostBytes = 0;  // audio dropped: the backlog was full, or still held at close
    };

    // The writer must be open (its header written).
    explicit RecordingStream(std::unique_ptr<audio::GsmWaveWriter> writer, FailureHandler onFailure = {});
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    // Encoded bytes in any pieces. True when the stream took them (written, or kept back while the disk
    // refuses them; what a full backlog drops is counted in trouble(), and reported by the file handler
    // once, not at every chunk). False once the stream is closed.
    bool write(std::span<const std::uint8_t> bytes);
    // Writes what the backlog holds; true when no whole block is left waiting (or the stream is closed).
    bool flush();
    // Writes what the backlog still holds if it can, completes the file's header and releases the file.
    // False when the file refused anything. Later calls and writes do nothing.
    bool close();
    bool isOpen() const;
    // Whole blocks written so far (after close: the file's final length).
    audio::RecordingLength length() const;
    Trouble trouble() const;

private:
    // Hands whole blocks from the backlog to the writer until it refuses one.
    void flushLocked();

    mutable std::mutex m_lock;
    std::unique_ptr<audio::GsmWaveWriter> m_writer;  // guarded by m_lock; null once closed
    audio::RecordingLength m_finalLength;            // guarded by m_lock; set by close()
    std::deque<std::uint8_t> m_backlog;              // guarded by m_lock; bytes not yet in the file
    bool m_refusing = false;                         // guarded by m_lock; the latest block was refused
    Trouble m_trouble;                               // guarded by m_lock
    const FailureHandler m_onFailure;
};

}  // namespace kovan
