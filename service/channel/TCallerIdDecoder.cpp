#include "service/channel/TCallerIdDecoder.h"

#include <spandsp.h>
#undef lrint
#undef lrintf

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "common/audio/ALaw.h"
#include "common/audio/Resampler.h"

namespace kovan {
namespace {

constexpr int kMs = TCallerIdDecoder::kRate / 1000;  // samples per millisecond

// ---- FSK --------------------------------------------------------------------------------------------------

// A caller-ID message starts behind a mark period; inside a message at most ten mark bits part two
// characters, so twenty ones in a row tell a message's start from its middle (and from chance runs in noise).
constexpr int kMarkBits = 20;
// Message types that carry a caller's number: multiple-data-message call set-up (ETSI, Bell MDMF) and Bell's
// single-data-message caller ID.
constexpr uint8_t kMdmfCallerId = 0x80;
constexpr uint8_t kSdmfCallerId = 0x04;
// Parameters of a multiple-data message.
constexpr uint8_t kParamNumber = 0x02;
constexpr uint8_t kParamNumberAbsent = 0x04;
// A refusal is reported only when no receiver got the burst right within this time.
constexpr int64_t kRefusalWait = 1500 * kMs;
// The same number from several receivers (or a repeated message) within this time is one report.
constexpr int64_t kRepeatWindow = 3000 * kMs;

// Gain control: the band's level is brought up to about −12 dBFS, by at most 40 dB.
constexpr double kTargetRms = 8000.0;
constexpr double kMaxGain = 100.0;
constexpr double kAttack = 1.0 / (5.0 * kMs);     // 5 ms
constexpr double kRelease = 1.0 / (300.0 * kMs);  // 300 ms
// The receivers' own signal cutoff is lowered: the gain control has already decided what is signal.
constexpr float kFskCutoffDbm0 = -50.0F;

std::string hex(const uint8_t* bytes, int len) {
    std::string out;
    char two[4];
    for (int i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // normalised coefficients
    double z1 = 0, z2 = 0;                          // transposed direct form II state

    static Biquad bandPass(double centre, double q) {
        const double w = 2 * M_PI * centre / TCallerIdDecoder::kRate;
        const double alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        Biquad f;
        f.b0 = alpha / a0;
        f.b1 = 0;
        f.b2 = -alpha / a0;
        f.a1 = -2 * std::cos(w) / a0;
        f.a2 = (1 - alpha) / a0;
        return f;
    }
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct GainControl {
    double power = 0;  // smoothed power of the input
    int16_t step(double x) {
        const double p = x * x;
        power += (p - power) * (p > power ? kAttack : kRelease);
        const double gain = std::clamp(kTargetRms / std::sqrt(power + 1.0), 1.0, kMaxGain);
        return static_cast<int16_t>(std::clamp(x * gain, -32767.0, 32767.0));
    }
};

// Characters from one FSK receiver's bits, gathered into messages.
struct FskFramer {
    TCallerIdDecoder* owner = nullptr;
    const char* standard = "";  // for messages: "V.23" or "Bell 202"
    int ones = 0;               // mark bits in a row
    int bitPos = 0;             // 0: waiting for a start bit; 1..8 data bits; 9: stop bit
    int byte = 0;
    bool framed = false;  // a message began behind a mark period
    uint8_t msg[256] = {};
    int len = 0;

    void reset() {
        ones = bitPos = byte = len = 0;
        framed = false;
    }
    bool callerIdStarted() const {
        return framed && len >= 1 && (msg[0] == kMdmfCallerId || msg[0] == kSdmfCallerId);
    }
    void brokenOff(const char* why) {
        if (callerIdStarted() && len >= 2)
            owner->onFskRefusal(std::string(standard) + " message " + hex(msg, len) + ": " + why);
        framed = false;
        len = 0;
    }
    void putBit(int bit) {
        if (bit < 0) {
            // carrier up or down: whatever was gathered is over
            if (bit == SIG_STATUS_CARRIER_DOWN) brokenOff("the signal ended inside the message");
            bitPos = byte = ones = 0;
            framed = false;
            len = 0;
            return;
        }
        if (bitPos == 0) {
            if (bit != 0) {
                ++ones;
                return;
            }
            if (ones >= kMarkBits) {
                if (framed) brokenOff("a new message began inside it");
                framed = true;
                len = 0;
            }
            ones = 0;
            bitPos = 1;
            return;
        }
        if (bitPos <= 8) {
            byte >>= 1;
            if (bit) byte |= 0x80;
            ++bitPos;
            return;
        }
        // stop bit
        bitPos = 0;
        const int value = byte;
        byte = 0;
        if (!framed) return;
        if (!bit) {
            brokenOff("framing error");
            return;
        }
        if (len == static_cast<int>(sizeof msg)) {
            brokenOff("longer than any message");
            return;
        }
        msg[len++] = static_cast<uint8_t>(value);
        if (len == 1 && msg[0] != kMdmfCallerId && msg[0] != kSdmfCallerId) {
            framed = false;  // not caller ID (message waiting, charge advice ...) or chance
            len = 0;
            return;
        }
        if (len >= 2 && len == msg[1] + 3) {
            int sum = 0;
            for (int i = 0; i < len; ++i) sum += msg[i];
            if ((sum & 0xFF) == 0)
                owner->onFskMessage(msg, len, standard);
            else
                owner->onFskRefusal(std::string(standard) + " message " + hex(msg, len) + ": bad checksum");
            framed = false;
            len = 0;
        }
    }
};

void putFskBit(void* user, int bit) {
    static_cast<FskFramer*>(user)->putBit(bit);
}

struct FskDeleter {
    void operator()(fsk_rx_state_t* s) const { fsk_rx_free(s); }
};

// ---- DTMF -------------------------------------------------------------------------------------------------

// Plausible lengths of a caller-ID digit's tone and of the pause behind it (networks send 50–100 ms each;
// the receiver sees them about a 13 ms block longer or shorter).
constexpr int64_t kMinTone = 20 * kMs;
constexpr int64_t kMaxTone = 250 * kMs;
constexpr int64_t kMinPause = 15 * kMs;
constexpr int64_t kMaxPause = 400 * kMs;
// Digits follow one another at a steady pace: a lost digit doubles a step, a split one halves it.
constexpr double kMinStep = 0.6;
constexpr double kMaxStep = 1.5;
// Silence that ends a message (or a stray run of digits).
constexpr int64_t kDtmfIdle = 600 * kMs;
// Stray digits outside a frame are mentioned from this many on (single ones are chance).
constexpr std::size_t kStrayDigitsWorthNoting = 3;
constexpr int kDtmfPiece = 51;  // fed in pieces so tone times are known to a few ms
// Longer than any caller-ID message (start digit, up to 24 digits, end digit).
constexpr std::size_t kMaxTones = 40;

void dtmfTone(void* user, int code, int, int) {
    static_cast<TCallerIdDecoder*>(user)->onDtmfTone(code);
}

struct DtmfDeleter {
    void operator()(dtmf_rx_state_t* s) const { dtmf_rx_free(s); }
};

bool isStartDigit(char c) {
    return c == 'A' || c == 'B' || c == 'D';
}
bool isEndDigit(char c) {
    return c == 'C' || c == '#';
}

}  // namespace

struct TCallerIdDecoder::Receivers {
    Biquad bandPass[2];
    GainControl fskGain;
    GainControl dtmfGain;
    FskFramer framers[4];
    std::unique_ptr<fsk_rx_state_t, FskDeleter> fsk[4];
    std::unique_ptr<dtmf_rx_state_t, DtmfDeleter> dtmf;
    char toneDigit = 0;  // the DTMF tone being heard, 0 for none
    int64_t toneStart = 0;
};

TCallerIdDecoder::TCallerIdDecoder(NumberHandler onNumber, RefusalHandler onRefusal)
    : m_onNumber(std::move(onNumber)),
      m_onRefusal(std::move(onRefusal)),
      m_rx(std::make_unique<Receivers>()) {
    reset();
}

TCallerIdDecoder::~TCallerIdDecoder() = default;

void TCallerIdDecoder::reset() {
    Receivers& r = *m_rx;
    // The band of both tone pairs (1200/2200 Hz Bell 202, 1300/2100 Hz V.23), two sections for steep sides.
    r.bandPass[0] = Biquad::bandPass(1250.0, 1.4);
    r.bandPass[1] = Biquad::bandPass(2150.0, 1.4);
    r.fskGain = {};
    r.dtmfGain = {};
    struct Setup {
        int modem;  // spandsp preset: the tone pair and baud rate
        int mode;
        const char* name;
    };
    const Setup setups[4] = {{FSK_V23CH1, FSK_FRAME_MODE_ASYNC, "V.23"},
                             {FSK_V23CH1, FSK_FRAME_MODE_SYNC, "V.23"},
                             {FSK_BELL202, FSK_FRAME_MODE_ASYNC, "Bell 202"},
                             {FSK_BELL202, FSK_FRAME_MODE_SYNC, "Bell 202"}};
    for (int i = 0; i < 4; ++i) {
        FskFramer& f = r.framers[i];
        f.reset();
        f.owner = this;
        f.standard = setups[i].name;
        r.fsk[i].reset(
            fsk_rx_init(nullptr, &preset_fsk_specs[setups[i].modem], setups[i].mode, putFskBit, &f));
        if (r.fsk[i]) fsk_rx_signal_cutoff(r.fsk[i].get(), kFskCutoffDbm0);
    }
    r.dtmf.reset(dtmf_rx_init(nullptr, nullptr, nullptr));
    if (r.dtmf) dtmf_rx_set_realtime_callback(r.dtmf.get(), dtmfTone, this);
    r.toneDigit = 0;
    r.toneStart = 0;
    m_resampler = std::make_unique<audio::Resampler>(22050.0, 8000.0,
                                                     [this](std::span<const int16_t> s) { process8k(s); });
    m_now = 0;
    m_quietRun = 0;
    m_passedOver = 0;
    m_lastNumber.clear();
    m_lastNumberAt = 0;
    m_pendingRefusal.clear();
    m_tones.clear();
    m_inFrame = false;
    m_lastToneEnd = 0;
}

void TCallerIdDecoder::startRun() {
    reset();
    m_running = true;
}

void TCallerIdDecoder::endRun() {
    if (!m_running) return;
    if (m_resampler) m_resampler->flush();
    dtmfFrameEnds();
    if (!m_pendingRefusal.empty() && m_onRefusal) m_onRefusal(m_pendingRefusal);
    m_pendingRefusal.clear();
    m_running = false;
}

namespace {

constexpr int64_t kLineRate = 22050;

// True when no code of the piece is louder than the two smallest A-law steps (±8 and ±24).
bool quietLine(std::span<const uint8_t> alaw) {
    static const std::array<bool, 256> quiet = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<std::size_t>(c)] = std::abs(audio::ALaw::expand(static_cast<uint8_t>(c))) <= 24;
        return t;
    }();
    return std::all_of(alaw.begin(), alaw.end(), [](uint8_t c) { return quiet[c]; });
}

}  // namespace

void TCallerIdDecoder::feed(std::span<const uint8_t> alaw) {
    if (!m_running || alaw.empty()) return;
    if (quietLine(alaw)) {
        const bool atRest = m_quietRun >= kSettleSamples && m_pendingRefusal.empty() && !m_inFrame &&
                            m_tones.empty() && m_rx->toneDigit == 0;
        m_quietRun += static_cast<int64_t>(alaw.size());
        if (atRest) {
            // Passed over: the clock moves on by as many 8000 Hz samples as the resampler would have made.
            m_passedOver += static_cast<int64_t>(alaw.size()) * kRate;
            m_now += m_passedOver / kLineRate;
            m_passedOver %= kLineRate;
            return;
        }
    } else {
        m_quietRun = 0;
    }
    if (m_linear.size() < alaw.size()) m_linear.resize(alaw.size());
    audio::ALaw::expand(alaw, std::span<int16_t>(m_linear.data(), alaw.size()));
    m_resampler->process(std::span<const int16_t>(m_linear.data(), alaw.size()));
}

void TCallerIdDecoder::process8k(std::span<const int16_t> samples) {
    Receivers& r = *m_rx;
    if (m_fsk.size() < samples.size()) {
        m_fsk.resize(samples.size());
        m_dtmf.resize(samples.size());
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i];
        m_fsk[i] = r.fskGain.step(r.bandPass[1].step(r.bandPass[0].step(x)));
        m_dtmf[i] = r.dtmfGain.step(x);
    }
    const int n = static_cast<int>(samples.size());
    for (auto& rx : r.fsk)
        if (rx) fsk_rx(rx.get(), m_fsk.data(), n);
    // DTMF in small pieces, m_now following, so the tone times are the pieces' times.
    for (int at = 0; at < n; at += kDtmfPiece) {
        const int piece = std::min(kDtmfPiece, n - at);
        if (r.dtmf) dtmf_rx(r.dtmf.get(), m_dtmf.data() + at, piece);
        m_now += piece;
    }
    dtmfIdle();
    if (!m_pendingRefusal.empty() && m_now - m_pendingRefusalAt > kRefusalWait) {
        const std::string why = std::move(m_pendingRefusal);
        m_pendingRefusal.clear();
        if (m_onRefusal) m_onRefusal(why);
    }
}

