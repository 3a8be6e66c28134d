#include "service/channel/TChannel.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "common/audio/AudioLevel.h"
#include "common/model/TKytRecord.h"
#include "common/platform/MessageQueue.h"
#include "common/platform/OleDate.h"
#include "common/platform/ThreadPriority.h"
#include "common/protocol/PacketTypes.h"
#include "common/text/Utils.h"
#include "service/channel/TCallerIdDecoder.h"
#include "service/channel/Texts.h"
#include "service/db/TDatabase.h"
#include "service/host/TMainThread.h"
#include "service/host/TZelIni.h"
#include "service/net/ILiveAudioSink.h"
#include "service/storage/RecordingStream.h"

namespace kovan {
namespace {

using std::chrono::system_clock;

constexpr auto kBlockWait = std::chrono::seconds(10);
constexpr std::size_t kCaptionSerialLength = 7;
constexpr std::size_t kCaptionLength = 10;
// IDLETIME is a client's number; a day of hold is more than any line needs.
constexpr int32_t kMaxIdleSeconds = 86400;
// Ring and caller-ID holds beyond a minute would only keep stale calls alive.
constexpr int kMaxHoldSeconds = 60;

int holdSetting(TMainThread& main, const char* key, int def) {
    return TChannel::blocksOf(
        std::clamp(main.ini().readInteger(ini::kDefaults, key, def), 0, kMaxHoldSeconds));
}

bool isWithheld(const std::string& number) {
    return number == "P" || number == "p" || number == "O" || number == "o";
}

// The number text a fresh call starts with, from what the line collected before it.
// The number text of a call that a crash interrupted, as its details file kept it: "-X<number>Y" for an
// incoming call, "+<number>" for an outgoing one.
std::string interruptedNumber(const CallDetails& call) {
    if (!call.digits.empty()) return call.digits;
    if (call.record.TYPE == ctOutgoing) return "+" + call.record.NUMBER;
    return call.record.NUMBER.empty() ? std::string(1, '-') : "-X" + call.record.NUMBER + "Y";
}

std::string settledNumber(std::string digits, bool announcementPending, bool ringing) {
    if (digits.find('X') == std::string::npos) digits.clear();
    if (!digits.empty() && digits.front() == 'X' && announcementPending) digits.insert(0, 1, '-');
    if (digits.empty() && announcementPending) digits.assign(1, '-');
    if (digits.empty()) digits.assign(1, ringing ? '-' : '+');
    return digits;
}

}  // namespace

TChannel::TChannel(IChannelDevice* device, TMainThread& main, int input, const std::string& ftdiSerial,
                   ErrorHandler onError, Options options)
    : m_device(device),
      m_main(main),
      m_input(input),
      m_onError(std::move(onError)),
      m_clock(options.clock ? std::move(options.clock) : Clock([] { return system_clock::now(); })),
      m_codecs(options.codecs),
      m_ringHoldBlocks(holdSetting(main, ini::kRingHoldSeconds, ini::kDefaultRingHoldSeconds)),
      m_callerIdHoldBlocks(holdSetting(main, ini::kCallerIdHoldSeconds, ini::kDefaultCallerIdHoldSeconds)),
      m_recordingEncoder(kRecordingChunk,
                         [this](std::span<const std::uint8_t> c) { writeRecordingChunk(c); }),
      m_liveEncoder(kLiveChunk, [this](std::span<const std::uint8_t> c) { sendLiveChunk(c); }),
      m_ring(
          [this] { m_main.post(WM_VOICE_LOST, 0, Message::fromPointer(static_cast<ILiveChannel*>(this))); }) {
    m_properties = findOrCreateProperties(ftdiSerial);
    const int32_t id = m_properties->id();
    m_properties->changeLiveState([id](rChannelState& s) { s.channelId = id; });
    // Only the telephone line rings.
    if (m_input == 1)
        m_decoder = std::make_unique<TCallerIdDecoder>(
            [this](const std::string& n) { onCallerNumber(n); },
            [this](const std::string& why) {
                m_main.logger().debug(name() + channeltext::kCallerIdRefused + why);
            });
    if (options.threaded) m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

int TChannel::blocksOf(int seconds) {
    const long samples = static_cast<long>(seconds) * kSampleRate;
    return static_cast<int>((samples + TAudioRing::kBlockSamples - 1) / TAudioRing::kBlockSamples);
}

TChannel::~TChannel() {
    terminate();
    if (m_thread.joinable())
        m_thread.join();
    else if (!m_ended)
        endWork(nullptr);
    std::lock_guard g(m_listenerLock);
    m_listeners.clear();
    m_liveEncoder.close();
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

const audio::CodecRegistry& TChannel::codecs() const {
    if (m_codecs != nullptr) return *m_codecs;
    if (TFileHandler* files = m_main.fileHandler()) return files->codecManager();
    return audio::CodecRegistry::installed();
}

void TChannel::notifyClients(int code, const std::string& text) {
    if (IClientServer* server = m_main.clientServer()) server->sendToAll(code, text);
}

// ---- the thread ----------------------------------------------------------------------------------------

void TChannel::run(std::stop_token stop) {
    raiseThreadPriority(kChannelNice, m_input == 1 ? "kovan-line" : "kovan-input2");
    std::string failure;
    bool failed = false;
    try {
        while (!stop.stop_requested()) {
            if (!m_ring.blockReady()) {
                m_ring.waitReady(std::chrono::duration_cast<std::chrono::milliseconds>(kBlockWait));
                continue;
            }
            processOneBlock();
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    endWork(failed ? &failure : nullptr);
}

bool TChannel::processReadyBlocks() {
    if (m_ended) return false;
    try {
        while (m_ring.blockReady()) processOneBlock();
        return true;
    } catch (const std::exception& e) {
        const std::string failure = e.what();
        endWork(&failure);
        return false;
    }
}

void TChannel::processOneBlock() {
    std::lock_guard g(m_ring.mutex());
    TAudioRing::Block& block = m_ring.acquire();
    // The block goes back even when its work fails.
    struct Release {
        TAudioRing& ring;
        ~Release() { ring.release(); }
    } release{m_ring};
    const int level = audio::AudioLevel::ofALawBlock(block.codes());
    updateLevels(level);
    processBlock(block, level);
}

void TChannel::endWork(const std::string* failure) {
    {
        std::lock_guard g(m_ring.mutex());
        m_ended = true;
        // A call still running ends like any other: its recording is finished and stored; a caller still
        // ringing is filed as unanswered.
        try {
            if (recording())
                StopCall(false);
            else if (m_ringingCall)
                ringingEnded();
        } catch (...) {
        }
        m_recordingEncoder.close();
        std::lock_guard listeners(m_listenerLock);
        m_liveEncoder.close();
    }
    if (failure == nullptr) return;
    m_main.logger().error(std::string(channeltext::kChannelError) + name() + ":" + *failure);
    if (m_onError) m_onError(this);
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

// ---- call logic ----------------------------------------------------------------------------------------

void TChannel::processBlock(TAudioRing::Block& block, int level) {
    m_muted = false;
    if (m_input == 1) followLine();
    const bool wasRecording = recording();
    bool voiceStart = false;
    const bool on = decideOn(level, wasRecording, voiceStart);
    // (Off, and not merely on its way on: the hysteresis counts an off-hook line from its first block.)
    if (!on && m_currentOn == 0 && m_voltageOn == 0) m_lineSeenIdle = true;

    if (on && !wasRecording) {
        const bool announcing = m_device != nullptr && m_device->warningActive();
        // (Once per call: ringing goes on through the pauses, so it may still be on when the announcement
        // ends.)
        if (m_input == 1 && m_device != nullptr && lineRinging() && m_properties->WARNING == 1 &&
            !announcing && !m_announcementPending && m_device->action() != kovan::daGreeting) {
            // The caller hears the warning first; the call starts once it has been played.
            m_device->requestWarning();
            m_announcementPending = true;
        } else if (!announcing) {
            StartCall(false);
        }
    } else if (!on && wasRecording) {
        StopCall(false);
    }

    const int32_t interval = m_properties->MAX_REC_INTERVAL;
    if (interval > 0 && recording() && now() - m_segmentStart > std::chrono::minutes(interval)) {
        StopCall(true);
        StartCall(true);
    }

    // A voice start takes only the block's last sample: the rest came before the voice.
    const std::span<const std::uint8_t> codes = block.codes();
    if (m_decoder && m_decoderFeeding && !codes.empty()) feedDecoder(voiceStart ? codes.last(1) : codes);
    if (on && !(m_device != nullptr && m_device->action() == kovan::daClientFile))
        sendAudio(block, voiceStart);
}

bool TChannel::decideOn(int level, bool isRecording, bool& voiceStart) {
    const TChannelProperties& p = *m_properties;
    if (p.MANUALREC == 1) return true;
    switch (p.RECORD_TYPE.load()) {
        case TChannelProperties::rtLineCurrent:
            return hysteresis(m_device != nullptr && m_device->lineCurrent(), m_currentOn, m_currentOff,
                              isRecording);
        case TChannelProperties::rtLineVoltage: {
            const int v = voltage();
            return hysteresis(v <= p.OFFHOOK && v > kMinOffHookVoltage, m_voltageOn, m_voltageOff,
                              isRecording);
        }
        case TChannelProperties::rtVoiceLevel: {
            if (level > p.DESIBEL) {
                m_voiceHold = std::clamp<int32_t>(p.IDLETIME, 0, kMaxIdleSeconds) * kVoiceHoldBlocksPerSecond;
                voiceStart = !isRecording;
            }
            const bool on = m_voiceHold > 0;
            if (m_voiceHold > 0) --m_voiceHold;
            return on;
        }
        case TChannelProperties::rtManual:
            // Line 1 also records while the device's answering machine takes a message.
            return m_input == 1 && m_device != nullptr && m_device->greetingRequested() &&
                   m_device->lineCurrent();
        default:
            return false;
    }
}

bool TChannel::hysteresis(bool candidate, int& onCount, int& offCount, bool isRecording) {
    bool on = false;
    if (candidate) {
        if (onCount <= kOnBlocks) ++onCount;  // counts no further than it matters
        offCount = 0;
        on = onCount > kOnBlocks;
    } else {
        onCount = 0;
    }
    if (isRecording && !on) {
        // The line has to stay off for kOffBlocks blocks in a row; until then it is recorded muted.
        if (++offCount < kOffBlocks) {
            on = true;
            m_muted = true;
        } else {
            offCount = 0;
            m_muted = false;
        }
    }
    return on;
}

int TChannel::voltage() const {
    const TSharedLevels& levels = m_main.levels();
    return m_input == 1 ? levels.line1Voltage.load() : levels.line2Voltage.load();
}

bool TChannel::recording() {
    bool on = false;
    m_properties->changeLiveState([&on](rChannelState& s) { on = s.state != rChannelState::stIdle; });
    return on;
}

void TChannel::StartCall(bool continuation) {
    if (!continuation) {
        m_firstSegmentRecordId = 0;
        m_segmentNumber = 0;
        {
            std::lock_guard g(m_listenerLock);
            if (!m_listeners.empty() && !m_liveEncoder.isOpen()) m_liveEncoder.open(codecs());
        }
        if (m_attachMode == kAttachRecording && !m_recordingEncoder.isOpen())
            m_recordingEncoder.open(codecs());
        notifyClients(cmdPlayRestart, std::to_string(m_properties->id()));
    } else {
        m_segmentContinued = true;
        ++m_segmentNumber;
    }

    const system_clock::time_point start = now();
    m_segmentStart = start;
    const bool pending = m_announcementPending;
    const bool ringing = m_input == 1 && lineRinging();
    // Off hook since the service started: the call a crash interrupted goes on.
    std::optional<CallDetails> interrupted;
    if (!continuation && !m_lineSeenIdle)
        if (TFileHandler* files = m_main.fileHandler()) interrupted = files->TakeInterruptedCall(m_properties->id());
    m_lineSeenIdle = true;
    // Going off hook answers the ringing call: its ringing is over, and nothing is missed.
    if (!continuation) m_ringingCall = false;
    const uint8_t callFlag = m_properties->CallFlag ? 1 : 0;
    m_properties->changeLiveState([&](rChannelState& s) {
        s.state = rChannelState::stRecording;
        s.startTime = toOleDate(start);
        s.name.clear();
        s.note.clear();
        s.marked = callFlag;
        if (continuation) return;
        s.marked = 0;
        s.digits = cutUtf8(interrupted ? interruptedNumber(*interrupted) : settledNumber(s.digits, pending, ringing),
                           rChannelState::kShortTextMax);
    });

    setExcludedTime(kNoExcludedTime);
    const bool byMachine = m_input == 1 && m_device != nullptr && m_device->greetingRequested();
    m_properties->changeLiveState([byMachine](rChannelState& s) { s.answeredByMachine = byMachine ? 1 : 0; });
    if (byMachine) m_device->clearGreetingRequested();

    if (TFileHandler* files = m_main.fileHandler()) files->StartRecording(*this);
    PublishState(false);
}

void TChannel::StopCall(bool continuation) {
    m_properties->changeLiveState([](rChannelState& s) { s.state = rChannelState::stIdle; });
    if (continuation) m_segmentContinued = true;
    if (TFileHandler* files = m_main.fileHandler()) files->FinishRecording(*this, m_recordingStream.get());
    setExcludedTime(kNoExcludedTime);
    m_segmentContinued = continuation;
    if (continuation) {
        PublishState(false);
        return;
    }
    m_recordingEncoder.close();
    {
        std::lock_guard g(m_listenerLock);
        m_liveEncoder.close();
    }
    ClearCall();
    m_announcementPending = false;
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

void TChannel::PublishState(bool numberChanged) {
    try {
        const rChannelState state = m_properties->liveState();
        if (state.name.empty()) {
            // Looked up under the phone book's lock.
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
    // A number that arrives during a recording goes beside its file too, for a recovery after a crash.
    if (numberChanged && recording())
        if (TFileHandler* files = m_main.fileHandler()) files->UpdateCallDetails(*this);
    m_main.post(numberChanged ? WM_LINE_NUMBER : WM_LINE_STATE, 0,
                Message::fromPointer(static_cast<ILiveChannel*>(this)));
}

void TChannel::MissedCallCheck() {
    const rChannelState state = m_properties->liveState();
    if (state.digits.find('Y') != std::string::npos) {
        const OleDateParts at = splitOleDate(toOleDate(now()));
        TKytRecord record;
        record.CH_ID = m_properties->id();
        record.TYPE = ctUnanswered;
        record.NUMBER = plainDigits(state.digits);
        record.STARTDATE = record.ENDDATE = dateToText(at.year, at.month, at.day);
        record.STARTTIME = record.ENDTIME = timeToText(at.hour, at.minute, at.second);
        record.DURATION = channeltext::kNoDuration;
        record.SoundFName = channeltext::kMissedCallFile;
        // A refusal is logged by the database; the call is cleared anyway.
        m_main.database().AddRecord(record);
    }
    ClearCall();
}

bool TChannel::lineRinging() {
    std::lock_guard g(m_ring.mutex());
    return m_ringingCall || (m_device != nullptr && m_device->ringing());
}

void TChannel::OnRingChange(bool ringing) {
    std::lock_guard g(m_ring.mutex());
    m_ringSignal = ringing;
    m_blocksSinceRing = 0;
    // A ring ends nothing by itself: exchanges ring in cadences and people answer in the pauses. The
    // ringing call goes on until no ring has come for the ring hold (followLine()).
    if (!ringing || m_ringingCall || recording()) return;
    m_ringingCall = true;
    // With the number sent by the device the line audio is not decoded, and the device's "Z" ends the call.
    if (m_main.cidType() == 1) return;
    // (assign, not "= \"-\"": GCC 12 warns falsely about the literal copy in optimised builds)
    m_properties->changeLiveState([](rChannelState& s) { s.digits.assign(1, '-'); });
    // Caller ID sent before the first ring (DTMF, or FSK after a line reversal) belongs to this call.
    std::string heard;
    heard.swap(m_heardCaller);
    if (!heard.empty()) {
        callerNumberWhileRinging(heard);
        return;
    }
    PublishState(true);
}

void TChannel::followLine() {
    if (m_ringingCall && !m_ringSignal && ++m_blocksSinceRing >= m_ringHoldBlocks) ringingEnded();
    if (!m_heardCaller.empty() && ++m_heardCallerAge > m_callerIdHoldBlocks) {
        m_main.logger().debug(name() + channeltext::kCallerIdDropped + m_heardCaller);
        m_heardCaller.clear();
    }
    // The decoder listens while the line is on hook: networks send caller ID before the first ring and
    // between the first two. Off hook it would only hear the conversation.
    const bool listen = m_decoder != nullptr && m_main.cidType() != 1 && !recording() &&
                        !(m_device != nullptr && m_device->lineCurrent());
    if (listen == m_decoderFeeding) return;
    m_decoderFeeding = listen;
    if (listen)
        m_decoder->startRun();
    else
        m_decoder->endRun();
}

void TChannel::ringingEnded() {
    m_ringingCall = false;
    m_blocksSinceRing = 0;
    if (m_main.cidType() == 1) return;
    const bool takenByMachine = m_input == 1 && m_device != nullptr && m_device->greetingRequested();
    const bool announcing = m_device != nullptr && m_device->warningActive();
    if (!recording() && !takenByMachine && !announcing) MissedCallCheck();
}

void TChannel::onCallerNumber(const std::string& number) {
    try {
        if (number.size() > kMaxCallerNumber || isWithheld(number) || number.empty()) return;
        if (m_ringingCall) {
            callerNumberWhileRinging(number);
            return;
        }
        // Heard before the ringing: kept for the call the next ringing starts.
        m_heardCaller = number;
        m_heardCallerAge = 0;
    } catch (...) {
        // a bad caller-ID message changes nothing
    }
}

void TChannel::callerNumberWhileRinging(const std::string& number) {
    const std::string digits = m_properties->liveState().digits;
    const std::string marked = "X" + number + "Y";
    if (digits == "-") {
        m_properties->changeLiveState([&marked](rChannelState& s) { s.digits = "-" + marked; });
        PublishState(true);
    } else if (plainDigits(digits) != number) {
        // A second caller while the first was still ringing: the first is filed as missed.
        MissedCallCheck();
        m_properties->changeLiveState([&marked](rChannelState& s) {
            s.digits = marked;
            s.name.clear();
        });
        PublishState(true);
    }
}

// ---- audio path ----------------------------------------------------------------------------------------

void TChannel::feedDecoder(std::span<const std::uint8_t> codes) {
    try {
        m_decoder->feed(codes);
    } catch (...) {
        // decoder errors are ignored
    }
}

void TChannel::sendAudio(TAudioRing::Block& block, bool lastSampleOnly) {
    auto samples = [&] {
        std::span<const std::int16_t> pcm = block.expand(m_muted);
        return lastSampleOnly && !pcm.empty() ? pcm.last(1) : pcm;
    };
    {
        std::lock_guard g(m_listenerLock);
        if (!m_listeners.empty()) m_liveEncoder.write(samples());
    }
    if (m_attachMode == kAttachRecording) m_recordingEncoder.write(samples());
}

void TChannel::writeRecordingChunk(std::span<const std::uint8_t> chunk) {
    if (!m_recordingStream) return;
    std::string failure;
    try {
        if (!m_recordingStream->write(chunk)) failure = channeltext::kStreamRefused;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) m_main.logger().error(name() + channeltext::kRecordingWriteError + failure);
}

void TChannel::sendLiveChunk(std::span<const std::uint8_t> chunk) {
    // m_listenerLock is held: the encoder writes under it.
    for (ILiveAudioSink* sink : m_listeners) {
        try {
            sink->sendLiveAudio(chunk);
        } catch (const std::exception& e) {
            m_main.logger().error(name() + channeltext::kLiveSendError + e.what());
        }
    }
}

void TChannel::AttachRecordingStream(int mode, std::shared_ptr<RecordingStream> stream) {
    m_recordingStream = std::move(stream);
    m_attachMode = mode;
    try {
        m_recordingEncoder.open(codecs());
    } catch (...) {
        m_recordingStream.reset();
        m_attachMode = 0;
        throw;
    }
}

void TChannel::DetachRecordingStream() {
    if (!m_recordingStream) {
        m_attachMode = 0;
        m_main.logger().error(channeltext::kDetachingNilStream);
        return;
    }
    // What the encoder made but has not handed on yet belongs to this recording: the file gets it whole
    // rather than losing up to a chunk at its end (and between the segments of a split call).
    const std::span<const std::uint8_t> rest = m_recordingEncoder.pending();
    if (!rest.empty()) {
        std::string failure;
        try {
            if (!m_recordingStream->write(rest)) failure = channeltext::kStreamRefused;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) m_main.logger().error(name() + channeltext::kRecordingWriteError + failure);
        m_recordingEncoder.dropPending();
    }
    m_attachMode = 0;
    m_recordingStream.reset();
}

void TChannel::storeEndTime(double endTime) {
    m_properties->changeLiveState([endTime](rChannelState& s) { s.sentAt = endTime; });
}

// ---- live listeners ------------------------------------------------------------------------------------

void TChannel::addListener(ILiveAudioSink& sink) {
    {
        std::lock_guard g(m_listenerLock);
        m_listeners.push_back(&sink);
        m_liveEncoder.open(codecs());
    }
    notifyClients(cmdPlayRestart, std::to_string(m_properties->id()));
}

void TChannel::removeListener(ILiveAudioSink& sink) {
    std::lock_guard g(m_listenerLock);
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), &sink);
    if (it == m_listeners.end()) return;
    *it = m_listeners.back();
    m_listeners.pop_back();
    if (m_listeners.empty()) m_liveEncoder.close();
}

std::size_t TChannel::listenerCount() const {
    std::lock_guard g(m_listenerLock);
    return m_listeners.size();
}

bool TChannel::liveEncoderOpen() const {
    std::lock_guard g(m_listenerLock);
    return m_liveEncoder.isOpen();
}

// ---- playing to the line -------------------------------------------------------------------------------

bool TChannel::requestDeviceAction(const std::string& text, int action) {
    return m_device != nullptr && m_device->RequestDeviceAction(text, static_cast<TDeviceAction>(action));
}

void TChannel::requestPlaybackStop() {
    if (m_device != nullptr) m_device->RequestPlaybackStop();
}

std::string TChannel::excludedTime() const {
    std::lock_guard g(m_playLock);
    return m_excludedTime;
}

void TChannel::setExcludedTime(const std::string& text) {
    std::lock_guard g(m_playLock);
    m_excludedTime = text;
}

system_clock::time_point TChannel::playbackStart() const {
    std::lock_guard g(m_playLock);
    return m_playbackStart;
}

void TChannel::setPlaybackStart(system_clock::time_point start) {
    std::lock_guard g(m_playLock);
    m_playbackStart = start;
}

}  // namespace kovan
