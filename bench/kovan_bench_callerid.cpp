// Caller-ID quality and cost. Bursts made by the simulator's burst code (spandsp's ETSI V.23 FSK, Bell 202 FSK
// and DTMF CLIP transmitters) sound on a line input over noise limited to the telephone band (300-3,400 Hz, the
// band the decoder hears), A-law at 22050 Hz as the device delivers it. The SNR of a row is measured in that
// band: the burst's RMS while it sounds against the noise's RMS. The line audio goes to the channel's caller-ID
// decoder in the channel's 640-sample blocks, the decoder running without a break as it does while the line is
// on hook. Per standard and condition (clean, signal to noise ratios, weak levels) it prints how many bursts
// gave the exact number, how many a wrong number and how many none. Where multimon-ng is installed, its DTMF
// decoder reads the same line audio (one file per burst) as a reference: a burst counts as exact when it
// printed exactly the burst's digits, start and end digit included. Then the cost of listening on hook:
// decoding time per second of line audio, as a share of one core and against the channel's recording encoder
// (GSM 6.10) on the same audio.
//
// kovan_bench_callerid [BURSTS]   (default 60 bursts per standard and condition)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/audio/ALaw.h"
#include "common/audio/Gsm610Encoder.h"
#include "service/channel/TCallerIdDecoder.h"
#include "support/AudioSignals.h"
#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/CallerIdBurst.h"
#include "tools/devsim/InputAudio.h"

namespace {

using namespace kovan;
using devsim::AudioConvert;
using devsim::CallerIdBurst;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 640;
constexpr double kRate = 22050;
constexpr double kGapSeconds = 1.5;  // line audio between two bursts
constexpr double kSnrBurstLevel = -20;

constexpr double kNoNoise = 1000;

struct Condition {
    const char* name;
    double burstDbfs;
    double snrDb;  // in the telephone band; kNoNoise: none
};

const Condition kConditions[] = {
    {"clean, -20 dBFS", -20, kNoNoise},
    {"20 dB SNR", kSnrBurstLevel, 20},
    {"15 dB SNR", kSnrBurstLevel, 15},
    {"12 dB SNR", kSnrBurstLevel, 12},
    {"10 dB SNR", kSnrBurstLevel, 10},
    {"7 dB SNR", kSnrBurstLevel, 7},
    {"4 dB SNR", kSnrBurstLevel, 4},
    {"1 dB SNR", kSnrBurstLevel, 1},
    {"-2 dB SNR", kSnrBurstLevel, -2},
    {"-5 dB SNR", kSnrBurstLevel, -5},
    {"-30 dBFS", -30, kNoNoise},
    {"-40 dBFS", -40, kNoNoise},
    {"-45 dBFS", -45, kNoNoise},
    {"-55 dBFS", -55, kNoNoise},
};

struct Standard {
    const char* name;
    CallerIdBurst::Kind kind;
};

const Standard kStandards[] = {{"ETSI V.23 FSK (between rings)", CallerIdBurst::Kind::Fsk},
                               {"Bell 202 FSK (between rings)", CallerIdBurst::Kind::Bell},
                               {"DTMF (before the first ring)", CallerIdBurst::Kind::Dtmf}};

struct Result {
    int exact = 0;
    int wrong = 0;
    int none = 0;
};

void count(Result& result, const std::vector<std::string>& heard, const std::string& expected) {
    bool exact = false;
    bool wrong = false;
    for (const std::string& n : heard) (n == expected ? exact : wrong) = true;
    if (wrong)
        ++result.wrong;
    else if (exact)
        ++result.exact;
    else
        ++result.none;
}

std::string randomNumber(std::mt19937& rng) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string n = "05";
    while (n.size() < 11) n += static_cast<char>('0' + digit(rng));
    return n;
}

// multimon-ng's DTMF decoder, where installed: the digits it prints for 22050 Hz linear samples.
class Multimon {
public:
    Multimon() : m_path("/tmp/kovan-bench-callerid-" + std::to_string(::getpid()) + ".raw") {
        m_present = std::system("command -v multimon-ng >/dev/null 2>&1") == 0;
    }
    ~Multimon() { std::remove(m_path.c_str()); }
    bool present() const { return m_present; }

