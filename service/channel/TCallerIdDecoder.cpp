#include "service/channel/TCallerIdDecoder.h"

#include <spandsp.h>
#undef lrint
#undef lrintf

#include "common/audio/ALaw.h"
#include "common/audio/Resampler.h"

namespace kovan {
namespace {

struct RxDeleter {
    void operator()(adsi_rx_state_t* s) const { adsi_rx_free(s); }
};
using RxPtr = std::unique_ptr<adsi_rx_state_t, RxDeleter>;

struct Context {
    TCallerIdDecoder* owner;
    int standard;
};

void putMessage(void* user, const uint8_t* msg, int len) {
    auto* c = static_cast<Context*>(user);
    c->owner->onMessage(c->standard, msg, len);
}

// Field types that carry the number, or the reason it is absent, per standard.
bool isNumberField(int standard, uint8_t type) {
    switch (standard) {
        case ADSI_STANDARD_CLIP: return type == CLIP_CALLER_NUMBER;
        case ADSI_STANDARD_CLASS: return type == MCLASS_CALLER_NUMBER;
        case ADSI_STANDARD_CLIP_DTMF: return type == CLIP_DTMF_C_CALLER_NUMBER;
        default: return false;
    }
}

bool isAbsenceField(int standard, uint8_t type) {
    switch (standard) {
        case ADSI_STANDARD_CLIP: return type == CLIP_ABSENCE1;
        case ADSI_STANDARD_CLASS: return type == MCLASS_ABSENCE1;
        case ADSI_STANDARD_CLIP_DTMF: return type == CLIP_DTMF_C_ABSENCE;
        default: return false;
    }
}

}  // namespace

struct TCallerIdDecoder::Receivers {
    Context contexts[3];
    RxPtr rx[3];
};

TCallerIdDecoder::TCallerIdDecoder(NumberHandler onNumber)
    : m_onNumber(std::move(onNumber)), m_rx(std::make_unique<Receivers>()) {
    reset();
}

TCallerIdDecoder::~TCallerIdDecoder() = default;

void TCallerIdDecoder::reset() {
    const int standards[3] = {ADSI_STANDARD_CLIP, ADSI_STANDARD_CLASS, ADSI_STANDARD_CLIP_DTMF};
    for (int i = 0; i < 3; ++i) {
        m_rx->contexts[i] = {this, standards[i]};
        m_rx->rx[i].reset(adsi_rx_init(nullptr, standards[i], putMessage, &m_rx->contexts[i]));
    }
    m_resampler = std::make_unique<audio::Resampler>(22050.0, 8000.0, [this](std::span<const int16_t> s) {
        for (auto& r : m_rx->rx)
            if (r) adsi_rx(r.get(), s.data(), static_cast<int>(s.size()));
    });
    m_lastNumber.clear();
}

void TCallerIdDecoder::startRun() {
    reset();
    m_running = true;
}

void TCallerIdDecoder::endRun() {
    if (m_running && m_resampler) m_resampler->flush();
    m_running = false;
}

void TCallerIdDecoder::feed(std::span<const uint8_t> alaw) {
    if (!m_running || alaw.empty()) return;
    if (m_linear.size() < alaw.size()) m_linear.resize(alaw.size());
    audio::ALaw::expand(alaw, std::span<int16_t>(m_linear.data(), alaw.size()));
    m_resampler->process(std::span<const int16_t>(m_linear.data(), alaw.size()));
}

void TCallerIdDecoder::onMessage(int standard, const uint8_t* msg, int len) {
    adsi_rx_state_t* rx = nullptr;
    for (int i = 0; i < 3; ++i)
        if (m_rx->contexts[i].standard == standard) rx = m_rx->rx[i].get();
    if (rx == nullptr || msg == nullptr || len <= 0) return;

    std::string number;
    uint8_t type = 0;
    const uint8_t* body = nullptr;
    int bodyLen = 0;
    int pos = adsi_next_field(rx, msg, len, -1, &type, &body, &bodyLen);
    const bool sdmf = standard == ADSI_STANDARD_CLASS && type == CLASS_SDMF_CALLERID;
    for (int guard = 0; pos > 0 && pos < len && guard < 64; ++guard) {
        pos = adsi_next_field(rx, msg, len, pos, &type, &body, &bodyLen);
        if (pos < 0 || body == nullptr || bodyLen <= 0) continue;
        const std::string text(reinterpret_cast<const char*>(body), static_cast<size_t>(bodyLen));
        if (sdmf) {
            // Single-data-message format: eight date/time digits, then the number (or "P"/"O").
            number = text.size() > 8 ? text.substr(8) : std::string();
        } else if (isNumberField(standard, type)) {
            number = text;
        } else if (isAbsenceField(standard, type) && number.empty()) {
            number = text;
        }
    }
    if (number.empty() || number == m_lastNumber) return;
    m_lastNumber = number;
    if (m_onNumber) m_onNumber(number);
}

}  // namespace kovan
