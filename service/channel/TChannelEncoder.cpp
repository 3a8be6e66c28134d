#include "service/channel/TChannelEncoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/audio/Gsm610Encoder.h"
#include "common/log/KytException.h"
#include "service/channel/Texts.h"

namespace kovan {
namespace {

[[noreturn]] void failOpen(int result, const char* text) {
    char message[256];
    std::snprintf(message, sizeof message, channeltext::kCodecOpenFailed, result, text);
    throw KytException(message);
}

// The samples the channel hands over: 16-bit mono PCM at the device's rate.
bool isChannelPcm(const audio::WaveFormat& f) {
    return f.formatTag == audio::kPcmFormatTag && f.channels == 1 &&
           f.samplesPerSec == audio::kDeviceSampleRate && f.bitsPerSample == 16;
}

bool knowsChannelPcm(const audio::CodecRegistry& codecs) {
    for (const audio::CodecDriverEntry& driver : codecs.drivers())
        for (const audio::CodecTagEntry& tag : driver.tags)
            if (tag.tag == audio::kPcmFormatTag &&
                std::any_of(tag.formats.begin(), tag.formats.end(),
                            [](const audio::CodecFormatEntry& e) { return isChannelPcm(e.format); }))
                return true;
    return false;
}

}  // namespace

TChannelEncoder::TChannelEncoder(std::size_t chunkBytes, ChunkHandler onChunk)
    : m_chunkBytes(std::max<std::size_t>(1, chunkBytes)), m_onChunk(std::move(onChunk)) {}

TChannelEncoder::~TChannelEncoder() = default;

void TChannelEncoder::open(const audio::CodecRegistry& codecs, const audio::CodecDefinition& definition) {
    close();
    if (codecs.findDriver(definition) == nullptr) throw KytException(channeltext::kCodecNotFound);
    if (!knowsChannelPcm(codecs)) throw KytException(channeltext::kSourceFormatMissing);
    const audio::CodecFormatEntry* target = codecs.findFormat(definition);
    if (target == nullptr) throw KytException(channeltext::kTargetFormatMissing);
    // GSM 6.10 at the device's rate is the one conversion this build makes without resampling.
    const audio::WaveFormat& f = target->format;
    if (f.formatTag != audio::kGsmFormatTag || f.channels != 1 || f.samplesPerSec != audio::kDeviceSampleRate)
        failOpen(channeltext::kResultNotPossible, channeltext::kResultNotPossibleText);
    try {
        m_pending.reserve(m_chunkBytes + audio::kGsmBlockBytes);
        m_encoder = std::make_unique<audio::Gsm610Encoder>(
            [this](std::span<const std::uint8_t> block) { onBlock(block); });
    } catch (const std::bad_alloc&) {
        m_encoder.reset();
        failOpen(channeltext::kResultNoMemory, channeltext::kResultNoMemoryText);
    }
}

void TChannelEncoder::close() {
    m_encoder.reset();
    m_pending.clear();
}

void TChannelEncoder::write(std::span<const std::int16_t> pcm) {
    if (m_encoder) m_encoder->write(pcm);
}

void TChannelEncoder::onBlock(std::span<const std::uint8_t> block) {
    // Stays within the capacity reserved at open: less than one chunk is ever pending before a block.
    // A chunk leaves as soon as it is complete, so live listeners get audio without waiting a block more.
    m_pending.insert(m_pending.end(), block.begin(), block.end());
    while (m_pending.size() >= m_chunkBytes) {
        if (m_onChunk) m_onChunk(std::span<const std::uint8_t>(m_pending.data(), m_chunkBytes));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_chunkBytes));
    }
}

}  // namespace kovan
