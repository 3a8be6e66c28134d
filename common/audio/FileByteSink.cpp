#include "common/audio/FileByteSink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kovan::audio {

std::unique_ptr<FileByteSink> FileByteSink::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<FileByteSink>(fd);
}

FileByteSink::FileByteSink(int fd) : m_fd(fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    m_end = at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

FileByteSink::~FileByteSink() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FileByteSink::append(std::span<const std::uint8_t> bytes) {
    std::uint64_t at = m_end;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // n == 0: no progress on a regular file means it cannot take more.
            m_lastError = n < 0 ? errno : EIO;
            // What did get in is taken back: the next append starts where the last whole one ended.
            // (Should even that fail, the header's sizes still say which bytes count.)
            if (at != m_end && ::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0) m_lastError = errno;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    m_end = at;
    return true;
}

bool FileByteSink::truncate(std::uint64_t size) {
    if (size > m_end) return false;
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        m_lastError = errno;
        return false;
    }
    m_end = size;
    return true;
}

bool FileByteSink::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return false;
        }
        if (n == 0) {
            m_lastError = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace kovan::audio
