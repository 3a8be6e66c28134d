#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kovan::devsim {

// One command the service wrote to a device.
struct DeviceCommand {
    enum class Kind { Update, Voice, Digits };

    Kind kind = Kind::Update;
    std::vector<std::uint8_t> bytes;  // the whole command or packet as received
    std::string digits;               // Digits: the digits with "#", "*" and "," restored
    bool voiceFirst = false;          // Voice: the packet with the "zd" 20 header
};

// Splits the byte stream the service writes into commands:
//   update  "zd" 10 A B 0 0 0 0 0 sum            11 bytes, sum = bytes 0..9 mod 256
//   voice   "zd" 20 + 381 audio bytes             the first packet of a file, 384 bytes;
//           then raw audio packets of up to 384 bytes with no header at all
//   digits  "zd" 30 L d1..dL sum                  L + 5 bytes, sum = bytes 0..3+L mod 256
// Raw voice packets are recognised by context: after a first packet, bytes that do not start a
// command continue the audio, 384 at a time; a shorter (last) packet ends where the next
// command begins, or at flush() when the service paused. Anything else is skipped until the
// next "zd" and counted as rejected, so a torn or corrupt command costs only itself.
// Buffers at most one packet plus a command header. One parser per device connection.
class CommandParser {
public:
    static constexpr std::size_t kUpdateSize = 11;
    static constexpr std::size_t kVoicePacket = 384;
    static constexpr std::uint8_t kCodeUpdate = 10;
    static constexpr std::uint8_t kCodeVoice = 20;
    static constexpr std::uint8_t kCodeDigits = 30;

    void feed(std::span<const std::uint8_t> bytes, std::vector<DeviceCommand>& out);
    // The service went quiet: a raw voice packet shorter than 384 bytes is complete.
    void flush(std::vector<DeviceCommand>& out);
    // Forgets everything buffered (a new connection).
    void reset();

    bool voiceInProgress() const { return m_voice; }
    std::size_t rejectedBytes() const { return m_rejected; }
    std::size_t rejectedCommands() const { return m_badCommands; }

    // "<" -> "#", ";" -> "*", "=" -> ","; other bytes unchanged.
    static std::string restoreDigits(std::span<const std::uint8_t> mapped);

private:
    enum class Step { Done, NeedMore };

    Step parseOne(std::vector<DeviceCommand>& out, bool flushing);
    Step parseCommand(std::vector<DeviceCommand>& out);
    Step parseRawVoice(std::vector<DeviceCommand>& out, bool flushing);
    bool commandStartsAt(std::size_t offset) const;
    std::size_t available() const { return m_buffer.size() - m_pos; }
    const std::uint8_t* head() const { return m_buffer.data() + m_pos; }
    void emit(DeviceCommand::Kind kind, std::size_t length, std::vector<DeviceCommand>& out,
              bool voiceFirst = false);
    void skip(std::size_t count);

    std::vector<std::uint8_t> m_buffer;  // received, not yet parsed from m_pos on
    std::size_t m_pos = 0;
    bool m_voice = false;                // a voice transfer is running: raw packets may follow
    std::size_t m_rejected = 0;          // bytes skipped as garbage
    std::size_t m_badCommands = 0;       // commands dropped for a bad checksum
};

}  // namespace kovan::devsim
