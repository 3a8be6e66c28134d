#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/audio/CodecDefs.h"

// The codecs this build carries, described the way a codec manager lists its drivers: each driver
// with its IDs, its format tags and, per tag, its formats in a fixed order. A codec definition finds
// its driver here (by IDs, else by format tag) and its format by index; clients can ask for the
// listing as item text. The installed registry is built once and never changes: any thread may read it.
namespace kovan::audio {

struct CodecFormatEntry {
    std::uint32_t number = 0;  // index within the tag's list
    std::string description;
    WaveFormat format;
};

struct CodecTagEntry {
    std::uint32_t tag = 0;
    std::string name;
    std::vector<CodecFormatEntry> formats;
};

struct CodecDriverEntry {
    std::uint32_t manufacturerId = 0;
    std::uint32_t productId = 0;
    std::string shortName;
    bool isCodec = false;
    bool isConverter = false;
    std::vector<CodecTagEntry> tags;
};

class CodecRegistry {
public:
    // Longest texts the listing carries; longer ones are cut at a character boundary.
    static constexpr std::size_t kMaxShortName = 32;
    static constexpr std::size_t kMaxTagName = 48;
    static constexpr std::size_t kMaxFormatDescription = 128;

    explicit CodecRegistry(std::vector<CodecDriverEntry> drivers);

    // GSM 6.10 (libgsm), G.711 (A-law and u-law) and the PCM converter (libsoxr).
    static const CodecRegistry& installed();

    const std::vector<CodecDriverEntry>& drivers() const { return m_drivers; }

    const CodecDriverEntry* findDriver(std::uint32_t manufacturerId, std::uint32_t productId) const;
    const CodecDriverEntry* findDriverForTag(std::uint32_t formatTag) const;
    // The driver a definition names, or else any driver that knows its format tag; nullptr if none.
    const CodecDriverEntry* findDriver(const CodecDefinition& definition) const;
    // The format the definition's tag and index select in its driver; nullptr when there is none.
    const CodecFormatEntry* findFormat(const CodecDefinition& definition) const;

    // Name of a format tag as the first driver listing it gives it; empty when no driver does.
    std::string formatTagName(std::uint32_t formatTag) const;

    // The nested item text answered to a client asking for codec information: per codec or
    // converter driver an item (manufacturer ID, product ID, short name), inside it an item per
    // format tag (number, name; PCM only on converters), inside that an item per non-PCM format
    // (number, description). Fields are separated by chr(4), items bracketed by chr(5) ... chr(6).
    std::string codecInfoText() const;

private:
    std::vector<CodecDriverEntry> m_drivers;  // fixed after construction
};

}  // namespace kovan::audio
