#pragma once

// Where the bytes of a streamed long string come from: the connection reads them piece by piece while
// its chunks go out, so a long reply (a recording file) is never held whole in memory.
//
// Threads: used by the connection thread only, once handed over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kovan {

class LongStringSource {
public:
    virtual ~LongStringSource() = default;
    // The length announced in the packet; fixed for the source's life.
    virtual std::size_t length() const = 0;
    // Copies up to out.size() bytes from offset; returns how many. Fewer than asked (before the end) means
    // the bytes cannot be had any more: the connection fills the rest of the string with zeros, because
    // the receiver waits for the announced length.
    virtual std::size_t read(std::size_t offset, std::span<std::uint8_t> out) = 0;
};

// A regular file, opened at once; its length is its size then. Read ahead in pieces of kReadAhead bytes,
// so a long transfer costs one read call per piece rather than one per chunk.
class FileLongString : public LongStringSource {
public:
    // Null when the path is not a regular file that can be opened for reading.
    static std::unique_ptr<FileLongString> open(const std::string& path);
    ~FileLongString() override;
    FileLongString(const FileLongString&) = delete;
    FileLongString& operator=(const FileLongString&) = delete;

    std::size_t length() const override { return m_length; }
    std::size_t read(std::size_t offset, std::span<std::uint8_t> out) override;

private:
    static constexpr std::size_t kReadAhead = 65536;

    FileLongString(int fd, std::size_t length) : m_fd(fd), m_length(length) {}
    std::size_t readAt(std::size_t offset, std::uint8_t* out, std::size_t want);

    const int m_fd;
    const std::size_t m_length;
    std::unique_ptr<std::uint8_t[]> m_ahead;  // bytes [m_aheadStart, m_aheadStart + m_aheadCount) of the file
    std::size_t m_aheadStart = 0;
    std::size_t m_aheadCount = 0;
};

}  // namespace kovan
