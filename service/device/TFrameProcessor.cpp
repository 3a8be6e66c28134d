/*
 * Turns one device's byte stream into frames and acts on each. processFrame() either searches past
 * bytes that do not start an accepted frame, or, once synchronised, passes the slot byte to
 * handleSlot() and each input's samples to its channel; feed() drives processFrame() over a whole
 * buffer. The slot decoders write into the shared TDeviceFlags, change channel properties, notify
 * clients through the context and hand actions to the commander. The status slot's bits are split
 * into line cut, ringing, line current, greeting request, the two buttons and dial confirmation,
 * and the button handlers count consecutive status frames to tell a long hold from a short one.
 */
#include "service/device/TFrameProcessor.h"

#include <cstdio>
#include <exception>
#include <string>

#include "service/device/Texts.h"

namespace kovan {
namespace {

constexpr std::uint8_t kStatusSlot = 31;
constexpr std::uint8_t kMicrophoneSlot = 30;

bool isMark(std::span<const std::uint8_t> bytes, std::size_t position) {
    // A position at or past the end fails the first test, so the subtraction after it cannot wrap.
    if (position > bytes.size() || bytes.size() - position < 2) return false;
    const std::uint8_t k = bytes[position];
    const std::uint8_t v = bytes[position + 1];
    return (k == 'K' || k == 'k') && (v == 'V' || v == 'v');
}

// Characters line 1's detector may send in slot 0.
bool acceptedCharacter(char c) {
    return c == '#' || c == '*' || c == '+' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
           c == 'X' || c == 'Y' || c == 'Z';
}

}  // namespace

TFrameProcessor::TFrameProcessor(IReaderContext& context, TDeviceFlags& flags, TDeviceCommander& commander)
    : m_context(context), m_flags(flags), m_commander(commander) {}

// The button counters and the manual-recording tick are left as they are.
void TFrameProcessor::restart() {
    // The frame length of 4 only makes sense while the inputs are unknown.
    m_flags.inputs = 0;
    m_frameLength = kUnsyncedFrameLength;
    m_channelsReady = false;
    m_activeInputs = 0;
    m_lastSlot = 0;
}

bool TFrameProcessor::accepted(std::span<const std::uint8_t> bytes, std::size_t position) const {
    if (!isMark(bytes, position)) return false;
    // Once the inputs are known, a mark is trusted only when another mark follows exactly one
    // frame length later, so a stray mark-like pair inside the audio must be repeated 36 bytes
    // further on to pass.
    return m_flags.inputs == 0 || isMark(bytes, position + m_frameLength);
}

std::size_t TFrameProcessor::processFrame(std::span<const std::uint8_t> unread) {
    const std::size_t size = unread.size();
    // Enough to judge this position: its header, and once the inputs are known the next frame's mark.
    const std::size_t needed = m_flags.inputs == 0 ? kHeaderSize : m_frameLength + 2;
    if (size < needed) return 0;

    if (!accepted(unread, 0)) {
        // Search byte by byte; stop where too few bytes are left to test the mark one frame further.
        std::size_t position = 1;
        while (size - position >= m_frameLength + 2 && !accepted(unread, position)) ++position;
        return position;
    }

    const auto slot = static_cast<std::uint8_t>(unread[2] & 0x1F);
    const std::uint8_t data = unread[3];
    m_lastSlot = slot;

    // First accepted frame: it only fixes the input count and the frame length, and returning 36
    // skips it, even when only its 4 header bytes have arrived.
    if (m_flags.inputs == 0) {
        m_flags.inputs = kInputs;
        m_frameLength = kFrameSize;
        return m_frameLength;
    }
    // Second accepted frame: the channels are created and the same frame is then handled again
    // below.
    if (!m_channelsReady) {
        m_channelsReady = true;
        m_activeInputs = m_flags.inputs;
        m_context.setChannelCount(m_activeInputs);
        return 0;  // this frame is processed again, now with its channels
    }

    handleSlot(slot, data);
    // The samples are interleaved, so the stride is the input count: with 2 inputs, input 1's
    // samples sit at frame bytes 5, 7, 9 and so on.
    const std::size_t inputs = static_cast<std::size_t>(m_flags.inputs.load());
    const std::uint8_t* audio = unread.data() + kHeaderSize;
    for (int c = 0; c < m_activeInputs; ++c) {
        if (IDeviceChannel* channel = m_context.channelAt(c)) channel->appendSamples(audio + c, inputs);
    }
    return m_frameLength;
}

std::size_t TFrameProcessor::feed(std::span<const std::uint8_t> bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const bool wasReady = m_channelsReady;
        const std::size_t step = processFrame(bytes.subspan(position));
        // A 0 step ends the loop only when it means more bytes are needed; a 0 from the frame that
        // just created the channels is followed by processing that frame again.
        if (step == 0 && wasReady == m_channelsReady) break;
        position += step;
    }
    // After the first frame the position can pass the end (36 skipped when fewer bytes were
    // given); that counts as nothing left over.
    return position < bytes.size() ? bytes.size() - position : 0;
}

