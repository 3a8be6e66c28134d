#pragma once

#include <string_view>

// Texts the logger adds to what it is given.
namespace kovan::logtext {

// An event handed to the e-mail notifications ends with the server's time:
// text + kEventBreak + kEventServerTime + "dd/mm/yyyy hh:nn:ss".
inline constexpr std::string_view kEventBreak = "<br><br>";
inline constexpr std::string_view kEventServerTime = "Sunucu zamanı (g/a/y): ";

}  // namespace kovan::logtext
