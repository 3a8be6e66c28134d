#include "common/audio/WaveReader.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "common/audio/LittleEndian.h"
#include "common/audio/Texts.h"
#include "common/audio/WaveHeader.h"

namespace kovan::audio {

namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;

// A format the header could not tell, guessed from libsndfile's sub-format.
std::uint16_t tagOfSubtype(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return kPcmFormatTag;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return kIeeeFloatFormatTag;
        case SF_FORMAT_ALAW:
            return kALawFormatTag;
        case SF_FORMAT_ULAW:
            return kMuLawFormatTag;
        case SF_FORMAT_GSM610:
            return kGsmFormatTag;
        default:
            return 0;
    }
}

std::uint16_t bitsOfSubtype(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_ULAW:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default:
            return 0;
    }
}

// libsndfile hands every format out as floats of full scale 1.0: integer formats exactly (k / 32768),
// float files as stored, which may exceed full scale and then saturate here.
std::int16_t toInt16(float x) {
    const long v = std::lrintf(x * 32768.0F);
    return static_cast<std::int16_t>(std::clamp<long>(v, -32768, 32767));
}

std::vector<std::uint8_t> readHead(const std::string& path, std::uint64_t& fileSize) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    fileSize = static_cast<std::uint64_t>(in.tellg());
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeadBytes)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// libsndfile (1.2) never finishes opening a file whose LIST chunk holds a sub-chunk claiming more bytes
// than the LIST has left: a size such as 0xFFFFFFF7 walks its reader backwards. That includes a header
// that starts in the last bytes of the LIST and so takes its size from what follows. Such a file is broken
// whatever its audio, so it is refused before libsndfile sees it. Walks the top-level chunks (past the
// data chunk when the data ends inside the file) and the sub-chunks of every LIST.
bool listChunksFit(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return true;  // libsndfile tells what is wrong
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    auto readAt = [&](std::uint64_t offset, std::array<std::uint8_t, 8>& out) {
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out.data()), out.size());
        return in.gcount() == static_cast<std::streamsize>(out.size());
    };
    std::array<std::uint8_t, 8> chunk{};
    if (!readAt(0, chunk) || !le::isTag(chunk, 0, "RIFF")) return true;
    constexpr int kMaxChunks = 4096;  // beyond this many, libsndfile decides alone
    int chunks = 0;
    for (std::uint64_t at = 12; at + 8 <= fileSize && ++chunks < kMaxChunks;) {
        if (!readAt(at, chunk)) break;
        const std::uint64_t size = le::get32(chunk, 4);
        const std::uint64_t end = at + 8 + size;
        // libsndfile walks a top-level INFO chunk as it walks a LIST, from its first data byte.
        const bool list = le::isTag(chunk, 0, "LIST");
        if (list || le::isTag(chunk, 0, "INFO")) {
            const std::uint64_t listEnd = std::min(end, fileSize);
            // libsndfile reads a sub-chunk header wherever the LIST has a byte left, even a partial one;
            // an "INFO" or "adtl" mark inside is four bytes without a size.
            for (std::uint64_t sub = at + (list ? 12 : 8); sub < listEnd && ++chunks < kMaxChunks;) {
                if (!readAt(sub, chunk)) break;
                if (le::isTag(chunk, 0, "INFO") || le::isTag(chunk, 0, "adtl")) {
                    sub += 4;
                    continue;
                }
                const std::uint64_t subSize = le::get32(chunk, 4);
                if (sub + 8 + subSize > listEnd) return false;
                sub += 8 + subSize + (subSize & 1);
            }
        }
        at = end + (size & 1);
    }
    return true;
}

}  // namespace

WaveReader::WaveReader() = default;

WaveReader::~WaveReader() {
    close();
}

void WaveReader::close() {
    if (m_file != nullptr) sf_close(m_file);
    m_file = nullptr;
    m_info = {};
    m_position = 0;
}

bool WaveReader::open(const std::string& path) {
    close();
    m_error.clear();
    if (!listChunksFit(path)) {
        m_error = texts::kBrokenListChunk;
        return false;
    }
    SF_INFO sfInfo{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sfInfo);
    if (file == nullptr) {
        m_error = sf_strerror(nullptr);
        return false;
    }
    const int type = sfInfo.format & SF_FORMAT_TYPEMASK;
    if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || sfInfo.channels <= 0 || sfInfo.frames < 0) {
        sf_close(file);
        m_error = texts::kNotWaveFile;
        return false;
    }
    m_file = file;
    const int subtype = sfInfo.format & SF_FORMAT_SUBMASK;

    m_info.channels = static_cast<std::uint16_t>(sfInfo.channels);
    m_info.sampleRate = static_cast<std::uint32_t>(sfInfo.samplerate);
    m_info.frames = static_cast<std::uint64_t>(sfInfo.frames);
    m_info.formatTag = tagOfSubtype(subtype);
    m_info.bitsPerSample = bitsOfSubtype(subtype);
    m_info.blockAlign = static_cast<std::uint16_t>(m_info.channels * m_info.bitsPerSample / 8);
    m_info.avgBytesPerSec = m_info.sampleRate * m_info.blockAlign;

    std::uint64_t fileSize = 0;
    const auto head = readHead(path, fileSize);
    if (const auto header = WaveHeader::parse(head, fileSize)) {
        const WaveFormat& f = header->format();
        m_info.formatTag = header->effectiveFormatTag();
        m_info.avgBytesPerSec = f.avgBytesPerSec;
        m_info.blockAlign = f.blockAlign;
        m_info.bitsPerSample = f.bitsPerSample;
        m_info.dataBytes = header->dataSize();
        // libsndfile may count one GSM block more than the data holds (odd block count, pad byte,
        // unknown size) and decodes noise for it; only whole blocks hold sound.
        if (m_info.formatTag == kGsmFormatTag && f.blockAlign == kGsmBlockBytes && m_info.channels == 1)
            m_info.frames = std::min<std::uint64_t>(m_info.frames,
                                                    header->dataSize() / kGsmBlockBytes * kGsmBlockSamples);
    }
    if (m_info.dataBytes == 0) m_info.dataBytes = m_info.frames * m_info.blockAlign;

    m_chunkFrames = std::max<std::size_t>(1, kChunkSamples / m_info.channels);
    m_interleaved.resize(m_chunkFrames * m_info.channels);
    return true;
}

std::size_t WaveReader::readMono(std::span<std::int16_t> out) {
    if (m_file == nullptr) return 0;
    const std::size_t channels = m_info.channels;
    std::size_t done = 0;
    while (done < out.size() && m_position < m_info.frames) {
        const std::uint64_t want =
            std::min<std::uint64_t>({out.size() - done, m_chunkFrames, m_info.frames - m_position});
        const sf_count_t got = sf_readf_float(m_file, m_interleaved.data(), static_cast<sf_count_t>(want));
        if (got <= 0) break;
        for (sf_count_t frame = 0; frame < got; ++frame) {
            const float* in = m_interleaved.data() + static_cast<std::size_t>(frame) * channels;
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += in[c];
            out[done++] = toInt16(sum / static_cast<float>(channels));
        }
        m_position += static_cast<std::uint64_t>(got);
    }
    return done;
}

bool WaveReader::seek(std::uint64_t frame) {
    if (m_file == nullptr || frame > m_info.frames) return false;
    if (sf_seek(m_file, static_cast<sf_count_t>(frame), SEEK_SET) < 0) return false;
    m_position = frame;
    return true;
}

}  // namespace kovan::audio
