#pragma once
// A codec opened from a codec definition: the driver that serves it and the pair of formats a conversion
// through it runs between. Encoding goes from 16-bit mono PCM at the definition's rate to the definition's
// format, decoding the other way. The audio itself is converted by the audio layer (Gsm610Encoder and
// Decoder, UnsignedPcm8, Resampler); this object settles which driver and formats a definition stands for.
//
// Threads: an immutable value; any thread.

#include <optional>
#include <string>

#include "common/audio/CodecDefs.h"
#include "common/audio/CodecRegistry.h"

namespace kovan {

enum class CodecDirection {
    Encode,  // PCM -> the definition's format
    Decode,  // the definition's format -> PCM
};

class TCodec {
public:
    // The driver with the definition's manufacturer and product ID, else one that knows its format tag;
    // nothing when there is neither. The codec found may still lack a format (ready() false) when the
    // driver does not list the definition's format tag and index.
    static std::optional<TCodec> OpenCodec(
        const audio::CodecDefinition& definition, CodecDirection direction,
        const audio::CodecRegistry& registry = audio::CodecRegistry::installed());
    // The failure text of a definition that could not be opened: "CODEC başlatılamadı. Format No :" + tag.
    static std::string failureText(const audio::CodecDefinition& definition);

    const audio::CodecDriverEntry& driver() const { return *m_driver; }
    CodecDirection direction() const { return m_direction; }
    const std::optional<audio::WaveFormat>& sourceFormat() const { return m_source; }
    const std::optional<audio::WaveFormat>& targetFormat() const { return m_target; }
    // Both formats are known: the codec can convert.
    bool ready() const { return m_source.has_value() && m_target.has_value(); }

private:
    TCodec(const audio::CodecDriverEntry& driver, CodecDirection direction)
        : m_driver(&driver), m_direction(direction) {}

    const audio::CodecDriverEntry* m_driver;  // an entry of the registry, which lives as long as the program
    CodecDirection m_direction;
    std::optional<audio::WaveFormat> m_source;
    std::optional<audio::WaveFormat> m_target;
};

}  // namespace kovan
