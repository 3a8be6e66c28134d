// Caller-ID quality and cost. Bursts made by the simulator (ETSI V.23 FSK, Bell 202 FSK, DTMF CLIP) sound on
// a simulated line input over its background noise, exactly as the simulator sends them: A-law at 22050 Hz.
// The line audio goes to the channel's caller-ID decoder in the channel's 640-sample blocks, the decoder
// running without a break as it does while the line is on hook. Per standard and condition (clean, signal to
// noise ratios, weak levels) it prints how many bursts gave the exact number, how many a wrong number and how
// many none. Then the cost of listening on hook: decoding time per second of line audio, as a share of one
// core and against the channel's recording encoder (GSM 6.10) on the same audio.
//
// kovan_bench_callerid [BURSTS]   (default 60 bursts per standard and condition)

#include <chrono>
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
#include "tools/devsim/CallerIdBurst.h"
#include "tools/devsim/InputAudio.h"

namespace {

using namespace kovan;
using devsim::CallerIdBurst;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 640;
constexpr double kRate = 22050;
constexpr double kGapSeconds = 1.5;  // line audio between two bursts
constexpr double kSnrBurstLevel = -20;

struct Condition {
    const char* name;
    double burstDbfs;
    double noiseDbfs;  // <= -100: none
};

const Condition kConditions[] = {
    {"clean, -20 dBFS", -20, -120},
    {"20 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 20},
    {"15 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 15},
    {"12 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 12},
    {"10 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 10},
    {"7 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 7},
    {"4 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 4},
    {"1 dB SNR", kSnrBurstLevel, kSnrBurstLevel - 1},
    {"-30 dBFS", -30, -120},
    {"-40 dBFS", -40, -120},
    {"-45 dBFS", -45, -120},
    {"-55 dBFS", -55, -120},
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

std::string randomNumber(std::mt19937& rng) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string n = "05";
    while (n.size() < 11) n += static_cast<char>('0' + digit(rng));
    return n;
}

Result run(const Standard& standard, const Condition& condition, int bursts, std::mt19937& rng) {
    Result result;
    std::vector<std::string> heard;
    TCallerIdDecoder decoder([&](const std::string& n) { heard.push_back(n); });
    decoder.startRun();
    devsim::InputAudio line;
    if (condition.noiseDbfs > -100) line.setNoise(condition.noiseDbfs);
    std::vector<std::uint8_t> block(kBlock);
    const auto gapBlocks = static_cast<std::size_t>(kGapSeconds * kRate / kBlock);
    for (int b = 0; b < bursts; ++b) {
        const std::string number = randomNumber(rng);
        auto samples = CallerIdBurst::make(standard.kind, number, condition.burstDbfs);
        if (!samples) {
            ++result.none;
            continue;
        }
        const std::size_t burstBlocks = (samples->size() + kBlock - 1) / kBlock;
        line.overlay(std::make_shared<const std::vector<std::uint8_t>>(std::move(*samples)));
        heard.clear();
        for (std::size_t i = 0; i < burstBlocks + gapBlocks; ++i) {
            line.fill(block);
            decoder.feed(block);
        }
        bool exact = false;
        bool wrong = false;
        for (const std::string& n : heard) (n == number ? exact : wrong) = true;
        if (wrong)
            ++result.wrong;
        else if (exact)
            ++result.exact;
        else
            ++result.none;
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
    std::printf(
        "Caller ID through the line path (A-law, 22050 Hz, resampled to 8000 Hz), %d bursts each;\n"
        "SNR rows: bursts at %.0f dBFS in white noise over the whole 11 kHz band.\n\n",
        bursts, kSnrBurstLevel);
    for (const Standard& s : kStandards) {
        std::printf("%s\n  %-18s %9s %9s %9s\n", s.name, "condition", "exact", "wrong", "none");
        for (const Condition& c : kConditions) {
            const Result r = run(s, c, bursts, rng);
            std::printf("  %-18s %8.1f%% %8.1f%% %8.1f%%\n", c.name, 100.0 * r.exact / bursts,
                        100.0 * r.wrong / bursts, 100.0 * r.none / bursts);
            std::fflush(stdout);
        }
    }
    falseNumbers();
    cost();
    return 0;
}
