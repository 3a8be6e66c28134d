#include "service/storage/TCodec.h"

#include "service/storage/Texts.h"

namespace kovan {
namespace {

// 16-bit mono PCM at a rate: the linear side of every conversion.
audio::WaveFormat linearFormat(std::uint32_t rate) {
    return {.formatTag = audio::kPcmFormatTag,
            .channels = 1,
            .samplesPerSec = rate,
            .avgBytesPerSec = rate * 2,
            .blockAlign = 2,
            .bitsPerSample = 16,
            .extraSize = 0,
            .extra = {}};
}

}  // namespace

std::optional<TCodec> TCodec::OpenCodec(const audio::CodecDefinition& definition, CodecDirection direction,
                                        const audio::CodecRegistry& registry) {
    const audio::CodecDriverEntry* driver = registry.findDriver(definition);
    if (driver == nullptr) return std::nullopt;
    TCodec codec(*driver, direction);

    // The definition's side: its tag and index must be among the driver's formats; the definition's own
    // wave format then applies as given.
    std::optional<audio::WaveFormat> coded;
    for (const auto& tag : driver->tags) {
        if (tag.tag == definition.formatTag && definition.formatIndex < tag.formats.size()) {
            coded = definition.waveFormat;
            break;
        }
    }
    if (!coded) return codec;
    const audio::WaveFormat linear = linearFormat(coded->samplesPerSec);
    if (direction == CodecDirection::Encode) {
        codec.m_source = linear;
        codec.m_target = coded;
    } else {
        codec.m_source = coded;
        codec.m_target = linear;
    }
    return codec;
}

std::string TCodec::failureText(const audio::CodecDefinition& definition) {
    return std::string(storagetext::kCodecStartFailed) + std::to_string(definition.formatTag);
}

}  // namespace kovan
