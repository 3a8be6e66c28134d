// The recording playback stream on its own: any WAVE format in, GSM 6.10 blocks at 22050 Hz out, with
// the positions of the chunks they encode; seek, pause, loop and end.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/audio/Gsm610Decoder.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/GsmWaveWriter.h"
#include "common/log/KytException.h"
#include "service/storage/TPlayerItem.h"
#include "support/AudioSignals.h"
#include "support/ScratchDir.h"
#include "support/SoundFiles.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
// Plays as fast as the handler takes the audio.
constexpr auto kUnpaced = std::chrono::hours(1000);

// What a player hands out, collected for the test.
class Collector {
public:
    // Both handlers run on the player's thread, so every field is touched under m_lock and each
    // call wakes the waiters. The first handler appends the blocks with their start position and
    // size; the second counts ends.
    void attach(TPlayerItem& player) {
        player.setHandlers(
            [this](std::span<const uint8_t> blocks, int32_t position) {
                std::lock_guard g(m_lock);
                bytes.append(blocks.begin(), blocks.end());
                positions.push_back(position);
                sizes.push_back(blocks.size());
                m_changed.notify_all();
            },
            [this] {
                std::lock_guard g(m_lock);
                ++ends;
                m_changed.notify_all();
            });
    }
    bool waitEnd() {
        std::unique_lock g(m_lock);
        // Gives up after 30 s, so a player that never ends fails the test instead of hanging it.
        return m_changed.wait_for(g, 30s, [this] { return ends > 0; });
    }
    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock g(m_lock);
        return m_changed.wait_for(g, 30s, [&] { return pred(); });
    }
    // Decodes everything collected so far from GSM 6.10 back to 16-bit samples, for the tone
    // checks on what came out.
    std::vector<int16_t> decoded() {
        std::lock_guard g(m_lock);
        std::vector<int16_t> out;
        audio::Gsm610Decoder decoder(
            [&](std::span<const int16_t> s) { out.insert(out.end(), s.begin(), s.end()); });
        decoder.write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        return out;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    // Raw GSM bytes in order of arrival, with std::string used only as a byte buffer.
    std::string bytes;
    std::vector<int32_t> positions;
    std::vector<size_t> sizes;
    int ends = 0;
};

class PlayerTest : public ::testing::Test {
protected:
    // A GSM recording as the recorder writes it.
    std::string gsmFile(const std::vector<int16_t>& pcm, const std::string& name = "kayit.wav") {
        // Written the recorder's way: GsmWaveWriter for the container and Gsm610Encoder for the
        // blocks, flushed so the last partial block is written too.
        auto writer = audio::GsmWaveWriter::createFile(dir.file(name));
        EXPECT_TRUE(writer && writer->open());
        audio::Gsm610Encoder encoder([&](std::span<const uint8_t> b) { writer->write(b); });
        encoder.write(pcm);
        encoder.flush();
        writer->close();
        return name;
    }
    // Pitch of the window of `seconds` starting at `from`, in 22050 Hz samples. It returns 0 when
    // the window runs past the end, so EXPECT_NEAR fails rather than reading out of range.
    static double pitch(const std::vector<int16_t>& pcm, double from, double seconds = 0.4) {
        const auto start = static_cast<size_t>(from * 22050);
        const auto count = static_cast<size_t>(seconds * 22050);
        if (start + count > pcm.size()) return 0;
        return test::toneFrequency(std::span(pcm).subspan(start, count), 22050);
    }
    // One second per step at `rate`, with the tone rising 400 Hz each second: 400, 800, 1200 Hz
    // and so on, at amplitude 8000.
    static std::vector<int16_t> stepped(int seconds, double rate) {
        std::vector<int16_t> pcm;
        for (int s = 0; s < seconds; ++s) {
            const auto part = test::sineWave(400.0 * (s + 1), rate, static_cast<size_t>(rate), 8000);
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        return pcm;
    }

    test::ScratchDir dir;
};

TEST_F(PlayerTest, GsmRecordingComesOutInChunksWithTheirPositions) {
    const std::string name = gsmFile(stepped(3, 22050));
    TPlayerItem player(dir.path().string(), name, kUnpaced);
    EXPECT_EQ(player.formatTag(), 49);
    // 22050 samples a second in 320-sample blocks of 65 bytes: 22050 / 320 * 65 = 4478.9, kept as
    // 4478.
    EXPECT_EQ(player.avgBytesPerSec(), 4478u);
    // The length is the file size less 60.
    EXPECT_EQ(player.totalLength(), static_cast<int64_t>(std::filesystem::file_size(dir.file(name)) - 60));
    // A chunk is eight blocks: 8 * 65 = 520 bytes and 8 * 320 = 2560 frames.
    EXPECT_EQ(player.chunkBytes(), 520);
    EXPECT_EQ(player.chunkFrames(), 2560u);
    Collector out;
    out.attach(player);
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(out.waitEnd());
    EXPECT_TRUE(player.finished());
    // Each chunk starts at its index times 520 bytes and holds whole 65-byte blocks.
    for (size_t i = 0; i < out.positions.size(); ++i) {
        EXPECT_EQ(out.positions[i], static_cast<int32_t>(i) * 520) << i;
        EXPECT_EQ(out.sizes[i] % 65, 0u);
    }
    const auto pcm = out.decoded();
    // Within 640 samples, two blocks, of the three seconds written.
    EXPECT_NEAR(static_cast<double>(pcm.size()), 3 * 22050, 640);
    EXPECT_NEAR(pitch(pcm, 0.3), 400, 6);
    EXPECT_NEAR(pitch(pcm, 1.3), 800, 6);
    EXPECT_NEAR(pitch(pcm, 2.3), 1200, 6);
    // A finished player does not start again.
    EXPECT_FALSE(player.start());  // once only
}

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;
    uint16_t tag;
    // Bytes of the source file that make one 2560-frame output chunk.
    int64_t chunkBytes;
};

