#pragma once

namespace kovan::devsim {

// The scenario "--demo" plays on every device, over and over.
inline constexpr double kDemoLoopSeconds = 120;

inline constexpr const char* kDemoScript = R"(
# An identified incoming call: caller ID between the first two rings, answered after three.
2    ring on
3    ring off
3.5  cid-fsk 05321234567
6    ring on
7    ring off
10   ring on
11   ring off
12   hook off
12.5 audio 1 noise -30
30   audio 1 silence
30   hook on
# An outgoing call: the device hears the dialled digits, then the far end answers with a tone.
40   hook off
41   chars 02125550123
44   audio 1 tone 440 -20
60   audio 1 silence
60   hook on
# A missed call: caller ID by DTMF, three rings, nobody answers.
70   cid-dtmf 02165550199
72   ring on
73   ring off
76   ring on
77   ring off
80   ring on
81   ring off
# A microphone recording: one press switches manual recording on, the next one off.
95   mic-button down
96   mic-button up
96   audio 2 tone 800 -18
110  audio 2 silence
110  mic-button down
111  mic-button up
)";

}  // namespace kovan::devsim
