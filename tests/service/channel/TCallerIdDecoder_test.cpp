#include <gtest/gtest.h>

#include <spandsp.h>
#undef lrint
#undef lrintf

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "common/audio/ALaw.h"
#include "common/audio/Resampler.h"
#include "service/channel/TCallerIdDecoder.h"
#include "support/AudioSignals.h"

namespace kovan {
namespace {

// One caller-ID burst as the line delivers it: generated at 8000 Hz by spandsp, resampled to 22050 Hz and
// A-law encoded, with leading and trailing silence.
std::vector<int16_t> burst8k(int standard, const std::string& number, double levelDbfs = 0.0);
std::vector<uint8_t> lineAudio(const std::vector<int16_t>& at8k, double noiseDbfs);

// levelDbfs: the sounding part's RMS as that of a sine of this level (0: the transmitter's own level).
std::vector<uint8_t> burst(int standard, const std::string& number, double noiseDbfs = -100.0,
                           double levelDbfs = 0.0) {
    return lineAudio(burst8k(standard, number, levelDbfs), noiseDbfs);
}

std::vector<int16_t> burst8k(int standard, const std::string& number, double levelDbfs) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
    uint8_t msg[256];
    int len;
    const auto* digits = reinterpret_cast<const uint8_t*>(number.data());
    const int n = static_cast<int>(number.size());
    if (standard == ADSI_STANDARD_CLIP_DTMF) {
        len = adsi_add_field(tx, msg, -1, CLIP_DTMF_C_TERMINATED, nullptr, 0);
        len = adsi_add_field(tx, msg, len, CLIP_DTMF_C_CALLER_NUMBER, digits, n);
    } else if (standard == ADSI_STANDARD_CLASS) {
        len = adsi_add_field(tx, msg, -1, CLASS_MDMF_CALLERID, nullptr, 0);
        len = adsi_add_field(tx, msg, len, MCLASS_DATETIME, reinterpret_cast<const uint8_t*>("12131005"), 8);
        len = adsi_add_field(tx, msg, len, MCLASS_CALLER_NUMBER, digits, n);
    } else {
        len = adsi_add_field(tx, msg, -1, CLIP_MDMF_CALLERID, nullptr, 0);
        len = adsi_add_field(tx, msg, len, CLIP_DATETIME, reinterpret_cast<const uint8_t*>("12131005"), 8);
        // "P" / "O" travel as the reason the number is absent
        const bool absent = number == "P" || number == "O";
        len = adsi_add_field(tx, msg, len, absent ? CLIP_ABSENCE1 : CLIP_CALLER_NUMBER, digits, n);
    }
    adsi_tx_put_message(tx, msg, len);
    std::vector<int16_t> at8k(4000, 0);
    int16_t block[160];
    for (int produced; (produced = adsi_tx(tx, block, 160)) > 0;)
        at8k.insert(at8k.end(), block, block + produced);
    at8k.insert(at8k.end(), 4000, 0);
    adsi_tx_free(tx);
    if (levelDbfs < 0) {
        double power = 0;
        int sounding = 0;
        for (int16_t v : at8k)
            if (v != 0) power += double(v) * v, ++sounding;
        const double factor =
            32767.0 * std::pow(10.0, levelDbfs / 20.0) / std::sqrt(2.0) / std::sqrt(power / sounding);
        for (int16_t& v : at8k) v = static_cast<int16_t>(std::lround(v * factor));
    }
    return at8k;
}

// 8000 Hz samples as the line delivers them: resampled to 22050 Hz, white noise added, A-law coded.
std::vector<uint8_t> lineAudio(const std::vector<int16_t>& at8k, double noiseDbfs) {
    std::vector<int16_t> at22k;
    audio::Resampler up(8000.0, 22050.0,
                        [&](std::span<const int16_t> s) { at22k.insert(at22k.end(), s.begin(), s.end()); });
    up.process(at8k);
    up.flush();
    std::mt19937 rng(7);
    // RMS as that of a sine of noiseDbfs
    std::normal_distribution<double> noise(0.0, 32767.0 * std::pow(10.0, noiseDbfs / 20.0) / std::sqrt(2.0));
    std::vector<uint8_t> alaw(at22k.size());
    for (size_t i = 0; i < at22k.size(); ++i) {
        const double v = std::clamp(at22k[i] + noise(rng), -32768.0, 32767.0);
        alaw[i] = audio::ALaw::compress(static_cast<int16_t>(v));
    }
    return alaw;
}

std::vector<std::string> decode(const std::vector<uint8_t>& alaw, bool startRun = true,
                                std::vector<std::string>* refusals = nullptr) {
    std::vector<std::string> numbers;
    TCallerIdDecoder d([&](const std::string& n) { numbers.push_back(n); },
                       [&](const std::string& why) {
                           if (refusals) refusals->push_back(why);
                       });
    if (startRun) d.startRun();
    for (size_t i = 0; i < alaw.size(); i += 640)
        d.feed(std::span<const uint8_t>(alaw.data() + i, std::min<size_t>(640, alaw.size() - i)));
    d.endRun();
    return numbers;
}

TEST(CallerIdDecoder, EveryStandardThroughTheLinePath) {
    struct Case {
        int standard;
        const char* name;
    };
    for (auto c : {Case{ADSI_STANDARD_CLIP, "ETSI V.23 FSK"}, Case{ADSI_STANDARD_CLASS, "Bell 202"},
                   Case{ADSI_STANDARD_CLIP_DTMF, "DTMF"}}) {
        EXPECT_EQ(decode(burst(c.standard, "05321234567")), std::vector<std::string>{"05321234567"})
            << c.name;
    }
}

TEST(CallerIdDecoder, WithheldNumberAndNoise) {
    EXPECT_EQ(decode(burst(ADSI_STANDARD_CLIP, "P")), std::vector<std::string>{"P"});
    EXPECT_EQ(decode(burst(ADSI_STANDARD_CLIP_DTMF, "02125550000", -30.0)),
              std::vector<std::string>{"02125550000"});
    // not fed outside a run
    EXPECT_TRUE(decode(burst(ADSI_STANDARD_CLIP, "123"), false).empty());
    // plain silence and noise give nothing
    std::vector<uint8_t> quiet(22050 * 2, 0xD5);
    EXPECT_TRUE(decode(quiet).empty());
}

TEST(CallerIdDecoder, OneReportPerRunAndFreshAfterRestart) {
    std::vector<std::string> numbers;
    TCallerIdDecoder d([&](const std::string& n) { numbers.push_back(n); });
    const auto a = burst(ADSI_STANDARD_CLIP, "5551111");
    d.startRun();
    d.feed(a);
    d.feed(a);  // the same message again in one run
    d.endRun();
    d.startRun();
    d.feed(burst(ADSI_STANDARD_CLIP, "5552222"));
    d.endRun();
    EXPECT_EQ(numbers, (std::vector<std::string>{"5551111", "5552222"}));
}

TEST(CallerIdDecoder, WeakAndNoisyBursts) {
    // A few points of the level and noise table (the benchmark has it whole); bursts at -20 dBFS in the
    // noise rows, noise over the whole 11 kHz band of the line.
    struct Case {
        int standard;
        const char* name;
        double level;
        double noise;
    };
    const Case cases[] = {
        {ADSI_STANDARD_CLIP, "ETSI at -45 dBFS", -45, -100},
        {ADSI_STANDARD_CLASS, "Bell 202 at -45 dBFS", -45, -100},
        {ADSI_STANDARD_CLIP_DTMF, "DTMF at -45 dBFS", -45, -100},
        {ADSI_STANDARD_CLIP, "ETSI at 10 dB SNR", -20, -30},
        {ADSI_STANDARD_CLASS, "Bell 202 at 10 dB SNR", -20, -30},
        {ADSI_STANDARD_CLIP_DTMF, "DTMF at 10 dB SNR", -20, -30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(burst(c.standard, "05321234567", c.noise, c.level)),
                  std::vector<std::string>{"05321234567"})
            << c.name;
    }
}

// The runs of sound in 8000 Hz samples: [start, end) of each tone.
std::vector<std::pair<size_t, size_t>> toneRuns(const std::vector<int16_t>& s) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        // a tone may cross zero for a sample or two
        while (end < s.size() &&
               (s[end] != 0 || (end + 2 < s.size() && (s[end + 1] != 0 || s[end + 2] != 0))))
            ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    return runs;
}

