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

// Tone detection: the eight DTMF frequencies' power in a window of kDtmfWindow samples (12.75 ms; 78 Hz
// resolution, enough to tell the nearest two rows apart), a decision every kDtmfHop samples. A window holds a
// digit when one row and one column frequency stand out in their group, are about as loud as each other, and
// carry a fair share of the window's power. The share is what noise takes away: with the telephone band's
// noise 4 dB under the tones they still carry over 70 % of it, while each frequency's own 78 Hz holds
// 1/40 of the noise. So the share asked for is low (kDtmfShare) and the per-frequency tests carry the
// decision; a whole message's framing and pace (below) guard against what noise still makes of it.
constexpr int kDtmfWindow = 102;
constexpr int kDtmfHop = 51;
constexpr double kRowHz[4] = {697.0, 770.0, 852.0, 941.0};
constexpr double kColumnHz[4] = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr char kKeypad[4][4] = {
    {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
constexpr double kDtmfShare = 0.4;        // of the window's power in the two tones
constexpr double kDtmfStandOut = 4.0;     // 6 dB over every other frequency of the group
constexpr double kDtmfTwist = 6.31;       // 8 dB between the two tones, either way
constexpr double kDtmfFloor = 135.0;      // each tone's power at least that of a sine of -64 dBFS
// A tone counts when this many windows held it, and ends after this many in a row that do not: a dropout of
// some 20 ms inside a digit is bridged, while a pause of 35 ms (shorter than any network's) still ends it.
constexpr int kStartHits = 3;
constexpr int kEndMisses = 5;

// Plausible lengths of a caller-ID digit's tone and of the pause behind it (networks send 50–100 ms each;
// the detector sees them up to a window longer or shorter).
constexpr int64_t kMinTone = 15 * kMs;
constexpr int64_t kMaxTone = 250 * kMs;
constexpr int64_t kMaxPause = 400 * kMs;
// Digits follow one another at a steady pace: a lost digit doubles a step, a split one halves it.
constexpr double kMinStep = 0.6;
constexpr double kMaxStep = 1.5;
// Two runs of the same digit closer than kMinStep of the pace are one digit broken by a dropout, when
// together they still last no longer than this much of a tone.
constexpr double kMaxMergedTone = 1.5;
// Silence that ends a message (or a stray run of digits).
constexpr int64_t kDtmfIdle = 600 * kMs;
// Stray digits outside a frame are mentioned from this many on (single ones are chance).
constexpr std::size_t kStrayDigitsWorthNoting = 3;
// Longer than any caller-ID message (start digit, up to 24 digits, end digit).
constexpr std::size_t kMaxTones = 40;

// Finds DTMF tones in 8000 Hz samples and hands each one, once it ends, to the handler with its start and
// end (in the sample times given to push()).
class DtmfDetector {
public:
    using ToneHandler = std::function<void(char digit, int64_t start, int64_t end)>;

    DtmfDetector() {
        for (int i = 0; i < 4; ++i) {
            m_coeff[i] = 2.0 * std::cos(2.0 * M_PI * kRowHz[i] / TCallerIdDecoder::kRate);
            m_coeff[4 + i] = 2.0 * std::cos(2.0 * M_PI * kColumnHz[i] / TCallerIdDecoder::kRate);
        }
    }
    void setHandler(ToneHandler handler) { m_onTone = std::move(handler); }
    void reset() {
        m_window.fill(0.0);
        m_filled = 0;
        m_sinceDecision = 0;
        m_tone = 0;
        m_hits = 0;
        m_misses = 0;
    }
    // Nothing heard and nothing pending.
    bool idle() const { return m_tone == 0; }
    char tone() const { return m_tone; }

    // One sample; `now` is its time.
    void push(double x, int64_t now) {
        m_window[static_cast<std::size_t>(m_at)] = x;
        m_at = (m_at + 1) % kDtmfWindow;
        if (m_filled < kDtmfWindow) ++m_filled;
        if (++m_sinceDecision < kDtmfHop || m_filled < kDtmfWindow) return;
        m_sinceDecision = 0;
        // the window's middle: a tone's start and end are the first window middles with and without it
        track(decide(), now + 1 - kDtmfWindow / 2);
    }

private:
    // The digit the window holds, 0 for none.
    char decide() const {
        std::array<double, kDtmfWindow> x{};  // oldest first
        const auto split = static_cast<std::ptrdiff_t>(m_at);
        std::copy(m_window.begin() + split, m_window.end(), x.begin());
        std::copy(m_window.begin(), m_window.begin() + split, x.end() - split);
        double power[8];
        double total = 0;
        for (int f = 0; f < 8; ++f) {
            double s1 = 0;
            double s2 = 0;
            const double c = m_coeff[f];
            for (const double v : x) {
                const double s = v + c * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            // as a sine's power (amplitude squared over two)
            power[f] = (s1 * s1 + s2 * s2 - c * s1 * s2) * 2.0 / (double(kDtmfWindow) * kDtmfWindow);
        }
        for (const double v : x) total += v * v;
        total /= kDtmfWindow;
        auto best = [&](int from) {
            int b = from;
            for (int f = from + 1; f < from + 4; ++f)
                if (power[f] > power[b]) b = f;
            for (int f = from; f < from + 4; ++f)
                if (f != b && power[b] < kDtmfStandOut * power[f]) return -1;
            return b;
        };
        const int row = best(0);
        const int column = best(4);
        if (row < 0 || column < 0) return 0;
        const double r = power[row];
        const double k = power[column];
        if (r < kDtmfFloor || k < kDtmfFloor) return 0;
        if (r > kDtmfTwist * k || k > kDtmfTwist * r) return 0;
        if (r + k < kDtmfShare * total) return 0;

        return kKeypad[row][column - 4];
    }

    // A tone runs from the first window that holds its digit to the first of kEndMisses in a row that do not,
    // or to one that holds another digit; it counts when kStartHits windows held it.
    void track(char digit, int64_t at) {
        if (m_tone != 0) {
            if (digit == m_tone) {
                ++m_hits;
                m_misses = 0;
                return;
            }
            if (m_misses++ == 0) m_firstMiss = at;
            if (digit == 0 && m_misses < kEndMisses) return;
            const char ended = m_tone;
            m_tone = 0;
            if (m_hits >= kStartHits && m_onTone) m_onTone(ended, m_toneStart, m_firstMiss);
        }
        if (digit != 0) {
            m_tone = digit;
            m_toneStart = at;
            m_hits = 1;
            m_misses = 0;
        }
    }

    double m_coeff[8] = {};
    std::array<double, kDtmfWindow> m_window{};
    int m_at = 0;  // where the next sample goes (the oldest one)
    int m_filled = 0;
    int m_sinceDecision = 0;
    ToneHandler m_onTone;
    char m_tone = 0;  // the tone being heard, 0 for none
    int64_t m_toneStart = 0;
    int m_hits = 0;    // windows that held it
    int m_misses = 0;  // windows in a row without it
    int64_t m_firstMiss = 0;
};

bool isStartDigit(char c) {
    return c == 'A' || c == 'B' || c == 'D';
}
bool isEndDigit(char c) {
    return c == 'C' || c == '#';
}

int64_t median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

struct TCallerIdDecoder::Receivers {
    Biquad bandPass[2];
    GainControl fskGain;
    FskFramer framers[4];
    std::unique_ptr<fsk_rx_state_t, FskDeleter> fsk[4];
    DtmfDetector dtmf;
};

TCallerIdDecoder::TCallerIdDecoder(NumberHandler onNumber, RefusalHandler onRefusal)
    : m_onNumber(std::move(onNumber)),
      m_onRefusal(std::move(onRefusal)),
      m_rx(std::make_unique<Receivers>()) {
    m_rx->dtmf.setHandler([this](char digit, int64_t start, int64_t end) { onDtmfTone(digit, start, end); });
    reset();
}

TCallerIdDecoder::~TCallerIdDecoder() = default;

void TCallerIdDecoder::reset() {
    Receivers& r = *m_rx;
    // The band of both tone pairs (1200/2200 Hz Bell 202, 1300/2100 Hz V.23), two sections for steep sides.
    r.bandPass[0] = Biquad::bandPass(1250.0, 1.4);
    r.bandPass[1] = Biquad::bandPass(2150.0, 1.4);
    r.fskGain = {};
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
    r.dtmf.reset();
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
                            m_tones.empty() && m_rx->dtmf.idle();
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
    if (m_fsk.size() < samples.size()) m_fsk.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i];
        m_fsk[i] = r.fskGain.step(r.bandPass[1].step(r.bandPass[0].step(x)));
    }
    const int n = static_cast<int>(samples.size());
    for (auto& rx : r.fsk)
        if (rx) fsk_rx(rx.get(), m_fsk.data(), n);
    for (const int16_t x : samples) r.dtmf.push(x, m_now++);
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

void TCallerIdDecoder::onDtmfTone(char digit, int64_t start, int64_t end) {
    const Tone tone{digit, start, end};
    m_lastToneEnd = end;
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

// Runs of one digit that are closer than a step of the message's pace (taken from neighbours that differ,
// which a dropout cannot make) are one tone with a dropout inside, when together they last no longer than a
// tone; others stay apart, and the pace check that follows refuses what is still out of step.
std::vector<TCallerIdDecoder::Tone> TCallerIdDecoder::mergeDropouts(std::vector<Tone> tones) {
    std::vector<int64_t> steps;
    std::vector<int64_t> lengths;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        lengths.push_back(tones[i].end - tones[i].start);
        if (i + 1 < tones.size() && tones[i + 1].digit != tones[i].digit)
            steps.push_back(tones[i + 1].start - tones[i].start);
    }
    if (steps.empty()) return tones;
    const double pace = static_cast<double>(median(steps));
    const double toneLength = static_cast<double>(median(lengths));
    std::vector<Tone> merged;
    for (const Tone& t : tones) {
        if (!merged.empty() && merged.back().digit == t.digit) {
            Tone& last = merged.back();
            const bool closer = static_cast<double>(t.start - last.start) < kMinStep * pace;
            const bool oneTone = static_cast<double>(t.end - last.start) <= kMaxMergedTone * toneLength;
            if (closer && oneTone) {
                last.end = t.end;
                continue;
            }
        }
        merged.push_back(t);
    }
    return merged;
}

void TCallerIdDecoder::dtmfIdle() {
    if (m_tones.empty() || m_rx->dtmf.tone() != 0 || m_now - m_lastToneEnd < kDtmfIdle) return;
    dtmfFrameEnds();
}

void TCallerIdDecoder::dtmfFrameEnds() {
    std::string heard;
    for (const Tone& t : m_tones) heard += t.digit;
    std::vector<Tone> heardTones = std::move(m_tones);
    const bool inFrame = m_inFrame;
    m_tones.clear();
    m_inFrame = false;
    if (heardTones.empty()) return;
    auto refuseDtmf = [&](const std::string& why) { refuse("DTMF \"" + heard + "\": " + why); };
    if (!inFrame) {
        if (heardTones.size() >= kStrayDigitsWorthNoting) refuseDtmf("no start digit");
        return;
    }
    if (!isEndDigit(heardTones.back().digit)) {
        refuseDtmf("no end digit");
        return;
    }
    std::vector<Tone> tones = mergeDropouts(std::move(heardTones));
    heard.clear();
    for (const Tone& t : tones) heard += t.digit;
    std::vector<int64_t> steps;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const int64_t length = tones[i].end - tones[i].start;
        if (length < kMinTone || length > kMaxTone) {
            refuseDtmf("tone " + std::to_string(i + 1) + " lasts " + std::to_string(length / kMs) + " ms");
            return;
        }
        if (i + 1 == tones.size()) break;
        const int64_t pause = tones[i + 1].start - tones[i].end;
        if (pause > kMaxPause) {
            refuseDtmf("pause " + std::to_string(i + 1) + " lasts " + std::to_string(pause / kMs) + " ms");
            return;
        }
        steps.push_back(tones[i + 1].start - tones[i].start);
    }
    if (!steps.empty()) {
        const double pace = static_cast<double>(median(steps));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const double ratio = static_cast<double>(steps[i]) / pace;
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
