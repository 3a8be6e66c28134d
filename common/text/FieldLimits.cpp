/*
 * Checks client texts against per-field byte limits and against UTF-8 rules. It also gives the
 * packet parser an upper bound for each command's long string. check() tests the length first, so
 * an oversized text is reported by its size without being scanned.
 */
#include "common/text/FieldLimits.h"

#include "common/protocol/PacketTypes.h"
#include "common/protocol/Packets.h"

namespace kovan::limits {

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // Leads C2..DF, E0..EF and F0..F4 start 2-, 3- and 4-byte forms. The lead's low bits begin
        // the code point, and each continuation byte adds six bits.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;  // a continuation byte first, an overlong lead (C0, C1) or beyond F4
        }
        // The last continuation byte must lie inside the text, so "\xE2\x82" at the end fails
        // before anything past it is read.
        if (i + extra >= n) return false;  // cut short
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // Skips the lead byte and its continuation bytes, landing on the next character.
        i += extra + 1;
    }
    return true;
}

std::string check(const Field& field, std::string_view text) {
    if (text.size() > field.max)
        return std::string(field.name) + " " + std::to_string(text.size()) + " > " + std::to_string(field.max);
    if (!isValidUtf8(text)) return std::string(field.name) + " UTF-8";
    return {};
}

std::int64_t longStringLimit(const Packet& packet) {
    const auto* command = packet.as<rCmdCommonMsg>();
    // The login's texts and every other client packet fit inline.
    if (command == nullptr) return static_cast<std::int64_t>(wire::kInlineStringMax);
    constexpr std::int64_t kItemRoom = 1024;  // ids, dates, flags beside the largest field
    switch (command->code) {
        case cmdAddPBEntry:
        case cmdUpdatePBEntry:
        case cmdDeletePBEntry:
            // The bound covers every field of an entry at once, plus one separator byte per
            // number: 255+1024+1024+4096+64*65 = 10559, and 11583 with the item room.
            return static_cast<std::int64_t>(kPhoneBookName.max + kPhoneBookEmail.max + kPhoneBookAddress.max +
                                              kPhoneBookNote.max + kMaxNumbers * (kPhoneBookNumber.max + 1)) +
                   kItemRoom;
        case cmdUpdateRecord:
        case cmdMailRecord:
            // A record allows 4096 plus four item rooms, so 8192 bytes.
            return static_cast<std::int64_t>(kRecordNote.max) + 4 * kItemRoom;
        case cmdQueryOpen:
            return static_cast<std::int64_t>(kCondition.max);
        case cmdAddUser:
        case cmdUpdateUser:
        case cmdDeleteUser:
            return static_cast<std::int64_t>(kUserName.max + kClue.max) + kItemRoom;
        default:
            // Any other command may carry one item text of up to 65536 bytes.
            return static_cast<std::int64_t>(kItemText.max);
    }
}

std::string errorReply(const std::string& problem) {
    return "\001ELimit " + problem;
}

}  // namespace kovan::limits
