#include "service/storage/RecordingStream.h"

namespace kovan {

RecordingStream::RecordingStream(std::unique_ptr<audio::GsmWaveWriter> writer)
    : m_writer(std::move(writer)) {}

RecordingStream::~RecordingStream() {
    close();
}

bool RecordingStream::write(std::span<const std::uint8_t> bytes) {
    std::lock_guard g(m_lock);
    return m_writer && m_writer->write(bytes);
}

bool RecordingStream::close() {
    std::lock_guard g(m_lock);
    if (!m_writer) return false;
    const bool ok = m_writer->close();
    m_finalLength = m_writer->length();
    m_writer.reset();  // closes the file
    return ok;
}

bool RecordingStream::isOpen() const {
    std::lock_guard g(m_lock);
    return m_writer != nullptr;
}

audio::RecordingLength RecordingStream::length() const {
    std::lock_guard g(m_lock);
    return m_writer ? m_writer->length() : m_finalLength;
}

}  // namespace kovan
