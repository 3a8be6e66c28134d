#pragma once
// A live line's audio (GSM 6.10 blocks as the service streams them) as an endless Ogg Opus stream for
// the browser: short pages (100 ms) so that listening starts at once.
//
// Threads: one object per listening response, on its thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/audio/Gsm610Decoder.h"

struct OpusEncoder;

namespace kovan::web {

class LiveOggOpus {
public:
    static constexpr int kFramesPerPage = 5;

    explicit LiveOggOpus(std::uint32_t sourceRate = 22050);
    ~LiveOggOpus();

    // The header pages: the stream's first bytes.
    std::string start();
    // Takes GSM bytes in any pieces; returns the complete pages they made (may be empty).
    std::string write(std::span<const std::uint8_t> gsm);

private:
    std::uint32_t m_sourceRate;
    ::OpusEncoder* m_encoder = nullptr;
    audio::Gsm610Decoder m_decoder;
    std::vector<std::int16_t> m_source;  // decoded samples not yet needed no more
    std::uint64_t m_sourceBase = 0;      // absolute index of m_source[0]
    std::uint64_t m_next = 0;            // next output sample (encoder rate), absolute
    std::vector<std::string> m_packets;  // packets of the page being filled
    std::uint64_t m_frames = 0;
    std::uint32_t m_sequence = 2;
    int m_preSkip = 0;
};

}  // namespace kovan::web