void TCallerIdDecoder::report(const std::string& number) {
    m_pendingRefusal.clear();  // another receiver got the burst right
    if (number == m_lastNumber && m_now - m_lastNumberAt < kRepeatWindow) {
        m_lastNumberAt = m_now;
        return;
    }
    m_lastNumber = number;
    m_lastNumberAt = m_now;
    if (m_onNumber) m_onNumber(number);
}

void TCallerIdDecoder::refuse(const std::string& why) {
    // A burst already reported needs no refusal from a receiver that heard it worse.
    if (!m_lastNumber.empty() && m_now - m_lastNumberAt < kRefusalWait) return;
    if (m_pendingRefusal.empty()) m_pendingRefusalAt = m_now;
    m_pendingRefusal = why;
}

void TCallerIdDecoder::onFskRefusal(const std::string& why) {
    refuse(why);
}

void TCallerIdDecoder::onFskMessage(const uint8_t* msg, int len, const char* standard) {
    std::string number;
    bool found = false;
    if (msg[0] == kSdmfCallerId) {
        // Single-data message: eight date and time digits, then the number (or "P" / "O").
        const int body = msg[1];
        if (body > 8) {
            number.assign(reinterpret_cast<const char*>(msg + 10), static_cast<std::size_t>(body - 8));
            found = true;
        }
    } else {
        const int end = 2 + msg[1];
        for (int at = 2; at + 2 <= end && at + 2 + msg[at + 1] <= end; at += 2 + msg[at + 1]) {
            const uint8_t type = msg[at];
            const std::string text(reinterpret_cast<const char*>(msg + at + 2), msg[at + 1]);
            if (type == kParamNumber) {
                number = text;
                found = true;
            } else if (type == kParamNumberAbsent && !found) {
                number = text;
                found = true;
            }
        }
    }
    (void)len;
    if (!found || number.empty()) return;  // caller ID without a number (a name only, say)
    const bool absent = number == "P" || number == "O";
    const bool digits = std::all_of(number.begin(), number.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+';
    });
    if (!absent && !digits) {
        refuse(std::string(standard) + " message " + hex(msg, len) + ": the number holds other characters");
        return;
    }
    report(number);
}