// A caller-ID FSK message of the given bytes (checksum included, right or not) on V.23 tones: channel
// seizure, mark, then the bytes as start bit, eight data bits and stop bit.
std::vector<int16_t> fskMessage(const std::vector<uint8_t>& bytes) {
    std::vector<int> bits;
    for (int i = 0; i < 300; ++i) bits.push_back(i & 1);
    for (int i = 0; i < 180; ++i) bits.push_back(1);
    for (uint8_t b : bytes) {
        bits.push_back(0);
        for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
        bits.push_back(1);
    }
    for (int i = 0; i < 10; ++i) bits.push_back(1);
    struct Source {
        std::vector<int> bits;
        size_t at = 0;
    } source{bits};
    fsk_tx_state_t* tx = fsk_tx_init(
        nullptr, &preset_fsk_specs[FSK_V23CH1],
        [](void* user) -> int {
            auto* s = static_cast<Source*>(user);
            return s->at < s->bits.size() ? s->bits[s->at++] : 1;
        },
        &source);
    std::vector<int16_t> out(4000, 0);
    const size_t samples = bits.size() * 8000 / 1200 + 8;
    std::vector<int16_t> sound(samples);
    fsk_tx(tx, sound.data(), static_cast<int>(samples));
    fsk_tx_free(tx);
    out.insert(out.end(), sound.begin(), sound.end());
    out.insert(out.end(), 4000, 0);
    return out;
}

