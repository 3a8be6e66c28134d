/*
 * Serves a regular file's bytes by offset for a streamed long string. open() fixes the length at
 * the size fstat reports. read() answers small requests from a window of up to kReadAhead bytes,
 * refilled on a miss. readAt() is the pread loop that both paths use.
 */
#include "common/protocol/LongStringSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kovan {

std::unique_ptr<FileLongString> FileLongString::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The file is read front to back once: tell the kernel, so it reads ahead and need not keep it cached.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<FileLongString>(new FileLongString(fd, static_cast<std::size_t>(info.st_size)));
}

FileLongString::~FileLongString() {
    ::close(m_fd);
}

std::size_t FileLongString::read(std::size_t offset, std::span<std::uint8_t> out) {
    if (offset >= m_length) return 0;
    const std::size_t want = std::min(out.size(), m_length - offset);
    // Requests of kReadAhead bytes or more bypass the window and go straight into the caller's
    // buffer.
    if (want >= kReadAhead) return readAt(offset, out.data(), want);
    if (!m_ahead) m_ahead = std::make_unique<std::uint8_t[]>(kReadAhead);
    // A miss refills the window starting at offset. With the window at [0, 65536), a 4,000-byte
    // read at 64,000 misses and reloads from 64,000.
    if (offset < m_aheadStart || offset + want > m_aheadStart + m_aheadCount) {
        m_aheadStart = offset;
        m_aheadCount = readAt(offset, m_ahead.get(), std::min(kReadAhead, m_length - offset));
    }
    // If readAt came back short, the window may not reach offset; then have is zero and the read
    // returns 0.
    const std::size_t have = offset - m_aheadStart < m_aheadCount ? m_aheadCount - (offset - m_aheadStart) : 0;
    const std::size_t n = std::min(want, have);
    std::memcpy(out.data(), m_ahead.get() + (offset - m_aheadStart), n);
    return n;
}

std::size_t FileLongString::readAt(std::size_t offset, std::uint8_t* out, std::size_t want) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so this loops. EINTR retries; end of file or an
    // error stops with what was read.
    while (done < want) {
        const ssize_t n = ::pread(m_fd, out + done, want - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the file got shorter, or failed
        }
    }
    return done;
}

}  // namespace kovan
