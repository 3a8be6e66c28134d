/*
 * Carries out the reader's pending device action, one packet per command step. With no action it
 * writes a status update built from the channels' properties. For digits it writes one digits
 * command, then counts status frames for a confirmation and resends if none came. For the three
 * file actions it opens the file on the first step, writes one voice packet per step and closes
 * the file at the end. Requests from other threads change the action and its text under
 * m_requestLock, so they land only between steps.
 */
#include "service/device/TDeviceCommander.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/log/KytException.h"
#include "common/text/Utils.h"
#include "service/device/Texts.h"

namespace kovan {
namespace {

// Announcement names come from the general parameters, which clients edit: only a plain file name may
// reach the RES folder.
bool plainFileName(std::string_view name) {
    // Empty names, "." and "..", and any name holding "..", are refused, so "a..b" fails as well
    // as "../x".
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string_view::npos)
        return false;
    // Separators of either kind and control characters are refused too: "greet-1" passes,
    // "sub/greet" does not.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

}  // namespace

TDeviceCommander::TDeviceCommander(IReaderContext& context, TDeviceFlags& flags)
    : m_context(context), m_flags(flags) {}

TDeviceCommander::~TDeviceCommander() {
    closeFile();
}

void TDeviceCommander::commandStep() {
    if (m_context.channelAt(0) == nullptr) return;
    std::lock_guard g(m_requestLock);
    switch (m_action.load()) {
        case daNone:
            sendUpdate();
            break;
        case daDigits:
            sendDigits();
            break;
        default:
            sendVoice();
            break;
    }
}

// A missing channel leaves its settings at the defaults of UpdateSettings.
DeviceCommands::UpdateSettings TDeviceCommander::currentSettings() {
    DeviceCommands::UpdateSettings s;
    if (IDeviceChannel* line = m_context.channelAt(0)) {
        const TChannelProperties& p = line->properties();
        s.line1Control = p.CONTROL != 0;
        s.line1AnsweringMachine = p.TS != 0;
        s.line1RingCount = p.TRCOUNT;
        s.line1MessageSeconds = p.TS_DURATION;
        s.line1Recording = line->recording();
    }
    if (IDeviceChannel* mic = m_context.channelAt(1)) {
        const TChannelProperties& p = mic->properties();
        s.input2Control = p.CONTROL != 0;
        s.input2ManualRecording = p.MANUALREC != 0;
    }
    s.warningActive = m_warningActive;
    return s;
}

void TDeviceCommander::sendUpdate() {
    DeviceCommands::buildUpdate(currentSettings(), m_update);
    write(m_update, devicetext::kUpdateWriteError);
}

// Only IoError counts down; any other status, even one that is not Ok, resets the countdown to
// 100. The text is logged from the 100th IoError in a row on, when commandsEnabled() also turns
// false.
void TDeviceCommander::write(std::span<const std::uint8_t> bytes, const char* failureText) {
    if (m_context.writeDevice(bytes) == DeviceStatus::IoError) {
        if (--m_writeCountdown <= 0) m_context.logDebug(failureText);
    } else {
        m_writeCountdown = kWriteErrorCountdown;
    }
}

// The dial flags are set before the write so that dialConfirmation starts counting frames, and
// m_sending refuses new requests until the rounds end.
void TDeviceCommander::sendDigits() {
    try {
        m_sending = true;
        m_dialWaiting = true;
        m_dialConfirmed = false;
        m_dialStatusCount = 0;
        // With no digits nothing is written and the action stays: the confirmation rounds give it up.
        if (!m_text.empty()) {
            const std::size_t size = DeviceCommands::buildDigits(m_text, m_digits);
            write(std::span<const std::uint8_t>(m_digits.data(), size), devicetext::kUpdateWriteError);
            // The action is cleared whatever the write returned; a lost command is sent again only
            // when a confirmation round ends unconfirmed.
            m_action = daNone;
        }
    } catch (const std::exception& e) {
        // A failure while building ends the dial at once, with no further sends.
        m_dialWaiting = false;
        m_sending = false;
        m_action = daNone;
        m_context.logError(std::string(devicetext::kDigitsFailed) + e.what());
    }
}

void TDeviceCommander::dialConfirmation(bool confirmed) {
    std::lock_guard g(m_requestLock);
    if (!m_dialWaiting) return;
    ++m_dialStatusCount;
    m_dialConfirmed = m_dialConfirmed || confirmed;
    // A round ends at the 51st frame. Unconfirmed with retries at 8, the check reads 9 < 10, so a
    // tenth send follows; with retries at 9 it reads 10 < 10, and the dial is given up.
    if (m_dialStatusCount <= kDialRoundFrames) return;
    m_dialStatusCount = 0;
    if (!m_dialConfirmed && m_dialRetries + 1 < kDialSends) {
        ++m_dialRetries;
        m_action = daDigits;  // sent again at the next command step
        return;
    }
    // Confirmed, or given up after ten sends.
    m_dialRetries = 0;
    m_dialWaiting = false;
    m_sending = false;
    m_action = daNone;
}

std::string TDeviceCommander::announcementPath(const std::string& name, const char* missingText) {
    // A blank name gives the missing text and a name that is not plain gives file not found;
    // "greet" becomes the data folder plus "/RES/greet.res".
    if (trim(name).empty()) throw KytException(missingText);
    if (!plainFileName(name)) throw KytException(devicetext::kFileNotFound);
    return m_context.dataFolder() + "/RES/" + name + ".res";
}

void TDeviceCommander::openTransferFile(TDeviceAction action) {
    std::string path;
    if (action == daGreeting) {
        path = announcementPath(m_context.greetingFile(), devicetext::kNoGreetingFile);
    } else if (action == daWarning) {
        path = announcementPath(m_context.warningFile(), devicetext::kNoWarningFile);
        m_warningActive = true;
        // The update goes out before the first voice packet, so the device sees the warning flag
        // set while the announcement plays.
        sendUpdate();
    } else {
        // A client file's stored text is used as the path as it stands.
        path = m_text;
    }
    std::error_code ec;
    // With an error code, is_regular_file does not throw; an error counts as no file.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        throw KytException(devicetext::kFileNotFound);
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) throw KytException(devicetext::kFileNotFound);
    m_filePath = path;
    m_sending = true;
    m_fileNotOpen = false;
    std::fseek(m_file, 0, SEEK_END);
    // A failing ftell returns -1, clamped to 0, so the transfer is empty and finishes in the step
    // that opened it.
    m_fileSize = std::max(0L, std::ftell(m_file));
    std::fseek(m_file, 0, SEEK_SET);
    m_filePosition = 0;
}

