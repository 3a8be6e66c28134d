/*
 * Checks the simulator's caller-ID audio against real receivers: each burst from CallerIdBurst is
 * decoded by spandsp's ADSI receiver and must give back its digits, and each level must match the
 * level asked for. The bursts are made as A-law at the device rate, so decode first takes them
 * back to linear 8000 Hz, as the service does. The last test mixes a burst into InputAudio's line
 * noise, where the service's TCallerIdDecoder must still read the number, and then plays it in
 * place of the noise, where it must come out byte for byte, followed by silence.
 */
#include <gtest/gtest.h>

#include "tools/devsim/Spandsp.h"

#include <string>
#include <vector>

#include <cmath>
#include <memory>

#include "service/channel/TCallerIdDecoder.h"
#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/CallerIdBurst.h"
#include "tools/devsim/InputAudio.h"

namespace kovan::devsim {
namespace {

// Shared between decode and the receiver callback; rx must be set before any audio is given to the
// receiver, because onMessage passes it to adsi_next_field.
struct Received {
    adsi_rx_state_t* rx = nullptr;
    std::vector<std::string> numbers;
};

// Walks the fields of one received message: pos starts at -1, each call returns the position of
// the next field, and a value of zero or below ends the walk.
void onMessage(void* user, const std::uint8_t* msg, int len) {
    auto* received = static_cast<Received*>(user);
    int pos = -1;
    for (;;) {
        std::uint8_t type = 0;
        const std::uint8_t* body = nullptr;
        int fieldLength = 0;
        pos = adsi_next_field(received->rx, msg, len, pos, &type, &body, &fieldLength);
        if (pos <= 0) {
            break;
        }
        // (CLIP_CALLER_NUMBER is also the Bell 202 multiple-data message's number parameter)
        if (body != nullptr && (type == CLIP_CALLER_NUMBER || type == CLIP_DTMF_C_CALLER_NUMBER)) {
            received->numbers.emplace_back(reinterpret_cast<const char*>(body), static_cast<std::size_t>(fieldLength));
        }
    }
}

// What the service does with line audio: A-law 22050 Hz -> linear -> 8000 Hz -> ADSI receiver.
std::vector<std::string> decode(const std::vector<std::uint8_t>& alaw, int standard) {
    const auto linear = AudioConvert::fromAlaw(alaw);
    // From the device rate down to 8000 Hz, the rate the ADSI receiver is given.
    auto narrow = AudioConvert::resample(linear, AudioConvert::kDeviceRate, 8000);
    // Appends 4000 zero samples, half a second at 8000 Hz, so that the receiver is still fed audio
    // after the burst's last sound.
    narrow.resize(narrow.size() + 4000, 0);
    Received received;
    // With a null state, adsi_rx_init allocates the receiver, and adsi_rx_free releases it once
    // all the audio has been fed.
    received.rx = adsi_rx_init(nullptr, standard, onMessage, &received);
    adsi_rx(received.rx, narrow.data(), static_cast<int>(narrow.size()));
    adsi_rx_free(received.rx);
    return received.numbers;
}

// Each burst kind is paired with the ADSI standard that reads it; a long number and a very short
// one are both tried.
TEST(CallerIdBurst, DecodesAfterTheDevicePath) {
    const struct {
        CallerIdBurst::Kind kind;
        int standard;
        const char* digits;
    } cases[] = {
        {CallerIdBurst::Kind::Fsk, ADSI_STANDARD_CLIP, "05321234567"},
        {CallerIdBurst::Kind::Fsk, ADSI_STANDARD_CLIP, "112"},
        {CallerIdBurst::Kind::Bell, ADSI_STANDARD_CLASS, "05321234567"},
        {CallerIdBurst::Kind::Dtmf, ADSI_STANDARD_CLIP_DTMF, "02165550199"},
        {CallerIdBurst::Kind::Dtmf, ADSI_STANDARD_CLIP_DTMF, "7"},
    };
    for (const auto& c : cases) {
        const auto burst = CallerIdBurst::make(c.kind, c.digits);
        ASSERT_TRUE(burst.has_value()) << c.digits;
        // Exactly one number must be decoded, and it must equal the digits the burst was made
        // from.
        EXPECT_EQ(decode(*burst, c.standard), std::vector<std::string>{c.digits}) << c.digits;
    }
}

TEST(CallerIdBurst, LevelIsTheSoundingPartsRms) {
    for (const auto kind : {CallerIdBurst::Kind::Fsk, CallerIdBurst::Kind::Bell, CallerIdBurst::Kind::Dtmf}) {
        for (const double dbfs : {-10.0, -30.0, -45.0}) {
            const auto samples = CallerIdBurst::make8k(kind, "5551234", dbfs);
            ASSERT_TRUE(samples.has_value());
            double power = 0;
            std::size_t sounding = 0;
            for (const std::int16_t s : *samples) {
                power += static_cast<double>(s) * s;
                // Only nonzero samples count toward the mean, so the silent gaps between tones do
                // not pull the measured level down.
                sounding += s != 0 ? 1 : 0;
            }
            // Multiplying the RMS by √2 scores a sine by its peak: a -10 dBFS tone has a peak near
            // 10362 and an RMS near 7327, and 7327·√2/32767 ≈ 0.316, which is -10 dB.
            const double measured = 20 * std::log10(std::sqrt(power / sounding) * std::sqrt(2.0) / 32767.0);
            EXPECT_NEAR(measured, dbfs, 0.5) << static_cast<int>(kind);
        }
    }
}

TEST(InputAudio, ABurstSoundsOverTheNoiseAndAFileReplacesIt) {
    // The burst is made at -20, while the noise is set to -32 in the next lines.
    const auto burst = std::make_shared<const std::vector<std::uint8_t>>(
        *CallerIdBurst::make(CallerIdBurst::Kind::Fsk, "05321234567", -20));
    InputAudio line;
    line.setNoise(-32);
    line.overlay(burst);
    // The burst length plus 22050 bytes, one second at the device rate, to hear what the line does
    // once the burst is over.
    std::vector<std::uint8_t> heard(burst->size() + 22050);
    line.fill(heard);
    // Mixed, not replaced: the codes differ from the burst's own, the noise goes on behind it, and the
    // service still reads the number through the noise.
    EXPECT_NE(std::vector<std::uint8_t>(heard.begin(), heard.begin() + static_cast<long>(burst->size())), *burst);
    // More than 20000 of that last second must differ from the A-law silence code, so the noise
    // went on after the burst.
    EXPECT_GT(std::count_if(heard.end() - 22050, heard.end(), [](std::uint8_t c) { return c != AudioConvert::kAlawSilence; }),
              20000);
    std::vector<std::string> numbers;
    // The decoder is driven in its order: startRun, then feed with the audio, then endRun; numbers
    // are handed to the callback.
    TCallerIdDecoder decoder([&](const std::string& n) { numbers.push_back(n); });
    decoder.startRun();
    decoder.feed(heard);
    decoder.endRun();
    EXPECT_EQ(numbers, std::vector<std::string>{"05321234567"});

    // A file is played in place of the noise, and silence follows it.
    line.play(burst);
    std::vector<std::uint8_t> played(burst->size() + 100);
    line.fill(played);
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin(), played.begin() + static_cast<long>(burst->size())), *burst);
    // Once the played audio ends, the line gives pure A-law silence rather than returning to
    // noise.
    EXPECT_TRUE(std::all_of(played.end() - 100, played.end(), [](std::uint8_t c) { return c == AudioConvert::kAlawSilence; }));
}

}  // namespace
}  // namespace kovan::devsim
