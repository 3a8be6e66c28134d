#pragma once
// Finds caller numbers in line audio while the line rings: the device's A-law samples at 22050 Hz are
// expanded, resampled to 8000 Hz and fed to three spandsp receivers at once — ETSI V.23 FSK CLIP, Bell 202
// (CLASS) and DTMF CLIP — so whichever the exchange uses is understood.
//
// One decoder per telephone line, used by the channel's thread only (start and end of a run come from the
// device reader under the channel's ring lock). The number handler runs inside feed().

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

    explicit TCallerIdDecoder(NumberHandler onNumber);
    ~TCallerIdDecoder();
    TCallerIdDecoder(const TCallerIdDecoder&) = delete;
    TCallerIdDecoder& operator=(const TCallerIdDecoder&) = delete;

    // A new caller-ID message may follow: receivers and resampler start afresh.
    void startRun();
    // A-law bytes at 22050 Hz, any length.
    void feed(std::span<const uint8_t> alaw);
    void endRun();
    bool running() const { return m_running; }

    // Called by the receivers' message callbacks.
    void onMessage(int standard, const uint8_t* msg, int len);

private:
    struct Receivers;
    void reset();

    NumberHandler m_onNumber;
    std::unique_ptr<Receivers> m_rx;                // the three spandsp receivers
    std::unique_ptr<audio::Resampler> m_resampler;  // 22050 → 8000 Hz
    std::vector<int16_t> m_linear;                  // expansion scratch, grows to the largest feed
    bool m_running = false;
    std::string m_lastNumber;                       // one report per number per run
};

}  // namespace kovan