TEST(CallerIdDecoder, BrokenBurstsGiveNoNumberAndSayWhy) {
    const std::vector<int16_t> dtmf = burst8k(ADSI_STANDARD_CLIP_DTMF, "05321234567");
    const auto runs = toneRuns(dtmf);
    ASSERT_EQ(runs.size(), 13u);            // A, eleven digits, C
    std::vector<int16_t> truncated = dtmf;  // the end digit never came
    std::fill(truncated.begin() + static_cast<long>(runs.back().first), truncated.end(), int16_t{0});
    std::vector<int16_t> lost = dtmf;  // a digit lost in the middle
    std::fill(lost.begin() + static_cast<long>(runs[5].first),
              lost.begin() + static_cast<long>(runs[5].second), int16_t{0});
    // "80 len 02 03 '1' '2' '3' sum" with the checksum one off
    std::vector<uint8_t> message = {0x80, 0x05, 0x02, 0x03, '1', '2', '3'};
    int sum = 0;
    for (uint8_t b : message) sum += b;
    const std::vector<uint8_t> good = [&] {
        auto m = message;
        m.push_back(static_cast<uint8_t>(-sum));
        return m;
    }();
    message.push_back(static_cast<uint8_t>(-sum + 1));

    struct Case {
        const char* name;
        std::vector<int16_t> at8k;
        const char* reason;
    };
    const Case cases[] = {{"DTMF without its end digit", truncated, "no end digit"},
                          {"DTMF with a digit lost", lost, "out of step"},
                          {"FSK with a bad checksum", fskMessage(message), "bad checksum"}};
    for (const Case& c : cases) {
        std::vector<std::string> refusals;
        EXPECT_TRUE(decode(lineAudio(c.at8k, -100), true, &refusals).empty()) << c.name;
        ASSERT_EQ(refusals.size(), 1u) << c.name;
        EXPECT_NE(refusals[0].find(c.reason), std::string::npos) << c.name << ": " << refusals[0];
    }
    // The same hand-made message with its right checksum is a number: the fault above was the checksum.
    EXPECT_EQ(decode(lineAudio(fskMessage(good), -100)), std::vector<std::string>{"123"});
}

TEST(CallerIdDecoder, ListensWithoutABreakAndHearsTheSameCallerAgainLater) {
    std::vector<std::string> numbers;
    TCallerIdDecoder d([&](const std::string& n) { numbers.push_back(n); });
    d.startRun();
    const std::vector<uint8_t> quiet(22050 * 4, 0xD5);
    for (int call = 0; call < 2; ++call) {
        d.feed(burst(ADSI_STANDARD_CLIP_DTMF, "5551111"));
        d.feed(quiet);
    }
    d.endRun();
    EXPECT_EQ(numbers, (std::vector<std::string>{"5551111", "5551111"}));
}

