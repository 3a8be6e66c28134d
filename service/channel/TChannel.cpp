#include "service/channel/TChannel.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "common/audio/AudioLevel.h"
#include "common/model/TKytRecord.h"
#include "common/platform/MessageQueue.h"
#include "common/text/Utils.h"
#include "service/channel/Texts.h"
#include "service/db/TDatabase.h"
#include "service/device/TMainBuffer.h"
#include "service/host/TMainThread.h"

namespace kovan {
namespace {

constexpr auto kBlockWait = std::chrono::seconds(10);
constexpr std::size_t kCaptionSerialLength = 7;
constexpr std::size_t kCaptionLength = 10;

}  // namespace

TChannel::TChannel(TMainBuffer* device, TMainThread& main, int input, const std::string& ftdiSerial,
                   ErrorHandler onError)
    : m_device(device), m_main(main), m_input(input), m_onError(std::move(onError)), m_ring([this] {
          m_main.post(WM_VOICE_LOST, 0, Message::fromPointer(static_cast<ILiveChannel*>(this)));
      }) {
    m_properties = findOrCreateProperties(ftdiSerial);
    const int32_t id = m_properties->id();
    m_properties->changeLiveState([id](rChannelState& s) { s.channelId = id; });
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

TChannel::~TChannel() {
    terminate();
    if (m_thread.joinable()) m_thread.join();
}

void TChannel::terminate() {
    m_thread.request_stop();
    m_ring.wake();
}

std::unique_ptr<TChannelProperties> TChannel::defaultProperties(const std::string& ftdiSerial, int input) {
    auto p = std::make_unique<TChannelProperties>();
    p->setDeviceId(ftdiSerial);
    p->CH_NUMBER = input;
    p->setCaption((ftdiSerial.substr(0, kCaptionSerialLength) + "-" + paddedNumber(input, 2))
                      .substr(0, kCaptionLength));
    p->RECORD_TYPE = input == 1 ? TChannelProperties::rtLineCurrent : TChannelProperties::rtManual;
    p->DESIBEL = 15;
    p->IDLETIME = 5;
    p->CONTROL = 1;
    p->OFFHOOK = 15;
    p->MAX_REC_INTERVAL = 0;
    p->MANUALREC = 0;
    p->WARNING = 0;
    p->TS = 0;
    p->lineCut = 0;
    p->SHOW_POPUP = 0;
    p->POPUP_DURATION = 5;
    p->TS_DURATION = 30;
    p->TRCOUNT = 2;
    return p;
}

TChannelProperties* TChannel::findOrCreateProperties(const std::string& ftdiSerial) {
    TChannelPropertyList& list = m_main.channelPropertyList();
    if (TChannelProperties* found = list.findByDevice(ftdiSerial, m_input)) return found;
    auto created = defaultProperties(ftdiSerial, m_input);
    TChannelProperties* raw = created.get();
    // The list stores the new settings and tells the clients.
    if (list.add(this, std::move(created)) >= 0) return raw;
    // Refused (the database failed and said so): the input still works, on settings of its own.
    m_ownProperties = defaultProperties(ftdiSerial, m_input);
    return m_ownProperties.get();
}

void TChannel::run(std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            if (!m_ring.blockReady()) {
                m_ring.waitReady(std::chrono::duration_cast<std::chrono::milliseconds>(kBlockWait));
                continue;
            }
            std::lock_guard g(m_ring.mutex());
            TAudioRing::Block& block = m_ring.acquire();
            const int level = audio::AudioLevel::ofALawBlock(block.codes());
            updateLevels(level);
            processBlock(block, level);
            m_ring.release();
        }
    } catch (const std::exception& e) {
        m_main.logger().error(std::string(channeltext::kChannelError) + name() + ":" + e.what());
        if (m_onError) m_onError(this);
    }
}

void TChannel::updateLevels(int level) {
    TSharedLevels& levels = m_main.levels();
    // One highest level for the whole service per 500 ms window; an input's text shows its block only
    // when that block is the loudest so far.
    if (level <= levels.highestLevel.load()) return;
    if (m_input == 1)
        levels.line1Level = level;
    else if (m_input == 2)
        levels.line2Level = level;
    levels.highestLevel = level;
}

void TChannel::processBlock(TAudioRing::Block& /*block*/, int /*level*/) {}

bool TChannel::recording() {
    bool on = false;
    m_properties->changeLiveState([&on](rChannelState& s) { on = s.state != rChannelState::stIdle; });
    return on;
}

void TChannel::PublishState(bool numberChanged) {
    try {
        const rChannelState state = m_properties->liveState();
        if (state.name.empty()) {
            const std::pair<std::string, std::string> found =
                m_main.phoneBook().callerNameAndNote(state.digits);
            m_properties->changeLiveState([&found](rChannelState& s) {
                s.name = cutUtf8(found.first, rChannelState::kShortTextMax);
                s.note = cutUtf8(found.second, rChannelState::kShortTextMax);
            });
        }
    } catch (...) {
        // a phone-book problem leaves the names empty
    }
    m_main.post(numberChanged ? WM_LINE_NUMBER : WM_LINE_STATE, 0,
                Message::fromPointer(static_cast<ILiveChannel*>(this)));
}

void TChannel::MissedCallCheck() {
    const rChannelState state = m_properties->liveState();
    if (state.digits.find('Y') != std::string::npos) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        TKytRecord record;
        record.CH_ID = m_properties->id();
        record.TYPE = ctUnanswered;
        record.NUMBER = plainDigits(state.digits);
        record.STARTDATE = record.ENDDATE = dateToText(local);
        record.STARTTIME = record.ENDTIME = timeToText(local);
        record.DURATION = channeltext::kNoDuration;
        record.SoundFName = channeltext::kMissedCallFile;
        // A refusal is logged by the database; the call is cleared anyway.
        m_main.database().AddRecord(record);
    }
    ClearCall();
}

void TChannel::ClearCall() {
    m_properties->changeLiveState([](rChannelState& s) {
        s.name.clear();
        s.note.clear();
        s.digits.clear();
        s.answeredByMachine = 0;
        s.marked = 0;
    });
    m_properties->CallFlag = false;
    PublishState(false);
}

void TChannel::OnRingChange(bool ringing) {
    std::lock_guard g(m_ring.mutex());
    // With the number sent by the device the line audio is not decoded, and the device's "Z" ends the call.
    if (m_main.cidType() == 1) return;
    if (ringing) {
        // (assign, not "= \"-\"": GCC 12 warns falsely about the literal copy in optimised builds)
        m_properties->changeLiveState([](rChannelState& s) { s.digits.assign(1, '-'); });
        // The caller-ID decoder starts a decoding run and is fed from here on (with the decoder).
        return;
    }
    // The decoder's run ends here (with the decoder).
    const bool takenByMachine = m_input == 1 && m_device != nullptr && m_device->greetingRequested();
    const bool announcing = m_device != nullptr && m_device->warningActive();
    if (!recording() && !takenByMachine && !announcing) MissedCallCheck();
}

}  // namespace kovan
