#pragma once

#include <cstdint>
#include <span>

// Where a writer's bytes go: appended at the end, with the ability to rewrite bytes already written
// (a RIFF header's sizes are only known at the end). A file is the usual sink; a recording stream of
// the service can be another.
namespace kovan::audio {

class ByteSink {
public:
    virtual ~ByteSink() = default;

    // All bytes or failure. A sink that can (a file) leaves nothing of a refused append behind, so a
    // later append, once there is room again, continues right after the last one accepted.
    virtual bool append(std::span<const std::uint8_t> bytes) = 0;
    // Replaces bytes at `offset`, which lie within what was appended before.
    virtual bool overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Cuts what was appended back to `size` bytes; false when the sink cannot.
    virtual bool truncate(std::uint64_t /*size*/) { return false; }
    // errno of the latest refused operation, 0 when none was refused or the sink does not know.
    virtual int lastError() const { return 0; }
};

}  // namespace kovan::audio