// Long quiet between bursts, fed block by block as the channel does: once the receivers have come to rest
// on a quiet line it is passed over, yet a caller after it is heard, a refusal is told while the line stays
// quiet (the decoder's clock moves on), and the same caller after the repeat window counts again. The
// quiet is line noise of the two smallest A-law steps.
TEST(CallerIdDecoder, LongQuietBetweenBurstsChangesNothing) {
    std::vector<std::string> numbers;
    std::vector<std::string> refusals;
    TCallerIdDecoder d([&](const std::string& n) { numbers.push_back(n); },
                       [&](const std::string& why) { refusals.push_back(why); });
    auto feed = [&](const std::vector<uint8_t>& alaw) {
        for (size_t i = 0; i < alaw.size(); i += 640)
            d.feed(std::span<const uint8_t>(alaw.data() + i, std::min<size_t>(640, alaw.size() - i)));
    };
    std::vector<uint8_t> quiet(22050 * 6);
    std::mt19937 rng(3);
    const uint8_t steps[] = {0xD5, 0x55, 0xD4, 0x54};  // +8, -8, +24, -24
    for (uint8_t& c : quiet) c = steps[rng() % 4];

    const std::vector<int16_t> dtmf = burst8k(ADSI_STANDARD_CLIP_DTMF, "05321234567");
    std::vector<int16_t> truncated = dtmf;  // the end digit never comes
    std::fill(truncated.begin() + static_cast<long>(toneRuns(dtmf).back().first), truncated.end(), int16_t{0});

    d.startRun();
    feed(quiet);
    feed(burst(ADSI_STANDARD_CLIP, "5551111", -100, -45));
    feed(quiet);
    // Within the repeat window the same number is one report; the quiet passed over must count as time.
    feed(burst(ADSI_STANDARD_CLIP_DTMF, "5551111"));
    EXPECT_EQ(numbers, (std::vector<std::string>{"5551111", "5551111"}));
    feed(quiet);
    feed(lineAudio(truncated, -100));
    feed(quiet);
    ASSERT_EQ(refusals.size(), 1u) << "told while the line is quiet, not only when the run ends";
    EXPECT_NE(refusals[0].find("no end digit"), std::string::npos) << refusals[0];
    d.endRun();
    EXPECT_EQ(refusals.size(), 1u);
}

// ---- DTMF in noise, dropouts and short gaps ------------------------------------------------------------------

// 8000 Hz samples as the line delivers them, with noise limited to the telephone band at snrDb under the
// burst's sounding part, measured in that band (the noise is added at the line's 22050 Hz).
std::vector<uint8_t> lineAudioInBand(const std::vector<int16_t>& at8k, double snrDb, unsigned seed) {
    std::vector<int16_t> at22k;
    audio::Resampler up(8000.0, 22050.0,
                        [&](std::span<const int16_t> s) { at22k.insert(at22k.end(), s.begin(), s.end()); });
    up.process(at8k);
    up.flush();
    const double noiseRms = test::soundingRms(at8k) / std::pow(10.0, snrDb / 20.0);
    const std::vector<double> noise =
        test::bandNoise(at22k.size(), 22050.0, test::kTelephoneBandLow, test::kTelephoneBandHigh, noiseRms, seed);
    std::vector<uint8_t> alaw(at22k.size());
    for (size_t i = 0; i < at22k.size(); ++i)
        alaw[i] = audio::ALaw::compress(
            static_cast<int16_t>(std::lround(std::clamp(at22k[i] + noise[i], -32768.0, 32767.0))));
    return alaw;
}

// "A<digits>C" from spandsp's DTMF generator with the given tone and pause lengths, at -20 dBFS (each tone
// -23 dBFS), with half a second of silence around it.
std::vector<int16_t> dtmfFrame(const std::string& number, int toneMs, int pauseMs) {
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_set_timing(tx, toneMs, pauseMs);
    dtmf_tx_set_level(tx, -23, 0);
    const std::string frame = "A" + number + "C";
    dtmf_tx_put(tx, frame.c_str(), static_cast<int>(frame.size()));
    std::vector<int16_t> out(4000, 0);
    int16_t block[160];
    for (int produced; (produced = dtmf_tx(tx, block, 160)) > 0;) out.insert(out.end(), block, block + produced);
    out.insert(out.end(), 4000, 0);
    dtmf_tx_free(tx);
    return out;
}

const char* const kNumbers[] = {"05321234567", "02125550000", "5551111", "08008880088", "03129746153"};

