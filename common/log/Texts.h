#pragma once

#include <string_view>

// Texts the logger adds to what it is given.
namespace kovan::logtext {

// An event handed to the e-mail notifications ends with the server's time:
// text + kEventBreak + kEventServerTime + "dd/mm/yyyy hh:nn:ss".
inline constexpr std::string_view kEventBreak = "<br><br>";
inline constexpr std::string_view kEventServerTime = "Sunucu zamanı (g/a/y): ";

// Written by the logger itself into its reserved room when the disk is full, with the log file's name.
inline constexpr std::string_view kDiskFull =
    "W* Disk dolu: günlük dosyasına yer kalmadı (%s); yer açılana dek yalnız uyarı ve hatalar yazılıyor.";
// The first line after space came back, with the count of lines that could not be written.
inline constexpr std::string_view kLinesLost = "W* Disk doluyken %s günlük satırı yazılamadı.";

}  // namespace kovan::logtext
