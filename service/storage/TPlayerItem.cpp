/*
 * Drives a WaveReader, a Resampler and a Gsm610Encoder on a dedicated thread. Each loop pass reads
 * one chunk of mono samples, pushes it through the resampler into the encoder, whose blocks
 * collect in m_packet, and hands the packet to the audio handler tagged with the chunk's byte
 * position. The owner's pause, resume and seek only set state under m_lock and wake m_changed; the
 * player thread acts on them between chunks in waitForWork. pace sleeps on the same condition
 * variable, so those calls cut a wait short. The chunk sizes fixed in the constructor link frames
 * to file bytes for both seeking and reported positions.
 */
#include "service/storage/TPlayerItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/log/KytException.h"
#include "service/db/TDatabase.h"
#include "service/storage/TAnnouncements.h"
#include "service/storage/TFileHandler.h"
#include "service/storage/Texts.h"

namespace kovan {

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// Formats whose stored bytes grow by a fixed number per sample frame.
bool isPlainSampleFormat(std::uint16_t tag) {
    return tag == audio::kPcmFormatTag || tag == audio::kIeeeFloatFormatTag || tag == audio::kALawFormatTag ||
           tag == audio::kMuLawFormatTag;
}

}  // namespace

TPlayerItem::TPlayerItem(std::string folder, std::string fileName, std::chrono::milliseconds lead)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName)), m_lead(lead) {
    const std::string path = joinPath(m_folder, m_fileName);
    if (!m_reader.open(path))
        throw KytException(std::string(storagetext::kPlayerFileNotOpened) + path + " (" +
                           m_reader.errorText() + ")");
    m_info = m_reader.info();
    if (m_info.sampleRate == 0) {
        char text[256];
        std::snprintf(text, sizeof text, storagetext::kPlayerCodecOpenFailed, -1, "sample rate 0");
        throw KytException(text);
    }

    // A chunk lasts as long as kChunkSamples at the recording rate, in the file's own samples.
    m_chunkFrames = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::llround(static_cast<double>(kChunkSamples) * m_info.sampleRate /
                                                 audio::kDeviceSampleRate)));
    // Example: an 8000 Hz file gives 2560 × 8000 / 22050 ≈ 928.8, so 929 frames. A GSM file rounds
    // that to the nearest whole number of blocks, at least one; with 320-sample, 65-byte blocks
    // that is 3 blocks, 960 frames and 195 bytes. Every branch leaves m_chunkFrames and
    // m_chunkBytes at least 1, which the divisions in applySeek and positionOf rely on.
    if (m_info.formatTag == audio::kGsmFormatTag && m_info.blockAlign > 0) {
        const std::size_t blocks =
            std::max<std::size_t>(1, (m_chunkFrames + audio::kGsmBlockSamples / 2) / audio::kGsmBlockSamples);
        m_chunkFrames = blocks * audio::kGsmBlockSamples;
        m_chunkBytes = static_cast<std::int64_t>(blocks) * m_info.blockAlign;
    } else if (isPlainSampleFormat(m_info.formatTag) && m_info.blockAlign > 0) {
        // Example: 16-bit PCM mono at 8000 Hz has blockAlign 2, so 929 frames make 1858 bytes.
        m_chunkBytes = static_cast<std::int64_t>(m_chunkFrames) * m_info.blockAlign;
    } else if (m_info.frames > 0) {
        // Other formats use the file's average bytes per frame, rounded; a file without frames
        // falls back to blockAlign per frame, at least one byte.
        m_chunkBytes = std::max<std::int64_t>(
            1, std::llround(static_cast<double>(m_chunkFrames) * static_cast<double>(m_info.dataBytes) /
                            static_cast<double>(m_info.frames)));
    } else {
        m_chunkBytes =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(m_chunkFrames) * m_info.blockAlign);
    }

    m_resampler = std::make_unique<audio::Resampler>(m_info.sampleRate, audio::kDeviceSampleRate);
    if (!m_resampler->valid()) {
        char text[512];
        std::snprintf(text, sizeof text, storagetext::kPlayerCodecOpenFailed, -1,
                      m_resampler->errorText().c_str());
        throw KytException(text);
    }
    // m_discarding lets applySeek flush the resampler without the stale audio reaching the encoder
    // or the pacing count.
    m_resampler->setSampleHandler([this](std::span<const std::int16_t> samples) {
        if (m_discarding) return;
        m_samplesSinceStart += samples.size();
        m_encoder.write(samples);
    });
    // Encoded blocks accumulate in m_packet until emitPacket hands them out and clears it.
    m_encoder.setBlockHandler([this](std::span<const std::uint8_t> block) {
        m_packet.insert(m_packet.end(), block.begin(), block.end());
    });
    m_samples.resize(m_chunkFrames);
    m_packet.reserve(4096);
}

