/*
 * Collects every message, usage line, log verb and protocol reply the simulator prints or writes.
 * Callers append the variable part to the texts ending in a space or colon, and the reply texts
 * carry their own newline.
 */
#pragma once

// Every text kovan-devsim prints or writes, in one place.
namespace kovan::devsim::texts {

// Printed to stdout for --help, and to stderr after a command-line error.
inline constexpr const char* kUsage =
    "usage: kovan-devsim --socket PATH [--serial KV000001] [--devices N] [--device-serial 123456]\n"
    "                    [--script FILE | --demo] [--fast] [--log-commands FILE]\n"
    "       kovan-devsim --help | --version\n"
    "\n"
    "Simulated Kovan recording devices, served to kovansvc on a Unix socket ([Devices] SimSocket).\n"
    "\n"
    "  --socket PATH         the Unix socket to listen on (required)\n"
    "  --serial TEXT         FTDI serial of device 1; the others count up from it (default KV000001)\n"
    "  --devices N           number of devices, 1 to 16 (default 1)\n"
    "  --device-serial N     device serial number, 1 to 6 digits (default 123456)\n"
    "  --script FILE         events to play, one '<seconds> <verb> [args]' per line\n"
    "  --demo                loop the built-in demo scenario\n"
    "  --fast                stream as fast as the reader takes it, not in real time\n"
    "  --log-commands FILE   write every device command received, one line each\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n"
    "\n"
    "Script verbs (the section SCRIPTS of kovan-devsim(1), `man kovan-devsim`, describes each):\n"
    "  ring on|off   ring cadence ON_S OFF_S COUNT   hook off|on   linecut on|off   voltage N\n"
    "  cid-fsk DIGITS [--level DBFS] [--bell]   cid-dtmf DIGITS [--level DBFS]   chars TEXT\n"
    "  audio 1|2 tone HZ DBFS | noise DBFS | silence | file WAV\n"
    "  mic-button down|up   tam-button down|up   greeting-request   unplug   replug   end\n";

// Device listing.
inline constexpr const char* kDescription = "USB <-> KOVAN";

// Command line.
inline constexpr const char* kMissingSocket = "--socket PATH is required";
// Followed by the offending argument.
inline constexpr const char* kUnknownOption = "unknown option: ";
inline constexpr const char* kMissingValue = "missing value for ";
// The 16 must agree with SimOptions::kMaxDevices.
inline constexpr const char* kBadDevices = "--devices must be a number from 1 to 16";
// The 60 must agree with kMaxSerial in SimOptions.cpp.
inline constexpr const char* kBadSerial = "--serial must be 1 to 60 printable characters without spaces";
inline constexpr const char* kBadDeviceSerial = "--device-serial must be 1 to 6 decimal digits";
inline constexpr const char* kScriptAndDemo = "--script and --demo exclude each other";
// Followed by the path that does not fit sun_path.
inline constexpr const char* kSocketTooLong = "socket path too long: ";

// Start-up.
inline constexpr const char* kCannotReadScript = "cannot read script: ";
// Followed by the path, ": " and the strerror text.
inline constexpr const char* kCannotOpenLog = "cannot open command log: ";
inline constexpr const char* kCannotListen = "cannot listen on ";
// Reported when a connect to an existing socket at the path succeeds.
inline constexpr const char* kSocketInUse = "another simulator is listening on ";
// Reported when lstat finds something other than a socket at the path.
inline constexpr const char* kNotASocket = "exists and is not a socket: ";
// Followed by the file, ": " and the loader's reason, then wrapped with the script line.
inline constexpr const char* kCannotReadWave = "cannot read WAVE file ";
inline constexpr const char* kCannotMakeCallerId = "cannot make the caller-ID burst for ";
inline constexpr const char* kAlreadyStarted = "already started";
inline constexpr const char* kUnsupportedWave = "unsupported channel count or sample rate";
// Written to stderr once start() succeeds, followed by the socket path.
inline constexpr const char* kListening = "kovan-devsim: listening on ";

// Script lines.
inline constexpr const char* kLinePrefix = "line ";
// Reasons given for a rejected script line; main prints them through ScriptParser::describe after
// the script path.
inline constexpr const char* kLineTooLong = "line too long";
inline constexpr const char* kBadTime = "expected a time in seconds";
inline constexpr const char* kBadDevice = "device address out of range: ";
inline constexpr const char* kMissingVerb = "missing verb";
inline constexpr const char* kUnknownVerb = "unknown verb: ";
inline constexpr const char* kBadArguments = "bad arguments for ";
inline constexpr const char* kBadDigits = "digits must be 1 to 20 of 0-9";
inline constexpr const char* kBadChars = "characters must be 1 to 255 bytes";
inline constexpr const char* kBadVoltage = "voltage must be 0 to 255";
inline constexpr const char* kBadInput = "input must be 1 or 2";
inline constexpr const char* kBadTone = "tone needs HZ (1 to 11000) and DBFS (-100 to 0)";
inline constexpr const char* kBadNoise = "noise needs DBFS (-100 to 0)";
inline constexpr const char* kBadLevel = "--level needs DBFS (-100 to 0)";
inline constexpr const char* kBadCallerIdOption = "caller ID takes DIGITS [--level DBFS] (cid-fsk also [--bell])";
inline constexpr const char* kBadCadence = "ring cadence needs ON_S (0 to 60, more than 0), OFF_S (0 to 60) and COUNT (1 to 1000)";

// Command log verbs.
inline constexpr const char* kLogUpdate = "update";
// The voice entry records only the byte count, not the bytes.
inline constexpr const char* kLogVoice = "voice";
inline constexpr const char* kLogDigits = "digits";

// Protocol replies.
inline constexpr const char* kReplyOk = "OK\n";
// Each reply ends with a newline, so clients read them as lines.
inline constexpr const char* kReplyNotFound = "ERR NOTFOUND\n";
inline constexpr const char* kReplyBusy = "ERR BUSY\n";
inline constexpr const char* kReplyBadRequest = "ERR REQUEST\n";
inline constexpr const char* kReplyEnd = "END\n";
// Followed by the FTDI serial, a space, kDescription and a newline, once per listed device.
inline constexpr const char* kReplyDevice = "DEVICE ";

}  // namespace kovan::devsim::texts
