#pragma once

#include <memory>
#include <string>

#include "common/audio/ByteSink.h"

// A ByteSink on a file descriptor it owns. Writes go straight to the file (no user-space buffer), so
// whatever was appended is on disk for readers and survives a crash of the process. An append that the
// disk refuses halfway (full disk, file-size limit) is cut off again, so the file never holds half a
// write. One thread at a time.
namespace kovan::audio {

class FileByteSink final : public ByteSink {
public:
    // Creates or truncates `path`; nullptr on failure (errno tells why).
    static std::unique_ptr<FileByteSink> create(const std::string& path);

    // Takes ownership of an open, writable descriptor positioned where appending should start.
    explicit FileByteSink(int fd);
    ~FileByteSink() override;
    FileByteSink(const FileByteSink&) = delete;
    FileByteSink& operator=(const FileByteSink&) = delete;

    bool append(std::span<const std::uint8_t> bytes) override;
    bool overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    bool truncate(std::uint64_t size) override;

    // errno of the latest failed operation, 0 if none failed.
    int lastError() const override { return m_lastError; }

private:
    int m_fd = -1;            // owned; closed by the destructor
    int m_lastError = 0;      // errno of the latest failure
    std::uint64_t m_end = 0;  // where the next append goes: the end of what was accepted
};

}  // namespace kovan::audio
