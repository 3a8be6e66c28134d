#include "service/storage/RecordingStream.h"

#include <algorithm>
#include <array>

#include "common/audio/CodecDefs.h"

namespace kovan {

RecordingStream::RecordingStream(std::unique_ptr<audio::GsmWaveWriter> writer, FailureHandler onFailure)
    : m_writer(std::move(writer)), m_onFailure(std::move(onFailure)) {}

RecordingStream::~RecordingStream() {
    close();
}

void RecordingStream::flushLocked() {
    // Up to a chunk and a bit of whole blocks per write, so a chunk of audio reaches the file in one go.
    constexpr std::size_t kBlocksPerWrite = 32;
    std::array<std::uint8_t, kBlocksPerWrite * audio::kGsmBlockBytes> blocks{};
    while (m_backlog.size() >= audio::kGsmBlockBytes) {
        const std::size_t count = std::min(kBlocksPerWrite, m_backlog.size() / audio::kGsmBlockBytes);
        const std::size_t bytes = count * audio::kGsmBlockBytes;
        std::copy_n(m_backlog.begin(), bytes, blocks.begin());
        const std::uint32_t before = m_writer->blocks();
        const bool written = m_writer->write(std::span(blocks).first(bytes));
        // The writer takes whole blocks up to the first it is refused: those leave the backlog.
        const std::size_t taken = written ? bytes : std::size_t{m_writer->blocks() - before} * audio::kGsmBlockBytes;
        m_backlog.erase(m_backlog.begin(), m_backlog.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken > 0) m_refusing = false;
        if (!written) {
            m_trouble.refused = true;
            m_trouble.lastError = m_writer->lastError();
            if (!m_refusing) {
                m_refusing = true;
                if (m_onFailure) m_onFailure(m_trouble.lastError);
            }
            return;
        }
    }
}

bool RecordingStream::write(std::span<const std::uint8_t> bytes) {
    std::lock_guard g(m_lock);
    if (!m_writer) return false;
    // What waits goes first, so that room that came back serves the backlog before new audio.
    if (!m_backlog.empty()) flushLocked();
    const std::size_t room = kMaxBacklogBytes - std::min(kMaxBacklogBytes, m_backlog.size());
    const std::size_t take = std::min(room, bytes.size());
    m_backlog.insert(m_backlog.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    m_trouble.lostBytes += bytes.size() - take;
    flushLocked();
    return true;
}

bool RecordingStream::flush() {
    std::lock_guard g(m_lock);
    if (!m_writer) return true;
    flushLocked();
    return m_backlog.size() < audio::kGsmBlockBytes;
}

bool RecordingStream::close() {
    std::lock_guard g(m_lock);
    if (!m_writer) return false;
    flushLocked();
    // Half a block cannot be decoded; whole blocks still held are lost audio.
    const std::size_t whole = m_backlog.size() - m_backlog.size() % audio::kGsmBlockBytes;
    m_trouble.lostBytes += whole;
    m_backlog.clear();
    const bool ok = m_writer->close();
    m_finalLength = m_writer->length();
    m_writer.reset();  // closes the file
    return ok && !m_trouble.refused;
}

bool RecordingStream::isOpen() const {
    std::lock_guard g(m_lock);
    return m_writer != nullptr;
}

audio::RecordingLength RecordingStream::length() const {
    std::lock_guard g(m_lock);
    return m_writer ? m_writer->length() : m_finalLength;
}

RecordingStream::Trouble RecordingStream::trouble() const {
    std::lock_guard g(m_lock);
    return m_trouble;
}

}  // namespace kovan
