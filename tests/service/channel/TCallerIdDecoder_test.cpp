#include <gtest/gtest.h>

#include <spandsp.h>
#undef lrint
#undef lrintf

#include <random>
#include <vector>

#include "common/audio/ALaw.h"
#include "common/audio/Resampler.h"
#include "service/channel/TCallerIdDecoder.h"

namespace kovan {
namespace {

// One caller-ID burst as the line delivers it: generated at 8000 Hz by spandsp, resampled to 22050 Hz and
// A-law encoded, with leading and trailing silence.
std::vector<uint8_t> burst(int standard, const std::string& number, double noiseDbfs = -100.0) {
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
    for (int produced; (produced = adsi_tx(tx, block, 160)) > 0;) at8k.insert(at8k.end(), block, block + produced);
    at8k.insert(at8k.end(), 4000, 0);
    adsi_tx_free(tx);

    std::vector<int16_t> at22k;
    audio::Resampler up(8000.0, 22050.0, [&](std::span<const int16_t> s) { at22k.insert(at22k.end(), s.begin(), s.end()); });
    up.process(at8k);
    up.flush();
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 32767.0 * std::pow(10.0, noiseDbfs / 20.0));
    std::vector<uint8_t> alaw(at22k.size());
    for (size_t i = 0; i < at22k.size(); ++i) {
        const double v = std::clamp(at22k[i] + noise(rng), -32768.0, 32767.0);
        alaw[i] = audio::ALaw::compress(static_cast<int16_t>(v));
    }
    return alaw;
}

std::vector<std::string> decode(const std::vector<uint8_t>& alaw, bool startRun = true) {
    std::vector<std::string> numbers;
    TCallerIdDecoder d([&](const std::string& n) { numbers.push_back(n); });
    if (startRun) d.startRun();
    for (size_t i = 0; i < alaw.size(); i += 640)
        d.feed(std::span<const uint8_t>(alaw.data() + i, std::min<size_t>(640, alaw.size() - i)));
    d.endRun();
    return numbers;
}

TEST(CallerIdDecoder, EveryStandardThroughTheLinePath) {
    struct Case { int standard; const char* name; };
    for (auto c : {Case{ADSI_STANDARD_CLIP, "ETSI V.23 FSK"}, Case{ADSI_STANDARD_CLASS, "Bell 202"},
                   Case{ADSI_STANDARD_CLIP_DTMF, "DTMF"}}) {
        EXPECT_EQ(decode(burst(c.standard, "05321234567")), std::vector<std::string>{"05321234567"}) << c.name;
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

}  // namespace
}  // namespace kovan
