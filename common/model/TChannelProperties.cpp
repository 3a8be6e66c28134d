/*
 * Holds one input's settings and live state and converts them to and from one field text. The copy
 * constructor and assignment go through copySettings, which refills the settings from the other
 * object's text and then copies the live state. The text accessors take m_textLock and the live
 * state takes m_stateLock. toText and fromText must keep the same field order, because that order
 * is the text format.
 */
#include "common/model/TChannelProperties.h"

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {

TChannelProperties::TChannelProperties(const TChannelProperties& other) : TAbstractItem() { copySettings(other); }

TChannelProperties& TChannelProperties::operator=(const TChannelProperties& other) {
    if (this != &other) copySettings(other);
    return *this;
}

void TChannelProperties::copySettings(const TChannelProperties& other) {
    fromText(other.toText());
    present = other.present.load();
    lineCut = other.lineCut.load();
    // The other object's state is copied out under its own lock before this object's lock is
    // taken, so the two state locks are never held together.
    const rChannelState state = other.liveState();
    std::lock_guard g(m_stateLock);
    m_state = state;
}

std::string TChannelProperties::deviceId() const {
    std::lock_guard g(m_textLock);
    return m_deviceId;
}

void TChannelProperties::setDeviceId(std::string v) {
    std::lock_guard g(m_textLock);
    m_deviceId = std::move(v);
}

std::string TChannelProperties::caption() const {
    std::lock_guard g(m_textLock);
    return m_caption;
}

void TChannelProperties::setCaption(std::string v) {
    std::lock_guard g(m_textLock);
    m_caption = std::move(v);
}

// The number is padded to two digits by prefixing "0" unless it already has exactly two. For
// example, device D1 with CH_NUMBER 5 gives D1-05, 12 gives D1-12, and 123 gives D1-0123.
std::string TChannelProperties::displayName() const {
    std::lock_guard g(m_textLock);
    if (!m_caption.empty()) return m_caption;
    const std::string number = std::to_string(CH_NUMBER.load());
    return m_deviceId + (number.size() == 2 ? "-" : "-0") + number;
}

rChannelState TChannelProperties::liveState() const {
    std::lock_guard g(m_stateLock);
    return m_state;
}

void TChannelProperties::changeLiveState(const std::function<void(rChannelState&)>& change) {
    std::lock_guard g(m_stateLock);
    change(m_state);
}

std::string TChannelProperties::toText() const {
    TItemStreamer w;
    w.addInteger(id());
    w.addText(deviceId());
    w.addInteger(CH_NUMBER);
    // The fourth field carries displayName(), and fromText stores it as the caption. A read-back
    // copy of an item without a caption therefore gets a caption such as D1-05.
    w.addText(displayName());
    w.addInteger(RECORD_TYPE);
    w.addInteger(DESIBEL);
    w.addInteger(IDLETIME);
    w.addInteger(MAX_REC_INTERVAL);
    w.addInteger(MANUALREC);
    w.addInteger(present);
    w.addInteger(DELETED);
    w.addInteger(CONTROL);
    w.addInteger(OFFHOOK);
    w.addInteger(WARNING);
    w.addInteger(TS);
    w.addInteger(lineCut);
    w.addInteger(SHOW_POPUP);
    w.addInteger(POPUP_DURATION);
    w.addInteger(TS_DURATION);
    w.addInteger(TRCOUNT);
    w.addBoolean(CallFlag);
    return w.result();
}

void TChannelProperties::fromText(const std::string& text) {
    TItemParser p(text, kFieldSep);
    // Narrows each value to uint8_t, so a value of 300 becomes 44. OFFHOOK and the leading fields
    // are read as full integers.
    auto byte = [&p] { return static_cast<uint8_t>(p.nextInteger(0)); };
    setId(p.nextInteger(0));
    setDeviceId(p.nextText());
    CH_NUMBER = p.nextInteger(0);
    setCaption(p.nextText());
    RECORD_TYPE = p.nextInteger(0);
    DESIBEL = p.nextInteger(0);
    IDLETIME = p.nextInteger(0);
    MAX_REC_INTERVAL = p.nextInteger(0);
    MANUALREC = byte();
    present = byte();
    DELETED = byte();
    CONTROL = byte();
    OFFHOOK = p.nextInteger(0);
    WARNING = byte();
    TS = byte();
    lineCut = byte();
    SHOW_POPUP = byte();
    POPUP_DURATION = byte();
    TS_DURATION = byte();
    TRCOUNT = byte();
    CallFlag = p.nextBoolean();
}

}  // namespace kovan
