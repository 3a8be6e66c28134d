/*
 * Compares the format chunks the codec definitions write with the ones libsndfile writes for the
 * same formats. It also checks the 82-byte stored form and its bound on extraSize.
 */
#include "common/audio/CodecDefs.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

#include "support/AudioSignals.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"

namespace kovan::audio {
namespace {

// The "fmt " chunk libsndfile writes for a format, as an outside reference for the definitions.
std::vector<std::uint8_t> libsndfileFmtChunk(int format, int rate) {
    test::ScratchDir dir;
    const auto path = dir.file("ref.wav");
    EXPECT_TRUE(test::writeSoundFile(path, format, rate, 1, test::sineWave(440, rate, 640, 5000)));
    const auto bytes = test::fileBytes(path);
    if (bytes.size() < 20) return {};
    // In a canonical WAV file the fmt chunk's size sits at offsets 16–19, after the RIFF header
    // and chunk id, and its body starts at 20; the low two bytes suffice for these small chunks.
    const std::size_t size = bytes[16] | (bytes[17] << 8);
    if (bytes.size() < 20 + size) return {};
    return {bytes.begin() + 20, bytes.begin() + 20 + static_cast<std::ptrdiff_t>(size)};
}

std::vector<std::uint8_t> ourFmtChunk(const WaveFormat& f) {
    std::vector<std::uint8_t> out(f.fmtChunkSize());
    // writeFmtChunk must fill exactly fmtChunkSize bytes.
    EXPECT_EQ(f.writeFmtChunk(out), out.size());
    return out;
}

TEST(CodecDefs, RecordingCodecIsTheGsm610WaveFormat) {
    const auto ours = ourFmtChunk(kRecordingCodec.waveFormat);
    EXPECT_EQ(ours.size(), 20u);
    EXPECT_EQ(ours, libsndfileFmtChunk(SF_FORMAT_WAV | SF_FORMAT_GSM610, 22050));
    EXPECT_EQ(kRecordingCodec.formatTag, kRecordingCodec.waveFormat.formatTag);
}

TEST(CodecDefs, DevicePlaybackFormatIsCanonicalUnsigned8BitPcm) {
    const auto ours = ourFmtChunk(kDevicePlaybackFormat.waveFormat);
    EXPECT_EQ(ours.size(), 16u);  // the 44-byte canonical header's format chunk
    EXPECT_EQ(ours, libsndfileFmtChunk(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050));
}

TEST(CodecDefs, StoredFormIs82BytesWithUnusedRoomZero) {
    const auto stored = kRecordingCodec.waveFormat.toBytes();
    static_assert(sizeof(stored) == 82);
    const auto fmt = ourFmtChunk(kRecordingCodec.waveFormat);
    EXPECT_TRUE(std::equal(fmt.begin(), fmt.end(), stored.begin()));
    // Bytes 20 to 81, beyond the 20-byte GSM chunk, must be zero.
    EXPECT_TRUE(std::all_of(stored.begin() + 20, stored.end(), [](auto b) { return b == 0; }));

    // A cbSize beyond the room is never trusted past the room.
    WaveFormat odd = kRecordingCodec.waveFormat;
    odd.extraSize = 500;
    // 500 is capped to the 82-byte room, and a 10-byte buffer gets nothing written.
    EXPECT_EQ(odd.fmtChunkSize(), 82u);
    std::vector<std::uint8_t> small(10);
    EXPECT_EQ(odd.writeFmtChunk(small), 0u);
}

}  // namespace
}  // namespace kovan::audio
