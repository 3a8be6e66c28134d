#pragma once
// How long each text a client sends may be before the service stores it, and the check that it is
// UTF-8. Limits are in bytes. A long string that is longer than anything its command may carry is refused
// by the parser before any of it is held (longStringLimit), the rest by the command that stores it.
//
// Threads: constants and pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovan {

struct Packet;

namespace limits {

struct Field {
    const char* name;  // as the log line and the error reply name it
    std::size_t max;
};

inline constexpr Field kUserName{"NAME", 64};
inline constexpr Field kClue{"CLUE", 255};
inline constexpr Field kPhoneBookName{"PB_NAME", 255};
inline constexpr Field kPhoneBookNumber{"NUMBER", 64};
inline constexpr Field kPhoneBookEmail{"EMAIL", 1024};
inline constexpr Field kPhoneBookAddress{"ADDRESS", 1024};
inline constexpr Field kPhoneBookNote{"NOTE", 4096};
inline constexpr Field kRecordNote{"DESC", 4096};
inline constexpr Field kCondition{"CONDITION", 8192};
// Any other item text a client sends to be stored (line settings, general parameters).
inline constexpr Field kItemText{"ITEM", 65536};
// Numbers one phone-book entry may hold.
inline constexpr std::size_t kMaxNumbers = 64;

bool isValidUtf8(std::string_view text);

// Empty when the text fits the field and is UTF-8; otherwise what is wrong, for the log line and the
// reply: "NOTE 5000 > 4096" or "NOTE UTF-8".
std::string check(const Field& field, std::string_view text);

// The longest long string a client packet of this kind may carry (the largest field of its command, with
// room for the rest of the item), in bytes.
std::int64_t longStringLimit(const Packet& packet);

// The error reply of a refused text: chr(1) + "ELimit " + what check() said.
std::string errorReply(const std::string& problem);

}  // namespace limits
}  // namespace kovan