TPlayerItem::~TPlayerItem() {
    // Joining here keeps the thread from running while the members it uses are destroyed.
    stop();
}

std::unique_ptr<TPlayerItem> TPlayerItem::OpenRecordingPlayer(TDatabase& database, TFileHandler* files,
                                                              std::int32_t id,
                                                              std::chrono::milliseconds lead) {
    std::unique_ptr<TKytRecord> record = database.GetRecord(id);
    if (!record) return nullptr;
    // A missing record yields null before the file handler is checked, so a null handler throws
    // only for an existing record.
    if (files == nullptr) throw KytException(storagetext::kPlayerNoFileHandler);
    std::string otherRecorder;
    const std::string folder = files->RecordDayFolder(record->ID, record->STARTDATE, &otherRecorder);
    // A recorder name with no folder means the day folder belongs to another recorder; an empty
    // folder without one means no folder was found.
    if (folder.empty() && !otherRecorder.empty())
        throw KytException(std::string(storagetext::kOtherRecorderUnreachable) + otherRecorder);
    if (folder.empty())
        throw KytException(std::string(storagetext::kPlayerFileNotOpened) + record->STARTDATE + "/" +
                           record->SoundFName);
    return std::make_unique<TPlayerItem>(folder, record->SoundFName, lead);
}

std::unique_ptr<TPlayerItem> TPlayerItem::OpenAnnouncementPlayer(TAnnouncements& announcements, int n,
                                                                 std::chrono::milliseconds lead) {
    const std::optional<std::string> name = announcements.announcementName(n);
    if (!name) return nullptr;
    return std::make_unique<TPlayerItem>(announcements.announcementFolder(),
                                         *name + storagetext::kAnnouncementCopyExtension, lead);
}

void TPlayerItem::setHandlers(AudioHandler onAudio, EndHandler onEnd) {
    m_onAudio = std::move(onAudio);
    m_onEnd = std::move(onEnd);
}

