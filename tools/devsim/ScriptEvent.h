#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovan::devsim {

enum class ScriptVerb {
    Ring,             // ring on|off  (ring cadence ON_S OFF_S COUNT becomes ring on/off events)
    Hook,             // hook off|on (off = line current)
    LineCut,          // linecut on|off
    Voltage,          // voltage N
    CidFsk,           // cid-fsk DIGITS [--level DBFS] [--bell]
    CidDtmf,          // cid-dtmf DIGITS [--level DBFS]
    Chars,            // chars TEXT
    Audio,            // audio 1|2 tone HZ DBFS | noise DBFS | silence | file WAV
    MicButton,        // mic-button down|up
    TamButton,        // tam-button down|up
    GreetingRequest,  // greeting-request
    Unplug,
    Replug,
    End,
};

enum class AudioKind { Silence, Tone, Noise, File };

// One line of a simulator script.
struct ScriptEvent {
    double seconds = 0;      // device clock, from the service's first open of the device
    int device = 0;          // 1-based device it addresses; 0 = every device
    int line = 0;            // line of the script, for messages
    ScriptVerb verb = ScriptVerb::End;
    bool active = false;     // ring on, hook off, linecut on, button down
    int value = 0;           // Voltage: volts; Audio: input 1 or 2
    AudioKind audio = AudioKind::Silence;
    double frequency = 0;    // Audio tone: Hz
    double level = 0;        // Audio tone or noise, caller-ID burst with levelSet: dBFS
    bool levelSet = false;   // caller-ID burst: level given (else the transmitter's own)
    bool bell = false;       // cid-fsk: Bell 202 (CLASS) instead of ETSI V.23
    std::string text;        // caller-ID digits, slot-0 characters, or a WAVE path
    // A-law samples at 22050 Hz made ready before streaming starts (WAVE files, caller-ID bursts).
    std::shared_ptr<const std::vector<std::uint8_t>> samples;
};

// A parsed script; a looping one (the demo) starts over every loopSeconds.
struct Script {
    std::vector<ScriptEvent> events;  // sorted by time, file order kept among equal times
    double loopSeconds = 0;
};

}  // namespace kovan::devsim