void TDeviceCommander::sendVoice() {
    const auto action = static_cast<TDeviceAction>(m_action.load());
    try {
        if (m_fileNotOpen) openTransferFile(action);

        // These checks run on every step before reading, so a transfer can end mid-file: moving
        // the position to the size sends nothing more and finishes below.
        const bool current = m_flags.lineCurrent;
        if (action == daClientFile && (m_stopRequested || !current)) {
            m_filePosition = m_fileSize;
        } else if (action == daWarning && !current) {
            // The caller hung up before the announcement was heard.
            m_filePosition = m_fileSize;
            if (IDeviceChannel* line = m_context.channelAt(0)) line->clearAnnouncementPending();
        } else if (action == daGreeting && current) {
            // Somebody picked up: no greeting.
            m_filePosition = m_fileSize;
        }

        if (m_filePosition < m_fileSize) {
            const bool first = m_filePosition == 0;
            // The first packet carries the header and then at most kFirstPacketAudio bytes of
            // audio; later packets are audio only, up to kVoicePacketSize.
            std::uint8_t* audio = first ? m_voice.data() + DeviceCommands::kVoiceHeaderSize : m_voice.data();
            const std::size_t room =
                first ? DeviceCommands::kFirstPacketAudio : DeviceCommands::kVoicePacketSize;
            // Seeking to the saved position on every step makes each read continue where the last
            // packet ended.
            std::fseek(m_file, static_cast<long>(m_filePosition), SEEK_SET);
            m_bytesRead = std::fread(audio, 1, room, m_file);
            if (m_bytesRead > 0) {
                std::size_t size = m_bytesRead;
                if (first) {
                    DeviceCommands::writeVoiceHeader(
                        std::span<std::uint8_t, DeviceCommands::kVoiceHeaderSize>(
                            m_voice.data(), DeviceCommands::kVoiceHeaderSize));
                    // A short first read is padded with filler so the first packet is always full
                    // size; a short later packet is written at the length read.
                    std::fill(audio + m_bytesRead, audio + room, DeviceCommands::kVoiceFiller);
                    size = DeviceCommands::kVoicePacketSize;
                }
                write(std::span<const std::uint8_t>(m_voice.data(), size), devicetext::kVoiceWriteError);
                // The position advances even when the write failed, so a lost packet is not
                // resent.
                m_filePosition += static_cast<long long>(m_bytesRead);
            } else {
                // The file got shorter than it was when opened: nothing more to send.
                m_filePosition = m_fileSize;
            }
        }
        if (m_filePosition >= m_fileSize) finishTransfer(action);
    } catch (const std::exception& e) {
        // On any error the file is closed and the action dropped; a client file is not deleted
        // here, but clients still hear that the playback ended.
        m_context.logError(std::string(devicetext::kVoiceFailed) + e.what());
        closeFile();
        m_fileNotOpen = true;
        m_action = daNone;
        m_sending = false;
        m_warningActive = false;
        if (action == daClientFile) m_context.notifyClients(kNoticePlayToLineEnded, "");
    }
}

void TDeviceCommander::finishTransfer(TDeviceAction action) {
    m_sending = false;
    closeFile();
    if (action == daClientFile) {
        std::error_code ec;
        // Removal errors are ignored.
        std::filesystem::remove(m_filePath, ec);
        m_context.notifyClients(kNoticePlayToLineEnded, "");
    }
    m_fileNotOpen = true;
    // The stop flag stays set until the next accepted request clears it.
    m_stopRequested = true;
    m_action = daNone;
    m_warningActive = false;
}

void TDeviceCommander::closeFile() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}

bool TDeviceCommander::RequestDeviceAction(const std::string& text, TDeviceAction action) {
    std::lock_guard g(m_requestLock);
    // A request is refused while a transfer or a dial runs. The lock keeps it from landing in the
    // middle of a step.
    if (m_sending) return false;
    m_stopRequested = false;
    m_text = text;
    // When a pending digits action is replaced, its retry count starts again from 0.
    if (m_action == daDigits) m_dialRetries = 0;
    m_action = action;
    return true;
}

void TDeviceCommander::RequestPlaybackStop() {
    // This is not under the lock, because it only sets the flag that the next voice step reads;
    // only a client's file playback reacts to it.
    m_stopRequested = true;
}

// Unlike RequestDeviceAction, it checks neither m_sending nor the text.
void TDeviceCommander::setAction(TDeviceAction action) {
    std::lock_guard g(m_requestLock);
    m_action = action;
}

}  // namespace kovan