bool TPlayerItem::start() {
    // exchange makes any later start fail, even after stop, so a player runs its thread at most
    // once.
    if (m_started.exchange(true)) return false;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void TPlayerItem::stop() {
    if (!m_thread.joinable()) return;
    // The notify under m_lock also wakes a wait in waitForWork or pace; the join then returns only
    // when no handler can be called any more.
    m_thread.request_stop();
    {
        std::lock_guard g(m_lock);
        m_changed.notify_all();
    }
    m_thread.join();
}

void TPlayerItem::pause() {
    std::lock_guard g(m_lock);
    m_paused = true;
    m_changed.notify_all();
}

void TPlayerItem::resume() {
    std::lock_guard g(m_lock);
    m_paused = false;
    m_changed.notify_all();
}

void TPlayerItem::seek(std::int64_t bytePosition) {
    std::lock_guard g(m_lock);
    // Negative positions become 0; a second seek made before the player thread takes the first
    // replaces it.
    m_seekTo = std::max<std::int64_t>(0, bytePosition);
    m_changed.notify_all();
}

void TPlayerItem::setLoop(bool on) {
    m_loop = on;
}

void TPlayerItem::run(std::stop_token stop) {
    restartClock();
    // Each pass first honours pause, seek and stop, then plays one chunk and sleeps in pace until
    // the next is due.
    while (waitForWork(stop)) {
        if (playChunk()) {
            pace(stop);
            continue;
        }
        // The end of the data. An empty file never loops, or it would spin.
        if (m_loop.load() && m_info.frames > 0) {
            moveReader(0);
            continue;
        }
        finishData();
        // m_finished is set before the end handler runs, so finished() already reads true inside
        // it.
        m_finished = true;
        if (m_onEnd) m_onEnd();
        return;
    }
}

bool TPlayerItem::waitForWork(std::stop_token& stop) {
    std::int64_t seekTo = -1;
    {
        std::unique_lock lock(m_lock);
        const bool wasPaused = m_paused.load();
        // The predicate lets a pending seek through while paused; a stop request ends the wait
        // whatever the predicate says.
        m_changed.wait(lock, stop, [this] { return !m_paused.load() || m_seekTo >= 0; });
        if (stop.stop_requested()) return false;
        seekTo = m_seekTo;
        m_seekTo = -1;
        // Restarting the clock on resume keeps paused time out of pacing; otherwise the player
        // would count itself behind and send the pause's worth of audio at once.
        if (wasPaused && !m_paused.load()) restartClock();
    }
    // The seek runs outside the lock, so the owner's pause, resume and seek calls are not held up
    // while the file is read.
    if (seekTo >= 0) applySeek(seekTo);
    // A seek while paused moves the position; the player then waits again.
    if (m_paused.load()) return waitForWork(stop);
    return true;
}

void TPlayerItem::applySeek(std::int64_t bytePosition) {
    // Example: with chunks of 929 frames and 1858 bytes, a seek to byte 10000 gives chunk 5 and
    // frame 4645; a frame past the end becomes the total frame count.
    const std::int64_t chunk = bytePosition / m_chunkBytes;
    std::uint64_t frame = static_cast<std::uint64_t>(chunk) * m_chunkFrames;
    if (frame > m_info.frames) frame = m_info.frames;
    // Whatever the chain still holds belongs to the old position.
    m_discarding = true;
    // Flushing with m_discarding set drains the samples the resampler still holds without encoding
    // them.
    m_resampler->flush();
    m_discarding = false;
    m_encoder.discardPending();
    m_packet.clear();
    moveReader(frame);
    // The pacing clock restarts so the new position is paced from now.
    restartClock();
}

void TPlayerItem::moveReader(std::uint64_t frame) {
    if (m_reader.seek(frame)) return;
    // Some formats cannot seek (libsndfile reads GSM 6.10 in WAVE only forwards): open the file again and
    // read up to the frame. Decoding runs far faster than real time, so this costs little.
    if (!m_reader.open(joinPath(m_folder, m_fileName))) return;
    // Reading into m_samples throws the decoded audio away; a read returning 0 ends the skip
    // early, short of the frame.
    std::uint64_t left = frame;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_samples.size()));
        const std::size_t got = m_reader.readMono(std::span(m_samples.data(), want));
        if (got == 0) break;
        left -= got;
    }
}

bool TPlayerItem::playChunk() {
    // The position is taken before reading so the packet carries the frame its chunk started at.
    const std::uint64_t start = m_reader.position();
    const std::size_t got = m_reader.readMono(m_samples);
    if (got == 0) return false;
    m_resampler->process(std::span<const std::int16_t>(m_samples.data(), got));
    emitPacket(positionOf(start));
    return true;
}

void TPlayerItem::finishData() {
    const std::int32_t position = positionOf(m_reader.position());
    // Flushing both stages sends the samples and the partial block still held back, tagged with
    // the end position.
    m_resampler->flush();
    m_encoder.flush();
    emitPacket(position);
}

void TPlayerItem::emitPacket(std::int32_t position) {
    if (m_packet.empty()) return;
    if (m_onAudio) m_onAudio(m_packet, position);
    m_packet.clear();
}

void TPlayerItem::pace(std::stop_token& stop) {
    // Example: after 44100 output samples at 22050 Hz, 2 s of audio has gone out; with the default
    // 1000 ms lead the thread waits until 1 s after m_clockStart. A due time already past returns
    // at once, and pause, a seek or stop end the wait early.
    const auto ahead = std::chrono::microseconds(
        static_cast<std::int64_t>(static_cast<double>(m_samplesSinceStart) * 1e6 / audio::kDeviceSampleRate));
    const auto due = m_clockStart + ahead - m_lead;
    std::unique_lock lock(m_lock);
    m_changed.wait_until(lock, stop, due, [this] { return m_paused.load() || m_seekTo >= 0; });
}

void TPlayerItem::restartClock() {
    m_clockStart = std::chrono::steady_clock::now();
    m_samplesSinceStart = 0;
}

std::int32_t TPlayerItem::positionOf(std::uint64_t frame) const {
    // Chunks start at multiples of the chunk size; a position inside one counts proportionally.
    const std::uint64_t chunk = frame / m_chunkFrames;
    const std::uint64_t rest = frame % m_chunkFrames;
    const std::int64_t bytes =
        static_cast<std::int64_t>(chunk) * m_chunkBytes +
        static_cast<std::int64_t>(rest) * m_chunkBytes / static_cast<std::int64_t>(m_chunkFrames);
    return static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX));
}

}  // namespace kovan