void TFrameProcessor::handleSlot(std::uint8_t slot, std::uint8_t data) {
    switch (slot) {
        case 0:
            // Zero bytes and characters outside the detector's set are dropped.
            if (data != 0 && acceptedCharacter(static_cast<char>(data)))
                slotCharacter(static_cast<char>(data));
            break;
        case 1:
            m_context.setLine1Voltage(data);
            break;
        case 7:
            m_flags.serialLow = data;
            break;
        case 8:
            m_flags.serialMiddle = data;
            break;
        case 9:
            m_flags.serialHigh = data;
            break;
        case 10:
            m_flags.firmware = data;
            break;
        case 11:
            m_flags.slot11 = data;
            break;
        case kMicrophoneSlot:
            microphoneFlags(data);
            break;
        case kStatusSlot:
            // A failure while acting on the status bits is logged and not passed on, so the
            // frame's samples are still delivered after handleSlot() returns.
            try {
                processStatus(data);
            } catch (const std::exception& e) {
                m_context.logError(std::string(devicetext::kSetDataBitsError) + e.what());
            }
            break;
        default:
            break;
    }
}

void TFrameProcessor::slotCharacter(char c) {
    IDeviceChannel* line = m_context.channelAt(0);
    if (line == nullptr) return;
    const int cidType = m_context.cidType();
    // Any other caller-ID type ignores the detector's characters.
    if (cidType != 0 && cidType != 1) return;
    const bool ringing = m_flags.ringing;
    bool appended = false;
    line->properties().changeLiveState([&](rChannelState& s) {
        // The number is capped at 25 characters; later characters are dropped and nothing is
        // published.
        if (s.digits.size() >= kMaxNumberLength) return;
        // Decoded from the line audio, a caller's number is the service's own; the detector then only adds
        // dialled digits of an outgoing call.
        if (cidType == 0 && (ringing || c == 'Z' || s.digits.find_first_of("X-") != std::string::npos))
            return;
        s.digits.push_back(c);
        appended = true;
    });
    // Clients are told only when a character was really added.
    if (!appended) return;
    line->PublishState(true);
    // With type 1, an added 'Z' also runs the missed-call check, after the state has been
    // published.
    if (cidType == 1 && c == 'Z') line->MissedCallCheck();
}

void TFrameProcessor::microphoneFlags(std::uint8_t bits) {
    IDeviceChannel* mic = m_context.channelAt(1);
    if (mic == nullptr) return;
    TChannelProperties& p = mic->properties();
    const std::uint8_t listen = bits & 0x01;
    // While LISTEN_LINE is off, changes are not taken, so the first frame after it is switched on
    // reports any difference that built up meanwhile.
    if (listen != p.WARNING && m_context.listenLine()) {
        p.WARNING = listen;  // a live flag for the clients; not stored
        m_context.notifyClients(kNoticeWarningChanged, p.toText());
    }
}

