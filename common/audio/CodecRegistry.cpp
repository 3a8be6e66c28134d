/*
 * Builds the fixed list of codec drivers this build carries (GSM, G.711 and PCM), with each tag's
 * formats enumerated in a fixed rate-major order, and answers lookups on that list. installed()
 * builds it once as a function-local static, whose initialization the language makes thread-safe.
 * Lookups are linear scans that return pointers into m_drivers, valid for the registry's lifetime.
 * codecInfoText walks the same list through ItemTextWriter to produce the delimited nested text.
 */
#include "common/audio/CodecRegistry.h"

#include <string_view>

#include "common/audio/Texts.h"

namespace kovan::audio {

namespace {

constexpr char kFieldSeparator = '\x04';
constexpr char kItemOpen = '\x05';
constexpr char kItemClose = '\x06';

// Writes nested item text the way the large item streamer does: a separator before every field or
// item except the first of its level; an item is chr(5), its fields, a separator and chr(6) when it
// has fields.
class ItemTextWriter {
public:
    void addText(std::string_view value) {
        // A separator goes before every field except the first one at the current level.
        if (!m_levelStart) m_text += kFieldSeparator;
        m_text += value;
        m_levelStart = false;
    }
    void addInteger(std::uint32_t value) { addText(std::to_string(value)); }
    // The open marker is itself a field of the outer level, so it gets a separator if it has a
    // predecessor. Resetting the flag afterwards lets the item's first field start without one.
    void beginItem() {
        addText(std::string_view(&kItemOpen, 1));
        m_levelStart = true;
    }
    // After fields the flag is false, so the item closes as fields, a separator and then chr(6).
    // An item with no fields closes as just chr(5) chr(6). Example: a driver item holding 1, 36
    // and a name reads chr(5) 1 chr(4) 36 chr(4) name chr(4) … chr(6).
    void endItem() { addText(std::string_view(&kItemClose, 1)); }
    // Rvalue-only: the text is moved out, so the writer must not be used afterwards.
    std::string result() && { return std::move(m_text); }

private:
    std::string m_text;
    bool m_levelStart = true;  // nothing written yet at the current nesting level
};

// Cuts to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cutText(std::string_view text, std::size_t limit) {
    // text[limit] exists here because size > limit. If it is a continuation byte, the cut backs up
    // to the lead byte and drops the split character. For "ş" (C5 9F) at bytes 4–5 and limit 5,
    // the cut falls at 4.
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Bits are omitted when bitsPerSample is 0, as for GSM. GSM at 22050 Hz reads rate, mono, then
// 4478 bytes per second.
std::string describe(const WaveFormat& f) {
    std::string out = std::to_string(f.samplesPerSec);
    out += texts::kHertz;
    if (f.bitsPerSample != 0) {
        out += texts::kListSeparator;
        out += std::to_string(f.bitsPerSample);
        out += texts::kBits;
    }
    out += texts::kListSeparator;
    out += f.channels == 1 ? texts::kMono : texts::kStereo;
    out += texts::kListSeparator;
    out += std::to_string(f.avgBytesPerSec);
    out += texts::kBytesPerSecond;
    return out;
}

// The rates every driver offers, in list order; a definition's format index counts on this order.
constexpr std::uint32_t kRates[] = {8000, 11025, 22050, 44100};

// Produces four formats, one per rate in kRates order, so index 2 is 22050 Hz, which matches
// kRecordingCodec's formatIndex.
CodecTagEntry gsmTag() {
    CodecTagEntry tag{kGsmFormatTag, std::string(texts::kGsmTagName), {}};
    for (std::uint32_t rate : kRates) {
        // Starting from the recording format keeps its blockAlign and samples-per-block extra
        // bytes; only the rate and byte rate change.
        WaveFormat f = kRecordingCodec.waveFormat;
        f.samplesPerSec = rate;
        // The byte rate is rounded down: 8000 gives 1625 and 22050 gives 4478.
        f.avgBytesPerSec =
            static_cast<std::uint32_t>(std::uint64_t{rate} * kGsmBlockBytes / kGsmBlockSamples);
        tag.formats.push_back({static_cast<std::uint32_t>(tag.formats.size()), describe(f), f});
    }
    return tag;
}

// Produces eight formats per tag, mono then stereo for each rate, so the index is rateIndex * 2 +
// channels - 1.
CodecTagEntry g711Tag(std::uint16_t formatTag, std::string_view name) {
    CodecTagEntry tag{formatTag, std::string(name), {}};
    for (std::uint32_t rate : kRates) {
        for (std::uint16_t channels : {1, 2}) {
            WaveFormat f{.formatTag = formatTag,
                         .channels = channels,
                         .samplesPerSec = rate,
                         .avgBytesPerSec = rate * channels,
                         .blockAlign = channels,
                         .bitsPerSample = 8,
                         .extraSize = 0,
                         .extra = {}};
            tag.formats.push_back({static_cast<std::uint32_t>(tag.formats.size()), describe(f), f});
        }
    }
    return tag;
}

// Per rate: 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo; 22050 Hz 8-bit mono is index 8.
CodecTagEntry pcmTag() {
    CodecTagEntry tag{kPcmFormatTag, std::string(texts::kPcmTagName), {}};
    for (std::uint32_t rate : kRates) {
        for (std::uint16_t bits : {8, 16}) {
            for (std::uint16_t channels : {1, 2}) {
                // Bytes per sample frame, for example 16-bit stereo gives 4. With 16 entries, each
                // rate occupies four consecutive indexes.
                const auto align = static_cast<std::uint16_t>(channels * bits / 8);
                WaveFormat f{.formatTag = kPcmFormatTag,
                             .channels = channels,
                             .samplesPerSec = rate,
                             .avgBytesPerSec = rate * align,
                             .blockAlign = align,
                             .bitsPerSample = bits,
                             .extraSize = 0,
                             .extra = {}};
                tag.formats.push_back({static_cast<std::uint32_t>(tag.formats.size()), describe(f), f});
            }
        }
    }
    return tag;
}

// Three drivers in this order. GSM and G.711 are marked as codecs; PCM is marked only as a
// converter.
std::vector<CodecDriverEntry> installedDrivers() {
    std::vector<CodecDriverEntry> drivers;
    drivers.push_back({kRecordingCodec.manufacturerId,
                       kRecordingCodec.productId,
                       std::string(texts::kGsmDriverName),
                       true,
                       false,
                       {gsmTag()}});
    drivers.push_back(
        {1,
         37,
         std::string(texts::kG711DriverName),
         true,
         false,
         {g711Tag(kALawFormatTag, texts::kALawTagName), g711Tag(kMuLawFormatTag, texts::kMuLawTagName)}});
    drivers.push_back({kDevicePlaybackFormat.manufacturerId,
                       kDevicePlaybackFormat.productId,
                       std::string(texts::kPcmDriverName),
                       false,
                       true,
                       {pcmTag()}});
    return drivers;
}

}  // namespace

CodecRegistry::CodecRegistry(std::vector<CodecDriverEntry> drivers) : m_drivers(std::move(drivers)) {}

// Built on first call, and later calls return the same object.
const CodecRegistry& CodecRegistry::installed() {
    static const CodecRegistry registry(installedDrivers());
    return registry;
}

// The first driver in list order whose IDs both match wins.
const CodecDriverEntry* CodecRegistry::findDriver(std::uint32_t manufacturerId,
                                                  std::uint32_t productId) const {
    for (const auto& d : m_drivers)
        if (d.manufacturerId == manufacturerId && d.productId == productId) return &d;
    return nullptr;
}

const CodecDriverEntry* CodecRegistry::findDriverForTag(std::uint32_t formatTag) const {
    for (const auto& d : m_drivers)
        for (const auto& t : d.tags)
            if (t.tag == formatTag) return &d;
    return nullptr;
}

const CodecDriverEntry* CodecRegistry::findDriver(const CodecDefinition& definition) const {
    // Falls back to the tag only when no driver carries both IDs.
    if (const auto* d = findDriver(definition.manufacturerId, definition.productId)) return d;
    return findDriverForTag(definition.formatTag);
}

const CodecFormatEntry* CodecRegistry::findFormat(const CodecDefinition& definition) const {
    const auto* driver = findDriver(definition);
    if (driver == nullptr) return nullptr;
    for (const auto& t : driver->tags) {
        // Only the first tag entry with a matching tag in the chosen driver is consulted; an index
        // past its list gives nullptr without trying later tags.
        if (t.tag != definition.formatTag) continue;
        if (definition.formatIndex < t.formats.size()) return &t.formats[definition.formatIndex];
        return nullptr;
    }
    return nullptr;
}

std::string CodecRegistry::formatTagName(std::uint32_t formatTag) const {
    for (const auto& d : m_drivers)
        for (const auto& t : d.tags)
            if (t.tag == formatTag) return std::string(cutText(t.name, kMaxTagName));
    return {};
}

std::string CodecRegistry::codecInfoText() const {
    ItemTextWriter out;
    for (const auto& d : m_drivers) {
        // Drivers flagged as neither codec nor converter are left out entirely.
        if (!d.isCodec && !d.isConverter) continue;
        out.beginItem();
        out.addInteger(d.manufacturerId);
        out.addInteger(d.productId);
        out.addText(cutText(d.shortName, kMaxShortName));
        for (const auto& t : d.tags) {
            // The PCM tag appears only under converter drivers.
            if (t.tag == kPcmFormatTag && !d.isConverter) continue;
            out.beginItem();
            out.addInteger(t.tag);
            out.addText(cutText(t.name, kMaxTagName));
            for (const auto& f : t.formats) {
                // PCM formats are skipped under every tag. Under the PCM converter, the PCM tag
                // item therefore carries its number and name but no format items.
                if (f.format.formatTag == kPcmFormatTag) continue;
                out.beginItem();
                out.addInteger(f.number);
                out.addText(cutText(f.description, kMaxFormatDescription));
                out.endItem();
            }
            out.endItem();
        }
        out.endItem();
    }
    return std::move(out).result();
}

}  // namespace kovan::audio
