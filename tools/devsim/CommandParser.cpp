/*
 * Splits a device's byte stream into commands. feed() appends bytes and calls parseOne() until it
 * needs more input. parseOne() decides whether the head is a headed command (parseCommand), raw
 * voice continuing a transfer (parseRawVoice), or garbage to skip up to the next 'z'. emit()
 * copies bytes from the head into a DeviceCommand and moves m_pos past them; skip() moves m_pos
 * and counts rejected bytes. m_voice is set by a voice header and cleared by an update or digits
 * command, and it is what lets headerless bytes count as audio.
 */
#include "tools/devsim/CommandParser.h"

#include <algorithm>

namespace kovan::devsim {
namespace {

// A sum modulo 256: bytes 200 and 100 give 300 & 0xFF = 44.
std::uint8_t checksum(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace

std::string CommandParser::restoreDigits(std::span<const std::uint8_t> mapped) {
    std::string digits;
    digits.reserve(mapped.size());
    for (const std::uint8_t b : mapped) {
        switch (b) {
        case '<': digits.push_back('#'); break;
        case ';': digits.push_back('*'); break;
        case '=': digits.push_back(','); break;
        default: digits.push_back(static_cast<char>(b)); break;
        }
    }
    return digits;
}

void CommandParser::reset() {
    m_buffer.clear();
    m_pos = 0;
    m_voice = false;
}

void CommandParser::feed(std::span<const std::uint8_t> bytes, std::vector<DeviceCommand>& out) {
    // Compact first: what stays buffered is never more than a packet and a header.
    if (m_pos > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    // Parses until a step needs more bytes or the buffer is used up.
    while (available() > 0 && parseOne(out, false) == Step::Done) {
    }
}

void CommandParser::flush(std::vector<DeviceCommand>& out) {
    // Same loop, but with flushing set, so a short trailing voice packet is let out instead of
    // waiting.
    while (available() > 0 && parseOne(out, true) == Step::Done) {
    }
}

bool CommandParser::commandStartsAt(std::size_t offset) const {
    // A header needs three bytes before its code can be seen.
    if (available() < offset + 3) {
        return false;
    }
    const std::uint8_t* p = head() + offset;
    return p[0] == 'z' && p[1] == 'd' && (p[2] == kCodeUpdate || p[2] == kCodeVoice || p[2] == kCodeDigits);
}

void CommandParser::emit(DeviceCommand::Kind kind, std::size_t length, std::vector<DeviceCommand>& out,
                         bool voiceFirst) {
    DeviceCommand command;
    command.kind = kind;
    command.bytes.assign(head(), head() + length);
    if (kind == DeviceCommand::Kind::Digits) {
        // Leaves out the four header bytes ('z', 'd', 30, L) and the trailing sum, which leaves
        // exactly L digits.
        command.digits = restoreDigits(std::span(command.bytes).subspan(4, length - 5));
    }
    command.voiceFirst = voiceFirst;
    out.push_back(std::move(command));
    m_pos += length;
}

void CommandParser::skip(std::size_t count) {
    m_pos += count;
    // Also used to drop the single 'z' of a command with a bad checksum.
    m_rejected += count;
}

CommandParser::Step CommandParser::parseOne(std::vector<DeviceCommand>& out, bool flushing) {
    const std::uint8_t* p = head();
    const std::size_t n = available();
    // A lone 'z' or "zd" might still become a command once more bytes arrive.
    const bool maybeCommand = p[0] == 'z' && (n < 2 || p[1] == 'd');
    // Too short to decide, so it waits for more bytes; a flush during a voice transfer instead
    // treats these bytes as the last bit of audio.
    if (maybeCommand && n < 3) {
        if (flushing && m_voice) {
            return parseRawVoice(out, true);
        }
        return Step::NeedMore;
    }
    if (maybeCommand && commandStartsAt(0)) {
        return parseCommand(out);
    }
    if (m_voice) {
        return parseRawVoice(out, flushing);
    }
    // Garbage: skip to the next possible command start.
    const std::uint8_t* next = std::find(p + 1, p + n, static_cast<std::uint8_t>('z'));
    skip(static_cast<std::size_t>(next - p));
    return Step::Done;
}

CommandParser::Step CommandParser::parseCommand(std::vector<DeviceCommand>& out) {
    const std::uint8_t* p = head();
    const std::size_t n = available();
    switch (p[2]) {
    case kCodeUpdate:
        if (n < kUpdateSize) {
            return Step::NeedMore;
        }
        // Skipping only the 'z' lets a real command that starts inside the corrupt one still be
        // found.
        if (checksum(p, kUpdateSize - 1) != p[kUpdateSize - 1]) {
            ++m_badCommands;
            skip(1);
            return Step::Done;
        }
        m_voice = false;
        emit(DeviceCommand::Kind::Update, kUpdateSize, out);
        return Step::Done;
    case kCodeDigits: {
        if (n < 4) {
            return Step::NeedMore;
        }
        // Total length is L + 5: L = 11 gives 16 bytes.
        const std::size_t length = std::size_t{p[3]} + 5;
        if (n < length) {
            return Step::NeedMore;
        }
        if (checksum(p, length - 1) != p[length - 1]) {
            ++m_badCommands;
            skip(1);
            return Step::Done;
        }
        m_voice = false;
        emit(DeviceCommand::Kind::Digits, length, out);
        return Step::Done;
    }
    // commandStartsAt accepts only three codes, so any other code reaching here is kCodeVoice.
    default:  // kCodeVoice: a new file starts
        if (n < kVoicePacket) {
            return Step::NeedMore;
        }
        emit(DeviceCommand::Kind::Voice, kVoicePacket, out, true);
        m_voice = true;
        return Step::Done;
    }
}

CommandParser::Step CommandParser::parseRawVoice(std::vector<DeviceCommand>& out, bool flushing) {
    const std::size_t n = available();
    // A shorter last packet ends where the next command's header begins.
    const std::size_t window = std::min(n, kVoicePacket);
    for (std::size_t offset = 1; offset < window; ++offset) {
        if (commandStartsAt(offset)) {
            emit(DeviceCommand::Kind::Voice, offset, out);
            return Step::Done;
        }
    }
    // A full packet only once a command starting anywhere inside it could have been seen.
    if (n >= kVoicePacket + 2) {
        emit(DeviceCommand::Kind::Voice, kVoicePacket, out);
        return Step::Done;
    }
    if (flushing) {
        // On flush, whatever is left, up to one packet, becomes the last voice packet.
        emit(DeviceCommand::Kind::Voice, window, out);
        return Step::Done;
    }
    return Step::NeedMore;
}

}  // namespace kovan::devsim