// Slot 31 comes round once every 32 frames, so every counter fed from here counts status frames,
// not frames.
void TFrameProcessor::processStatus(std::uint8_t bits) {
    lineCut((bits & 0x01) != 0);

    const bool ringing = (bits & 0x02) != 0;
    // The line channel hears only changes of the ringing bit, not every status frame.
    if (ringing != m_flags.ringing) {
        m_flags.ringing = ringing;
        if (IDeviceChannel* line = m_context.channelAt(0)) line->OnRingChange(ringing);
    }

    m_flags.lineCurrent = (bits & 0x40) != 0;

    // The greeting action is set again in every status frame that carries bit 4.
    if ((bits & 0x10) != 0) {
        m_commander.setAction(daGreeting);
        m_flags.greetingRequested = true;
    }

    microphoneButton((bits & 0x04) != 0);
    answeringMachineButton((bits & 0x08) != 0);
    m_commander.dialConfirmation((bits & 0x20) != 0);
}

void TFrameProcessor::lineCut(bool cut) {
    IDeviceChannel* line = m_context.channelAt(0);
    if (line == nullptr) return;
    TChannelProperties& p = line->properties();
    // The voice method has no use for line voltage, so it ignores a cut line.
    if (cut == (p.lineCut != 0) || p.RECORD_TYPE == TChannelProperties::rtVoiceLevel) return;
    p.lineCut = cut ? 1 : 0;
    m_context.notifyClients(kNoticeLineCutChanged, p.toText());
    // Only a cut is logged; a restored line is only reported to clients. The log text is cut short
    // at 255 characters.
    if (cut) {
        char text[256];
        std::snprintf(text, sizeof text, devicetext::kLineCut, m_flags.deviceSerialText().c_str());
        m_context.logEvent(text);
    }
}

void TFrameProcessor::microphoneButton(bool held) {
    IDeviceChannel* mic = m_context.channelAt(1);
    if (mic == nullptr) return;
    TChannelProperties& p = mic->properties();
    if (held) {
        // Toggles exactly once per hold, on the 11th consecutive status frame (11 × 32 = 352
        // frames); holding longer changes nothing until release.
        if (++m_micButtonCount == kMicButtonFrames) {
            p.MANUALREC = p.MANUALREC != 0 ? 0 : 1;
            m_context.notifyClients(kNoticeChannelButton, p.toText());
            m_context.saveProperties(p);
            // Only switching on starts the push-to-talk timer; switching off by a hold leaves
            // m_manualOnTick at 0, so the release below does nothing more.
            if (p.MANUALREC != 0) m_manualOnTick = m_context.tickMs();
        }
        return;
    }
    // Example with MIN_RECORD_LENGTH 0, so 3 s: released 3,500 ms after recording went on, 3,500 >
    // 3,000 and recording is switched off again; released after 2,000 ms it stays on, latched.
    if (m_manualOnTick != 0) {
        int minimum = m_context.minRecordLength();
        if (minimum == 0) minimum = kDefaultMinRecordSeconds;
        // Held past the minimum record length: push-to-talk, releasing ends the recording.
        if (m_context.tickMs() - m_manualOnTick > static_cast<std::int64_t>(minimum) * 1000) {
            p.MANUALREC = p.MANUALREC != 0 ? 0 : 1;
            m_context.notifyClients(kNoticeManualRecEnded, p.toText());
            m_context.saveProperties(p);
        }
    }
    m_micButtonCount = 0;
    m_manualOnTick = 0;
}

void TFrameProcessor::answeringMachineButton(bool held) {
    if (held) {
        ++m_tamButtonCount;
        return;
    }
    IDeviceChannel* line = m_context.channelAt(0);
    // Unlike the microphone button this one acts on release, and only after more than 10 status
    // frames held (11 or more); the count grows even without a line channel, and shorter presses
    // only reset it.
    if (line != nullptr && m_tamButtonCount > kTamButtonFrames) {
        TChannelProperties& p = line->properties();
        p.TS = p.TS != 0 ? 0 : 1;
        m_context.notifyClients(kNoticeChannelButton, p.toText());
        // Without a greeting there is nothing to answer with: the device hears "on" once, then "off".
        if (p.TS != 0 && m_context.greetingFile().empty()) {
            m_commander.sendUpdate();
            p.TS = 0;
        }
        // Saved in every case, so a refused switch-on is stored as off.
        m_context.saveProperties(p);
    }
    m_tamButtonCount = 0;
}

}  // namespace kovan