// ---- DTMF framing -----------------------------------------------------------------------------------------

void TCallerIdDecoder::onDtmfTone(int code) {
    Receivers& r = *m_rx;
    if (code != 0) {
        r.toneDigit = static_cast<char>(code);
        r.toneStart = m_now;
        return;
    }
    if (r.toneDigit == 0) return;
    const Tone tone{r.toneDigit, r.toneStart, m_now};
    r.toneDigit = 0;
    m_lastToneEnd = m_now;
    if (isStartDigit(tone.digit)) {
        dtmfFrameEnds();  // an open frame without its end digit is refused
        m_tones.clear();
        m_inFrame = true;
        m_tones.push_back(tone);
        return;
    }
    m_tones.push_back(tone);
    // A frame ends at its end digit; tones that never stop coming are cut into pieces and refused.
    if ((m_inFrame && isEndDigit(tone.digit)) || m_tones.size() >= kMaxTones) dtmfFrameEnds();
}

void TCallerIdDecoder::dtmfIdle() {
    if (m_tones.empty() || m_rx->toneDigit != 0 || m_now - m_lastToneEnd < kDtmfIdle) return;
    dtmfFrameEnds();
}

void TCallerIdDecoder::dtmfFrameEnds() {
    std::string heard;
    for (const Tone& t : m_tones) heard += t.digit;
    const std::vector<Tone> tones = std::move(m_tones);
    const bool inFrame = m_inFrame;
    m_tones.clear();
    m_inFrame = false;
    if (tones.empty()) return;
    auto refuseDtmf = [&](const std::string& why) { refuse("DTMF \"" + heard + "\": " + why); };
    if (!inFrame) {
        if (tones.size() >= kStrayDigitsWorthNoting) refuseDtmf("no start digit");
        return;
    }
    if (!isEndDigit(tones.back().digit)) {
        refuseDtmf("no end digit");
        return;
    }
    std::vector<int64_t> steps;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const int64_t length = tones[i].end - tones[i].start;
        if (length < kMinTone || length > kMaxTone) {
            refuseDtmf("tone " + std::to_string(i + 1) + " lasts " + std::to_string(length / kMs) + " ms");
            return;
        }
        if (i + 1 == tones.size()) break;
        const int64_t pause = tones[i + 1].start - tones[i].end;
        if (pause < kMinPause || pause > kMaxPause) {
            refuseDtmf("pause " + std::to_string(i + 1) + " lasts " + std::to_string(pause / kMs) + " ms");
            return;
        }
        steps.push_back(tones[i + 1].start - tones[i].start);
    }
    if (!steps.empty()) {
        std::vector<int64_t> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        const double median = static_cast<double>(sorted[sorted.size() / 2]);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const double ratio = static_cast<double>(steps[i]) / median;
            if (ratio < kMinStep || ratio > kMaxStep) {
                refuseDtmf("digit " + std::to_string(i + 2) + " out of step (a digit lost or split)");
                return;
            }
        }
    }
    // "A<number>C": the caller's number; other start digits say why there is none, or give a redirection.
    if (tones.front().digit != 'A') return;
    const std::string number = heard.substr(1, heard.size() - 2);
    if (number.empty()) {
        refuseDtmf("no digits");
        return;
    }
    report(number);
}

}  // namespace kovan