    std::string digits(const std::vector<std::int16_t>& samples) const {
        FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f) return {};
        std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), f);
        std::fclose(f);
        const std::string command = "multimon-ng -q -c -a DTMF -t raw " + m_path + " 2>/dev/null";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return {};
        std::string heard;
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            const std::string text(line);
            if (text.rfind("DTMF: ", 0) == 0 && text.size() > 6) heard += text[6];
        }
        ::pclose(p);
        return heard;
    }

private:
    std::string m_path;
    bool m_present = false;
};

// One burst and the gap behind it as the line delivers them: the 8000 Hz burst resampled to 22050 Hz, band
// noise at the condition's SNR added, A-law coded.
std::vector<std::uint8_t> lineAudio(const std::vector<std::int16_t>& burst8k, const Condition& condition,
                                    unsigned seed) {
    std::vector<std::int16_t> line = AudioConvert::resample(burst8k, CallerIdBurst::kToneRate, kRate);
    line.resize(line.size() + static_cast<std::size_t>(kGapSeconds * kRate), 0);
    if (condition.snrDb < kNoNoise) {
        const double noiseRms = test::soundingRms(burst8k) / std::pow(10.0, condition.snrDb / 20.0);
        const std::vector<double> noise = test::bandNoise(line.size(), kRate, test::kTelephoneBandLow,
                                                          test::kTelephoneBandHigh, noiseRms, seed);
        for (std::size_t i = 0; i < line.size(); ++i)
            line[i] = static_cast<std::int16_t>(std::lround(std::clamp(line[i] + noise[i], -32768.0, 32767.0)));
    }
    return AudioConvert::toAlaw(line);
}

Result run(const Standard& standard, const Condition& condition, int bursts, std::mt19937& rng,
           const Multimon* multimon, Result* reference) {
    Result result;
    std::vector<std::string> heard;
    TCallerIdDecoder decoder([&](const std::string& n) { heard.push_back(n); });
    decoder.startRun();
    for (int b = 0; b < bursts; ++b) {
        const std::string number = randomNumber(rng);
        const auto burst = CallerIdBurst::make8k(standard.kind, number, condition.burstDbfs);
        if (!burst) {
            ++result.none;
            continue;
        }
        const std::vector<std::uint8_t> line = lineAudio(*burst, condition, static_cast<unsigned>(rng()));
        heard.clear();
        for (std::size_t i = 0; i < line.size(); i += kBlock)
            decoder.feed(std::span<const std::uint8_t>(line.data() + i, std::min(kBlock, line.size() - i)));
        count(result, heard, number);
        if (multimon && reference) {
            const std::string digits = multimon->digits(AudioConvert::fromAlaw(line));
            // printed exactly "A<number>C": the number; anything else with a start and end digit: wrong
            std::vector<std::string> read;
            const std::size_t a = digits.find('A');
            const std::size_t c = digits.rfind('C');
            if (a != std::string::npos && c != std::string::npos && c > a) read.push_back(digits.substr(a + 1, c - a - 1));
            count(*reference, read, number);
        }
    }
    decoder.endRun();
    return result;
}

