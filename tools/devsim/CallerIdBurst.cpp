/*
 * Builds a caller-ID signal with spandsp's ADSI transmitter. make8k() picks the standard from
 * Kind, assembles the message fields, queues the message, then pulls 160-sample blocks until the
 * transmitter returns a short block or 10 s have been collected. It pads 800 zero samples on each
 * side and can rescale the result. make() converts the 8 kHz result to A-law at the device rate
 * through AudioConvert. The transmitter state is released by the unique_ptr's deleter on every
 * return path.
 */
#include "tools/devsim/CallerIdBurst.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/Spandsp.h"

namespace kovan::devsim {
namespace {

constexpr int kBlock = 160;
constexpr std::size_t kPaddingSamples = 800;  // 100 ms of silence each side at 8000 Hz
// 80000 samples, 10 s at 8000 Hz, bound the loop if the transmitter never returns a short block.
constexpr std::size_t kMaxSamples = 8000 * 10;

struct TxDeleter {
    void operator()(adsi_tx_state_t* s) const { adsi_tx_free(s); }
};

// Scales the sounding part of the burst (its non-zero samples) to the RMS of a sine of `dbfs`.
void setLevel(std::vector<std::int16_t>& samples, double dbfs) {
    double power = 0;
    std::size_t sounding = 0;
    // Only non-zero samples count, so the silent padding does not lower the measured RMS.
    for (const std::int16_t s : samples) {
        if (s != 0) {
            power += static_cast<double>(s) * s;
            ++sounding;
        }
    }
    if (sounding == 0) {
        return;
    }
    const double rms = std::sqrt(power / static_cast<double>(sounding));
    // A sine with peak A has RMS A/√2, so -20 dBFS gives 32767 × 0.1 / 1.414 ≈ 2317.
    const double wanted = 32767.0 * std::pow(10.0, dbfs / 20.0) / std::sqrt(2.0);
    const double factor = wanted / rms;
    for (std::int16_t& s : samples) {
        // Zeros stay zero, so the padding stays silent; the clamp keeps a large gain from
        // overflowing 16 bits.
        s = static_cast<std::int16_t>(std::clamp(std::lrint(s * factor), -32767L, 32767L));
    }
}

}  // namespace

std::optional<std::vector<std::int16_t>> CallerIdBurst::make8k(Kind kind, std::string_view digits,
                                                              std::optional<double> level) {
    // Fsk uses CLIP, Bell uses CLASS, and any other kind (Dtmf) uses CLIP with DTMF.
    const int standard = kind == Kind::Fsk    ? ADSI_STANDARD_CLIP
                         : kind == Kind::Bell ? ADSI_STANDARD_CLASS
                                              : ADSI_STANDARD_CLIP_DTMF;
    std::unique_ptr<adsi_tx_state_t, TxDeleter> tx(adsi_tx_init(nullptr, standard));
    // Empty digits and more than 64 digits are refused, as is a transmitter that failed to start.
    if (!tx || digits.empty() || digits.size() > 64) {
        return std::nullopt;
    }
    const auto* number = reinterpret_cast<const std::uint8_t*>(digits.data());
    const int numberLength = static_cast<int>(digits.size());
    std::uint8_t message[256] = {};
    int length = 0;
    if (kind != Kind::Dtmf) {
        // Date and time as MMDDHHMM, then the number, in a multiple-data-message caller-ID call.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[16] = {};
        std::strftime(stamp, sizeof(stamp), "%m%d%H%M", &local);
        const bool bell = kind == Kind::Bell;
        const int callerId = bell ? int{CLASS_MDMF_CALLERID} : int{CLIP_MDMF_CALLERID};
        const int dateTime = bell ? int{MCLASS_DATETIME} : int{CLIP_DATETIME};
        const int callerNumber = bell ? int{MCLASS_CALLER_NUMBER} : int{CLIP_CALLER_NUMBER};
        // The call with length -1 and no body opens the message with its type; each later call
        // appends a field and returns the new length.
        length = adsi_add_field(tx.get(), message, -1, callerId, nullptr, 0);
        length = adsi_add_field(tx.get(), message, length, dateTime,
                                reinterpret_cast<const std::uint8_t*>(stamp), 8);
        length = adsi_add_field(tx.get(), message, length, callerNumber,
                                number, numberLength);
    } else {
        // The first field names the terminator; without it the receiver never reports the number.
        length = adsi_add_field(tx.get(), message, -1, CLIP_DTMF_C_TERMINATED, nullptr, 0);
        length = adsi_add_field(tx.get(), message, length, CLIP_DTMF_C_CALLER_NUMBER, number, numberLength);
    }
    // A non-positive length, or a message the transmitter will not queue, gives nullopt.
    if (length <= 0 || adsi_tx_put_message(tx.get(), message, length) <= 0) {
        return std::nullopt;
    }
    std::vector<std::int16_t> samples(kPaddingSamples, 0);
    std::int16_t block[kBlock];
    while (samples.size() < kMaxSamples) {
        const int produced = adsi_tx(tx.get(), block, kBlock);
        // max() keeps a negative return from making the insert range invalid; a short block means
        // the message has been sent.
        samples.insert(samples.end(), block, block + std::max(produced, 0));
        if (produced < kBlock) {
            break;
        }
    }
    samples.insert(samples.end(), kPaddingSamples, 0);
    if (level) {
        setLevel(samples, *level);
    }
    return samples;
}

std::optional<std::vector<std::uint8_t>> CallerIdBurst::make(Kind kind, std::string_view digits,
                                                             std::optional<double> level) {
    const auto samples = make8k(kind, digits, level);
    if (!samples) {
        return std::nullopt;
    }
    // Resamples from 8000 Hz to the device rate, then encodes to A-law.
    return AudioConvert::toAlaw(AudioConvert::resample(*samples, kToneRate, AudioConvert::kDeviceRate));
}

}  // namespace kovan::devsim
