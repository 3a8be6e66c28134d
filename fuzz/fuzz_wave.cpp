// Arbitrary bytes as a WAVE file: the header parser on the bytes in memory, the reader (open, read to
// the end, seek, read again) on them as a file, and the header repair a recording left by a crash gets.
//
// Checked after a repair: the file is a whole, even number of GSM blocks after its data chunk, its header
// says so (RIFF size, data size, fact count), a second repair changes nothing, and the header parser
// reads it back. A file the repair refuses is left byte for byte as it was.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/audio/CodecDefs.h"
#include "common/audio/GsmWaveWriter.h"
#include "common/audio/LittleEndian.h"
#include "common/audio/WaveHeader.h"
#include "common/audio/WaveReader.h"

namespace {

using namespace kovan::audio;

// An in-memory file with a path the reader and the repair can open.
class MemoryFile {
public:
    explicit MemoryFile(std::span<const std::uint8_t> bytes) : m_fd(memfd_create("fuzz-wave", 0)) {
        if (m_fd < 0) std::abort();
        if (!bytes.empty() && ::pwrite(m_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return m_path; }
    std::vector<std::uint8_t> contents() const {
        const off_t size = ::lseek(m_fd, 0, SEEK_END);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
        if (size > 0 && ::pread(m_fd, out.data(), out.size(), 0) != size) std::abort();
        return out;
    }

private:
    int m_fd;
    std::string m_path;
};

void readWhole(WaveReader& reader) {
    std::vector<std::int16_t> out(4096);
    std::uint64_t total = 0;
    for (std::size_t got; (got = reader.readMono(out)) > 0 && total < (1u << 20);) total += got;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "repaired file: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    // The parser alone, also as the start of a longer (still growing) file.
    (void)WaveHeader::parse(bytes, size);
    (void)WaveHeader::parse(bytes, std::uint64_t{size} + 65 * 1000);

    MemoryFile file(bytes);
    {
        WaveReader reader;
        if (reader.open(file.path())) {
            readWhole(reader);
            const std::uint64_t frames = reader.info().frames;
            if (frames > 0 && reader.seek(size % frames)) readWhole(reader);
        }
    }

    const auto before = file.contents();
    const auto parsedBefore = WaveHeader::parse(before, before.size());
    const auto repaired = GsmWaveWriter::repairHeader(file.path());
    const auto after = file.contents();
    if (!repaired) {
        // A repair that gives up before changing anything leaves the file as it was; only a failed
        // write could leave it half done, and a memory file does not fail.
        check(after == before, "refused, but changed");
        return 0;
    }
    check(parsedBefore.has_value(), "repaired a file whose header does not parse");

    const std::uint64_t dataOffset = parsedBefore->dataOffset();
    check(repaired->blocks % 2 == 0, "odd block count");
    check(after.size() == dataOffset + std::uint64_t{repaired->blocks} * kGsmBlockBytes, "size");
    check(repaired->samples == std::uint64_t{repaired->blocks} * kGsmBlockSamples, "sample count");
    // Between the RIFF size and the data size only the fact count may change.
    auto expected = std::vector<std::uint8_t>(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(dataOffset));
    if (parsedBefore->hasFact()) le::put32(expected, parsedBefore->factOffset(), le::get32(after, parsedBefore->factOffset()));
    check(std::equal(expected.begin() + 8, expected.end() - 4, after.begin() + 8),
          "header bytes other than the sizes changed");

    const auto parsedAfter = WaveHeader::parse(after, after.size());
    check(parsedAfter.has_value(), "header no longer parses");
    check(parsedAfter->dataOffset() == dataOffset, "data moved");
    check(le::get32(after, 4) == after.size() - 8, "RIFF size");
    check(parsedAfter->declaredDataSize() == repaired->blocks * kGsmBlockBytes, "data size");
    if (parsedAfter->hasFact()) check(parsedAfter->factSamples() == repaired->samples, "fact count");

    const auto again = GsmWaveWriter::repairHeader(file.path());
    check(again && again->blocks == repaired->blocks, "second repair differs");
    check(file.contents() == after, "second repair changed the file");

    WaveReader reader;
    if (reader.open(file.path())) readWhole(reader);
    return 0;
}
