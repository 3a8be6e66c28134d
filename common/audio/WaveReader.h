#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;

// Reads any RIFF WAVE file libsndfile can decode (PCM 8/16/24/32 bit, float, A-law, u-law, GSM 6.10,
// ADPCM ...) as 16-bit mono: several channels are averaged. Also tells the file's stored format as
// the header gives it. One owner thread.
namespace kovan::audio {

struct WaveInfo {
    std::uint16_t formatTag = 0;  // as stored; WAVE_FORMAT_EXTENSIBLE resolved to its sub-format
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t frames = 0;     // samples per channel that read() will deliver
    std::uint64_t dataBytes = 0;  // size of the stored audio data
};

class WaveReader {
public:
    WaveReader();
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // False (with errorText()) when the file is missing, not WAVE or not decodable.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return m_file != nullptr; }

    const WaveInfo& info() const { return m_info; }
    const std::string& errorText() const { return m_error; }

    // Up to out.size() mono frames from the read position; 0 at the end.
    std::size_t readMono(std::span<std::int16_t> out);
    bool seek(std::uint64_t frame);
    std::uint64_t position() const { return m_position; }

private:
    static constexpr std::size_t kChunkSamples = 16384;  // of all channels together

    sf_private_tag* m_file = nullptr;  // libsndfile handle, null when closed
    WaveInfo m_info;
    std::uint64_t m_position = 0;      // next frame to read
    std::size_t m_chunkFrames = 0;     // frames read from libsndfile at a time
    std::vector<float> m_interleaved;  // one chunk of all channels, sized at open
    std::string m_error;
};

}  // namespace kovan::audio
