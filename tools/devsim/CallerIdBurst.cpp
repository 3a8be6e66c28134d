#include "tools/devsim/CallerIdBurst.h"

#include <ctime>
#include <memory>

#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/Spandsp.h"

namespace kovan::devsim {
namespace {

constexpr int kBlock = 160;
constexpr std::size_t kPaddingSamples = 800;  // 100 ms of silence each side at 8000 Hz
constexpr std::size_t kMaxSamples = 8000 * 10;

struct TxDeleter {
    void operator()(adsi_tx_state_t* s) const { adsi_tx_free(s); }
};

}  // namespace

std::optional<std::vector<std::int16_t>> CallerIdBurst::make8k(Kind kind, std::string_view digits) {
    const int standard = kind == Kind::Fsk ? ADSI_STANDARD_CLIP : ADSI_STANDARD_CLIP_DTMF;
    std::unique_ptr<adsi_tx_state_t, TxDeleter> tx(adsi_tx_init(nullptr, standard));
    if (!tx || digits.empty() || digits.size() > 64) {
        return std::nullopt;
    }
    const auto* number = reinterpret_cast<const std::uint8_t*>(digits.data());
    const int numberLength = static_cast<int>(digits.size());
    std::uint8_t message[256] = {};
    int length = 0;
    if (kind == Kind::Fsk) {
        // Date and time as MMDDHHMM, then the number, in a multiple-data-message caller-ID call.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[16] = {};
        std::strftime(stamp, sizeof(stamp), "%m%d%H%M", &local);
        length = adsi_add_field(tx.get(), message, -1, CLIP_MDMF_CALLERID, nullptr, 0);
        length = adsi_add_field(tx.get(), message, length, CLIP_DATETIME, reinterpret_cast<const std::uint8_t*>(stamp), 8);
        length = adsi_add_field(tx.get(), message, length, CLIP_CALLER_NUMBER, number, numberLength);
    } else {
        // The first field names the terminator; without it the receiver never reports the number.
        length = adsi_add_field(tx.get(), message, -1, CLIP_DTMF_C_TERMINATED, nullptr, 0);
        length = adsi_add_field(tx.get(), message, length, CLIP_DTMF_C_CALLER_NUMBER, number, numberLength);
    }
    if (length <= 0 || adsi_tx_put_message(tx.get(), message, length) <= 0) {
        return std::nullopt;
    }
    std::vector<std::int16_t> samples(kPaddingSamples, 0);
    std::int16_t block[kBlock];
    while (samples.size() < kMaxSamples) {
        const int produced = adsi_tx(tx.get(), block, kBlock);
        samples.insert(samples.end(), block, block + std::max(produced, 0));
        if (produced < kBlock) {
            break;
        }
    }
    samples.insert(samples.end(), kPaddingSamples, 0);
    return samples;
}

std::optional<std::vector<std::uint8_t>> CallerIdBurst::make(Kind kind, std::string_view digits) {
    const auto samples = make8k(kind, digits);
    if (!samples) {
        return std::nullopt;
    }
    return AudioConvert::toAlaw(AudioConvert::resample(*samples, kToneRate, AudioConvert::kDeviceRate));
}

}  // namespace kovan::devsim
