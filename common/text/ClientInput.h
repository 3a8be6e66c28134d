#pragma once
// Checks on values a peer sends that the receiver turns into ids or file names. A client is never
// trusted to have formatted them: an id is a plain decimal integer, a file name is one name in one folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovan {

// An optional "-" followed by 1..10 decimal digits, within the int32 range; nothing else (no blanks, no
// "+", no fraction).
std::optional<std::int32_t> parseClientId(std::string_view text);

// A name that stays inside the folder it is joined to: not empty, at most 255 bytes, not "." or "..", no
// "/" or "\", no ".." anywhere, no control character (below 0x20 or 0x7F).
bool isPlainFileName(std::string_view name);

// The text with every control character (below 0x20 or 0x7F) replaced by "?", so that a peer's text
// written into a log line cannot start a line of its own.
std::string printableText(std::string_view text);

}  // namespace kovan