// Bursts at the SNRs the telephone band gives them: every number exact down to 4 dB (where a general-purpose
// DTMF decoder still reads them all), and below that a number is exact or there is none, never another.
TEST(CallerIdDecoder, DtmfInTelephoneBandNoise) {
    unsigned seed = 11;
    for (const double snr : {10.0, 7.0, 4.0}) {
        for (const char* number : kNumbers) {
            for (int take = 0; take < 3; ++take) {
                EXPECT_EQ(decode(lineAudioInBand(burst8k(ADSI_STANDARD_CLIP_DTMF, number, -20), snr, ++seed)),
                          std::vector<std::string>{number})
                    << number << " at " << snr << " dB, take " << take;
            }
        }
    }
}

TEST(CallerIdDecoder, DtmfNeverAWrongNumberInHeavyNoise) {
    unsigned seed = 101;
    int exact = 0;
    for (const double snr : {1.0, -2.0, -5.0, -8.0}) {
        for (const char* number : kNumbers) {
            for (int take = 0; take < 4; ++take) {
                const auto numbers =
                    decode(lineAudioInBand(burst8k(ADSI_STANDARD_CLIP_DTMF, number, -20), snr, ++seed));
                for (const std::string& n : numbers) EXPECT_EQ(n, number) << "at " << snr << " dB, take " << take;
                exact += numbers.empty() ? 0 : 1;
            }
        }
    }
    // The table is not empty of numbers: it checks what the decoder reports, not only that it refuses.
    EXPECT_GT(exact, 0);
}

// The line goes silent for a moment inside one tone: the digit is still one digit, in every place of the
// message (start digit, a digit of a run of equal ones, the end digit), clean and in noise.
TEST(CallerIdDecoder, DtmfDropoutInsideADigitIsNotASplitDigit) {
    const std::string number = "5551111";
    const std::vector<int16_t> clean = burst8k(ADSI_STANDARD_CLIP_DTMF, number, -20);
    const auto runs = toneRuns(clean);
    ASSERT_EQ(runs.size(), number.size() + 2);
    struct Case {
        size_t tone;  // which tone of "A5551111C"
        int dropoutMs;
        double snr;  // 100: no noise
    };
    const Case cases[] = {{0, 10, 100}, {2, 10, 100}, {5, 15, 100}, {8, 15, 100}, {3, 20, 100},
                          {6, 20, 100}, {2, 10, 7},   {5, 15, 7},   {6, 20, 7},   {4, 10, 4}};
    unsigned seed = 201;
    for (const Case& c : cases) {
        std::vector<int16_t> cut = clean;
        const auto [from, to] = runs[c.tone];
        const size_t middle = (from + to) / 2;
        const size_t half = static_cast<size_t>(c.dropoutMs) * 8 / 2;
        std::fill(cut.begin() + static_cast<long>(middle - half), cut.begin() + static_cast<long>(middle + half),
                  int16_t{0});
        const auto alaw = c.snr >= 100 ? lineAudio(cut, -100) : lineAudioInBand(cut, c.snr, ++seed);
        std::vector<std::string> refusals;
        EXPECT_EQ(decode(alaw, true, &refusals), std::vector<std::string>{number})
            << c.dropoutMs << " ms dropout in tone " << c.tone << " at " << c.snr << " dB"
            << (refusals.empty() ? "" : ": " + refusals[0]);
    }
}

// Pauses shorter than a network's 50 ms and tones of other lengths: a short gap between two equal digits
// still parts them, and a long pause is not a lost digit.
TEST(CallerIdDecoder, DtmfShortGapIsNotALostDigit) {
    struct Case {
        int toneMs;
        int pauseMs;
        double snr;  // 100: no noise
    };
    const Case cases[] = {{50, 35, 100}, {50, 40, 100}, {70, 35, 100}, {100, 40, 100}, {50, 100, 100},
                          {100, 100, 100}, {50, 40, 7},   {70, 40, 4},   {60, 60, 4}};
    unsigned seed = 301;
    for (const Case& c : cases) {
        for (const std::string number : {"5551111", "08008880088"}) {
            const std::vector<int16_t> frame = dtmfFrame(number, c.toneMs, c.pauseMs);
            const auto alaw = c.snr >= 100 ? lineAudio(frame, -100) : lineAudioInBand(frame, c.snr, ++seed);
            std::vector<std::string> refusals;
            EXPECT_EQ(decode(alaw, true, &refusals), std::vector<std::string>{number})
                << number << ", tones " << c.toneMs << " ms, pauses " << c.pauseMs << " ms, at " << c.snr
                << " dB" << (refusals.empty() ? "" : ": " + refusals[0]);
        }
    }
}

