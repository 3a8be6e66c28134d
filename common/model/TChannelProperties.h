#pragma once
// Settings of one device input plus its live state. The service's channel threads, device readers and
// connection threads share one object per input: numeric fields are atomics (read and written whole), the
// two texts and the live state each sit behind the object's small locks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/model/TAbstractItem.h"
#include "common/model/rChannelState.h"

namespace kovan {

class TChannelProperties : public TAbstractItem {
public:
    // Start methods (RECORD_TYPE).
    enum : int32_t { rtLineCurrent = 0, rtLineVoltage = 1, rtVoiceLevel = 2, rtManual = 3 };

    TChannelProperties() = default;
    TChannelProperties(const TChannelProperties& other);
    TChannelProperties& operator=(const TChannelProperties& other);

    std::string toText() const override;
    void fromText(const std::string& text) override;
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TChannelProperties>(); }

    std::string deviceId() const;
    void setDeviceId(std::string v);
    std::string caption() const;
    void setCaption(std::string v);
    // CAPTION, or DEVICE_ID + "-NN" for a two-digit input number, "-0N…" otherwise.
    std::string displayName() const;

    // The live state: copy out, or change in place under its lock.
    rChannelState liveState() const;
    void changeLiveState(const std::function<void(rChannelState&)>& change);

    std::atomic<int32_t> CH_NUMBER{0};
    std::atomic<int32_t> RECORD_TYPE{0};
    std::atomic<int32_t> DESIBEL{0};
    std::atomic<int32_t> IDLETIME{0};
    std::atomic<int32_t> MAX_REC_INTERVAL{0};
    std::atomic<uint8_t> MANUALREC{0};
    std::atomic<uint8_t> present{0};
    std::atomic<uint8_t> DELETED{0};
    std::atomic<uint8_t> CONTROL{0};
    std::atomic<int32_t> OFFHOOK{0};
    std::atomic<uint8_t> WARNING{0};
    std::atomic<uint8_t> TS{0};
    std::atomic<uint8_t> lineCut{0};
    std::atomic<uint8_t> SHOW_POPUP{0};
    std::atomic<uint8_t> POPUP_DURATION{0};
    std::atomic<uint8_t> TS_DURATION{0};
    std::atomic<uint8_t> TRCOUNT{0};
    std::atomic<bool> CallFlag{false};

private:
    void copySettings(const TChannelProperties& other);

    mutable std::mutex m_textLock;  // guards m_deviceId, m_caption
    std::string m_deviceId;
    std::string m_caption;
    mutable std::mutex m_stateLock;  // guards m_state
    rChannelState m_state;
};

}  // namespace kovan
