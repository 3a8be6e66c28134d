#pragma once
// The stream a channel writes a recording into. The file handler makes one per recording in progress and
// hands it to the channel; the channel's recording encoder writes its 1024-byte chunks of GSM 6.10 data
// into it, and the stream passes whole 65-byte blocks on to the recording file through a GsmWaveWriter
// (a partial block waits for the rest of its bytes). Once the file handler has closed the stream, writes
// fail, so a channel that still holds it after the recording ended can never touch a finished file.
//
// Threads: write() runs on the channel thread (or an encoder's thread), close() and length() on the
// thread of the file handler's operation; m_lock serialises them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "common/audio/GsmWaveWriter.h"

namespace kovan {

class RecordingStream {
public:
    // The writer must be open (its header written).
    explicit RecordingStream(std::unique_ptr<audio::GsmWaveWriter> writer);
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    // Encoded bytes in any pieces. False once the stream is closed or the file refused them.
    bool write(std::span<const std::uint8_t> bytes);
    // Completes the file's header and releases the file. Later calls and writes do nothing.
    bool close();
    bool isOpen() const;
    // Whole blocks written so far (after close: the file's final length).
    audio::RecordingLength length() const;

private:
    mutable std::mutex m_lock;
    std::unique_ptr<audio::GsmWaveWriter> m_writer;  // guarded by m_lock; null once closed
    audio::RecordingLength m_finalLength;            // guarded by m_lock; set by close()
};

}  // namespace kovan