// Something like speech on the line: a voice's pulse train (its pitch gliding) through two formant
// resonators that move every syllable, syllables and pauses of random length.
std::vector<int16_t> speechLike(double seconds, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto n = static_cast<size_t>(seconds * 8000);
    std::vector<int16_t> out(n);
    double phase = 0;
    double pitch = 120;
    double f1 = 600, f2 = 1500;
    double y1[2] = {}, y2[2] = {};
    size_t syllableEnd = 0;
    bool voiced = false;
    for (size_t i = 0; i < n; ++i) {
        if (i >= syllableEnd) {
            voiced = u(rng) < 0.7;
            syllableEnd = i + static_cast<size_t>((0.08 + 0.25 * u(rng)) * 8000);
            f1 = 300 + 600 * u(rng);
            f2 = 900 + 1800 * u(rng);
            pitch = 90 + 160 * u(rng);
        }
        pitch *= 1.0 + (u(rng) - 0.5) * 0.002;
        phase += pitch / 8000;
        double x = 0;
        if (phase >= 1) {
            phase -= 1;
            x = voiced ? 4000.0 : 0.0;
        }
        if (!voiced) x = (u(rng) - 0.5) * 600;  // breath between syllables
        auto resonate = [](double in, double f, double (&y)[2]) {
            const double r = 0.97;
            const double v = in + 2 * r * std::cos(2 * std::numbers::pi * f / 8000) * y[0] - r * r * y[1];
            y[1] = y[0];
            y[0] = v;
            return v;
        };
        const double v = resonate(x, f1, y1) * 0.05 + resonate(x, f2, y2) * 0.03;
        out[i] = static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
    }
    return out;
}

// Minutes of line without a caller-ID burst (noise of the telephone band at several levels, speech-like sound,
// both together, random DTMF digits that form no message) give no number.
TEST(CallerIdDecoder, NoiseAndSpeechGiveNoNumber) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (const double dbfs : {-50.0, -30.0, -10.0}) {
        std::vector<int16_t> silence(8000 * 30, 0);
        const auto band = test::bandNoise(silence.size() * 22050 / 8000, 22050.0, test::kTelephoneBandLow,
                                          test::kTelephoneBandHigh, test::dbfsToRms(dbfs), 401);
        std::vector<uint8_t> alaw(band.size());
        for (size_t i = 0; i < band.size(); ++i)
            alaw[i] = audio::ALaw::compress(static_cast<int16_t>(std::lround(std::clamp(band[i], -32768.0, 32767.0))));
        inputs.emplace_back("band noise at " + std::to_string(int(dbfs)) + " dBFS", alaw);
    }
    const auto speech = speechLike(60, 402);
    inputs.emplace_back("speech-like", lineAudio(speech, -100));
    inputs.emplace_back("speech-like in noise", lineAudioInBand(speech, 5, 403));
    // Random digits at random paces, every one but the caller-number start digit "A" among them.
    {
        std::mt19937 rng(404);
        const char keys[] = "0123456789*#BCD";
        std::vector<int16_t> digits;
        for (int group = 0; group < 40; ++group) {
            std::string run;
            for (int k = 0; k < 8; ++k) run += keys[rng() % 15];
            dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
            dtmf_tx_set_timing(tx, 30 + static_cast<int>(rng() % 120), 20 + static_cast<int>(rng() % 200));
            dtmf_tx_put(tx, run.c_str(), static_cast<int>(run.size()));
            int16_t block[160];
            for (int produced; (produced = dtmf_tx(tx, block, 160)) > 0;)
                digits.insert(digits.end(), block, block + produced);
            dtmf_tx_free(tx);
            digits.insert(digits.end(), 800 + rng() % 8000, 0);
        }
        inputs.emplace_back("random digits", lineAudio(digits, -100));
        inputs.emplace_back("random digits in noise", lineAudioInBand(digits, 4, 405));
    }
    for (const auto& [name, alaw] : inputs) {
        std::vector<std::string> refusals;
        EXPECT_TRUE(decode(alaw, true, &refusals).empty()) << name;
    }
}

}  // namespace
}  // namespace kovan