// Seconds of CPU for `seconds` of line noise through the decoder, and through the GSM encoder.
void cost() {
    constexpr int kSeconds = 120;
    devsim::InputAudio line;
    line.setNoise(-50);
    const std::size_t blocks = static_cast<std::size_t>(kSeconds * kRate / kBlock);
    std::vector<std::uint8_t> alaw(blocks * kBlock);
    for (std::size_t i = 0; i < blocks; ++i)
        line.fill(std::span<std::uint8_t>(alaw.data() + i * kBlock, kBlock));
    std::vector<std::int16_t> pcm(alaw.size());
    audio::ALaw::expand(alaw, pcm);

    double bestDecode = 1e9;
    double bestEncode = 1e9;
    for (int round = 0; round < 3; ++round) {
        TCallerIdDecoder decoder([](const std::string&) {});
        decoder.startRun();
        auto t0 = Clock::now();
        for (std::size_t i = 0; i < blocks; ++i)
            decoder.feed(std::span<const std::uint8_t>(alaw.data() + i * kBlock, kBlock));
        decoder.endRun();
        bestDecode = std::min(bestDecode, std::chrono::duration<double>(Clock::now() - t0).count());

        std::size_t made = 0;
        audio::Gsm610Encoder encoder([&](std::span<const std::uint8_t> b) { made += b.size(); });
        t0 = Clock::now();
        for (std::size_t i = 0; i < blocks; ++i)
            encoder.write(std::span<const std::int16_t>(pcm.data() + i * kBlock, kBlock));
        bestEncode = std::min(bestEncode, std::chrono::duration<double>(Clock::now() - t0).count());
        if (made == 0) std::printf("(encoder made nothing)\n");
    }
    std::printf("\nOn-hook listening, %d s of line audio per run, best of 3:\n", kSeconds);
    std::printf("  caller-ID decoder: %.3f s = %.2f %% of one core per channel (%.0fx real time)\n",
                bestDecode, 100.0 * bestDecode / kSeconds, kSeconds / bestDecode);
    std::printf("  recording encoder (reference): %.3f s = %.2f %% of one core\n", bestEncode,
                100.0 * bestEncode / kSeconds);
    std::printf("  decoder / recording encoder: %.2f\n", bestDecode / bestEncode);
}

// Numbers reported from line noise alone: every one would be a wrong number on a call.
void falseNumbers() {
    constexpr int kMinutes = 10;
    devsim::InputAudio line;
    line.setNoise(-20);
    int reported = 0;
    TCallerIdDecoder decoder([&](const std::string&) { ++reported; });
    decoder.startRun();
    std::vector<std::uint8_t> block(kBlock);
    const auto blocks = static_cast<std::size_t>(kMinutes * 60 * kRate / kBlock);
    for (std::size_t i = 0; i < blocks; ++i) {
        line.fill(block);
        decoder.feed(block);
    }
    decoder.endRun();
    std::printf("\nNumbers reported from %d minutes of line noise at -20 dBFS without any burst: %d\n",
                kMinutes, reported);
}

}  // namespace

int main(int argc, char** argv) {
    const int bursts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::mt19937 rng(2026);
    const Multimon multimon;
    std::printf(
        "Caller ID through the line path (A-law, 22050 Hz, resampled to 8000 Hz), %d bursts each;\n"
        "SNR rows: bursts at %.0f dBFS in noise limited to %.0f-%.0f Hz, the SNR measured in that band.\n%s\n",
        bursts, kSnrBurstLevel, test::kTelephoneBandLow, test::kTelephoneBandHigh,
        multimon.present() ? "DTMF rows also give multimon-ng's DTMF decoder on the same line audio.\n"
                           : "(multimon-ng is not installed: no reference rows.)\n");
    for (const Standard& s : kStandards) {
        const bool withReference = multimon.present() && s.kind == CallerIdBurst::Kind::Dtmf;
        std::printf("%s\n  %-18s %9s %9s %9s%s\n", s.name, "condition", "exact", "wrong", "none",
                    withReference ? "   multimon-ng: exact / wrong / none" : "");
        for (const Condition& c : kConditions) {
            Result reference;
            const Result r = run(s, c, bursts, rng, withReference ? &multimon : nullptr, &reference);
            std::printf("  %-18s %8.1f%% %8.1f%% %8.1f%%", c.name, 100.0 * r.exact / bursts,
                        100.0 * r.wrong / bursts, 100.0 * r.none / bursts);
            if (withReference)
                std::printf("   %8.1f%% %8.1f%% %8.1f%%", 100.0 * reference.exact / bursts,
                            100.0 * reference.wrong / bursts, 100.0 * reference.none / bursts);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    falseNumbers();
    cost();
    return 0;
}
