#pragma once
// Finds caller numbers in line audio: the device's A-law samples at 22050 Hz are expanded and resampled to
// 8000 Hz, then
// - for FSK (ETSI V.23 CLIP and Bell 202 CLASS), band-passed to the two tones' band, brought to a working
//   level by a gain control, and demodulated by several spandsp FSK receivers at once (each standard's tone
//   pair, with the bit clock taken at each transition and with the clock tracked smoothly); a message counts
//   when it follows a mark period and its checksum is good, whichever receiver got it first;
// - for DTMF CLIP, given to a DTMF tone detector made for noisy lines (the eight frequencies' power in short
//   overlapping windows; a dropout of a window or two inside a tone is bridged); a message counts when it is
//   framed by its start and end digits, every tone and pause has a plausible length and the digits keep one
//   pace. Two runs of one digit closer than the pace allows are one digit broken by a dropout; a digit lost
//   or split in any other way puts the message out of step and gives no number rather than a wrong one.
// A burst that looked like caller ID but was refused is reported, with what was heard and why, to the
// refusal handler (the channel logs it at level D).
//
// A quiet line (no sample louder than the two smallest A-law steps, about -62 dBFS: some 10 dB below the
// weakest burst the decoder is measured on) is not run through the filters and receivers once they have
// heard kSettleSamples of it with nothing pending: they have come to rest on it, and running them on would
// change nothing. The decoder's clock still moves on through it.
//
// One decoder per telephone line, used by the channel's thread under its ring lock; a run lasts while the
// line is on hook. The handlers run inside feed() and endRun().

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kovan {

namespace audio {
class Resampler;
}

class TCallerIdDecoder {
public:
    // The caller number as received; "P" / "O" for a withheld / unavailable number.
    using NumberHandler = std::function<void(const std::string& number)>;
    // What was heard and why it was refused.
    using RefusalHandler = std::function<void(const std::string& why)>;

    static constexpr int kRate = 8000;
    // How much quiet line (22050 Hz samples, 2 s) is decoded before further quiet is passed over; longer
    // than every wait of the decoder (a pending refusal's 1.5 s, the DTMF framer's 600 ms).
    static constexpr std::int64_t kSettleSamples = 2 * 22050;

    explicit TCallerIdDecoder(NumberHandler onNumber, RefusalHandler onRefusal = nullptr);
    ~TCallerIdDecoder();
    TCallerIdDecoder(const TCallerIdDecoder&) = delete;
    TCallerIdDecoder& operator=(const TCallerIdDecoder&) = delete;

    // Listening starts: every receiver starts afresh.
    void startRun();
    // A-law bytes at 22050 Hz, any length.
    void feed(std::span<const uint8_t> alaw);
    // Listening ends: what the resampler still holds is decoded, a pending refusal is reported.
    void endRun();
    bool running() const { return m_running; }

    // Called by the receivers (the FSK framers and the DTMF detector), with 8000 Hz sample times.
    void onFskMessage(const uint8_t* msg, int len, const char* standard);
    void onFskRefusal(const std::string& why);
    void onDtmfTone(char digit, int64_t start, int64_t end);

private:
    struct Receivers;
    void reset();
    void process8k(std::span<const int16_t> samples);
    void report(const std::string& number);
    void refuse(const std::string& why);
    void dtmfIdle();
    void dtmfFrameEnds();

    NumberHandler m_onNumber;
    RefusalHandler m_onRefusal;
    std::unique_ptr<Receivers> m_rx;                // filters, gain controls, spandsp receivers, framers
    std::unique_ptr<audio::Resampler> m_resampler;  // 22050 → 8000 Hz
    std::vector<int16_t> m_linear;                  // expansion scratch, grows to the largest feed
    std::vector<int16_t> m_fsk;                     // band-passed and levelled samples of one piece
    bool m_running = false;
    int64_t m_now = 0;  // 8000 Hz samples since the run started (times of reports and tones)
    int64_t m_quietRun = 0;     // 22050 Hz samples of quiet line heard in a row
    int64_t m_passedOver = 0;   // quiet line passed over and not yet counted in m_now, times 8000

    std::string m_lastNumber;  // the number reported last, and when: several receivers hear one burst
    int64_t m_lastNumberAt = 0;
    std::string m_pendingRefusal;  // waits a moment: another receiver may still get the burst right
    int64_t m_pendingRefusalAt = 0;

    // DTMF framing: the tones heard since the last start digit, each (digit, start, end).
    struct Tone {
        char digit;
        int64_t start;
        int64_t end;
    };
    static std::vector<Tone> mergeDropouts(std::vector<Tone> tones);
    std::vector<Tone> m_tones;
    bool m_inFrame = false;  // a start digit has been heard
    int64_t m_lastToneEnd = 0;
};

}  // namespace kovan