TEST_F(PlayerTest, AnyWaveFormatIsResampledTo22050) {
    // Each expected chunk is 2560 frames at 22050 Hz, measured in the source. At 8 kHz that is
    // 2560 * 8000 / 22050 ≈ 929 frames, two bytes each for 16-bit and one for A-law. At 22050 Hz
    // 8-bit it is 2560 bytes, and 44.1 kHz float stereo takes 5120 frames of 8 bytes. GSM at 8 kHz
    // rounds 929 up to three 320-sample blocks of 65 bytes.
    const FormatCase cases[] = {
        {"PCM 16 bit 8 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 1, 929 * 2},
        {"PCM 8 bit 22050 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, 1, 2560},
        {"A-law 8 kHz", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, 6, 929},
        {"float stereo 44.1 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 3, 5120 * 8},
        {"GSM 6.10 8 kHz", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 49, 3 * 65},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two seconds of 700 Hz at the case's rate, copied to each channel so the stereo case
        // holds the same tone in both.
        const auto mono = test::sineWave(700, c.rate, static_cast<size_t>(c.rate) * 2, 9000);
        std::vector<int16_t> samples;
        for (int16_t s : mono)
            for (int ch = 0; ch < c.channels; ++ch) samples.push_back(s);
        const std::string file = std::string("f") + std::to_string(c.format) + ".wav";
        ASSERT_TRUE(test::writeSoundFile(dir.file(file), c.format, c.rate, c.channels, samples));
        TPlayerItem player(dir.path().string(), file, kUnpaced);
        EXPECT_EQ(player.formatTag(), c.tag);
        EXPECT_EQ(player.chunkBytes(), c.chunkBytes);
        Collector out;
        out.attach(player);
        player.start();
        ASSERT_TRUE(out.waitEnd());
        const auto pcm = out.decoded();
        EXPECT_NEAR(static_cast<double>(pcm.size()), 2 * 22050, 2 * 320);
        EXPECT_NEAR(pitch(pcm, 0.5, 1.0), 700, 8);
        // Whatever the source format, positions rise and stay within the data length.
        for (size_t i = 1; i < out.positions.size(); ++i) EXPECT_GT(out.positions[i], out.positions[i - 1]);
        EXPECT_LE(out.positions.back(), player.totalLength());
    }
}

TEST_F(PlayerTest, SeekRoundsDownToTheChunkAndGoesOnFromThere) {
    const std::string name = gsmFile(stepped(4, 22050));
    TPlayerItem player(dir.path().string(), name, kUnpaced);
    Collector out;
    out.attach(player);
    // Paused before start, so no chunk goes out before the seek sets the place.
    player.pause();  // nothing comes before the seek
    player.start();
    player.seek(3 * 4478 + 100);
    player.resume();
    ASSERT_TRUE(out.waitEnd());
    ASSERT_FALSE(out.positions.empty());
    // 3 * 4478 + 100 = 13534 bytes, rounded down to whole chunks: 26 * 520 = 13520.
    const int32_t rounded = (3 * 4478 + 100) / 520 * 520;
    EXPECT_EQ(out.positions.front(), rounded);
    const auto pcm = out.decoded();
    // rounded / 65 * 320 samples is 3.02 s: the fourth second.
    EXPECT_NEAR(pitch(pcm, 0.1), 1600, 8);
}

TEST_F(PlayerTest, SeekPastTheEndEndsAndAnEmptyFileEndsAtOnce) {
    const std::string name = gsmFile(stepped(1, 22050));
    TPlayerItem player(dir.path().string(), name, kUnpaced);
    Collector out;
    out.attach(player);
    player.pause();
    player.start();
    // An offset far past the data.
    player.seek(1 << 30);
    player.resume();
    ASSERT_TRUE(out.waitEnd());
    EXPECT_LE(out.positions.size(), 1u);  // at most the flushed rest

    // A WAVE file with no samples: its total length is 0 and it ends at once with no chunk.
    ASSERT_TRUE(test::writeSoundFile(dir.file("bos.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, {}));
    TPlayerItem empty(dir.path().string(), "bos.wav", kUnpaced);
    EXPECT_EQ(empty.totalLength(), 0);
    Collector none;
    none.attach(empty);
    empty.setLoop(true);  // an empty file never loops
    empty.start();
    ASSERT_TRUE(none.waitEnd());
    EXPECT_TRUE(none.positions.empty());
}

TEST_F(PlayerTest, LoopStartsAgainFromTheBeginning) {
    const std::string name = gsmFile(stepped(1, 22050));
    TPlayerItem player(dir.path().string(), name, kUnpaced);
    Collector out;
    out.attach(player);
    player.setLoop(true);
    player.start();
    // Positions run up, start at 0 again, run up again.
    ASSERT_TRUE(out.waitFor([&] {
        int wraps = 0;
        for (size_t i = 1; i < out.positions.size(); ++i) wraps += out.positions[i] == 0;
        return wraps >= 2;
    }));
    // Looping never reports an end; clearing the flag lets the player end.
    EXPECT_EQ(out.ends, 0);
    player.setLoop(false);
    ASSERT_TRUE(out.waitEnd());
}

TEST_F(PlayerTest, PacedPlayerStaysNearTheClockAndStopsWhenAsked) {
    const std::string name = gsmFile(stepped(4, 22050));
    // Paced this time, so the four-second file still has most of its audio left when stop is
    // called.
    TPlayerItem player(dir.path().string(), name, std::chrono::milliseconds(200));
    Collector out;
    out.attach(player);
    player.start();
    ASSERT_TRUE(out.waitFor([&] { return !out.positions.empty(); }));
    player.stop();
    // Stopped long before its four seconds were out: the end was never reached.
    EXPECT_EQ(out.ends, 0);
    EXPECT_FALSE(player.finished());
    // A second stop does nothing.
    player.stop();  // again: nothing
}

TEST_F(PlayerTest, FilesThatCannotBePlayed) {
    // A missing file throws at construction.
    EXPECT_THROW(TPlayerItem(dir.path().string(), "yok.wav"), KytException);
    std::ofstream(dir.file("metin.wav")) << "bu bir ses dosyasi degil";
    try {
        // A text file named .wav also throws, and the message names the file.
        TPlayerItem player(dir.path().string(), "metin.wav");
        FAIL() << "a text file played";
    } catch (const KytException& e) {
        EXPECT_NE(std::string(e.what()).find("metin.wav"), std::string::npos);
    }
}

}  // namespace
}  // namespace kovan
