#pragma once

namespace kovan::devsim {

// The scenario "--demo" plays on every device, over and over. Everything happens in its first minute; the
// rings follow an exchange's cadence (1 s on, 4 s off) and caller ID comes where networks send it.
inline constexpr double kDemoLoopSeconds = 120;

inline constexpr const char* kDemoScript = R"(
# An identified incoming call: ETSI FSK caller ID in the pause after the first ring, answered 2 s into the
# pause after the second ring.
1    ring cadence 1 4 2
2.5  cid-fsk 05321234567
9    hook off
9.5  audio 1 noise -30
20   audio 1 silence
20   hook on
# An outgoing call: the device hears the dialled digits, then the far end answers with a tone.
24   hook off
25   chars 02125550123
28   audio 1 tone 440 -20
34   audio 1 silence
34   hook on
# A missed call: DTMF caller ID before the first ring, three rings, nobody answers (filed once no ring has
# come for the ring hold, 6 s after the last one).
38   cid-dtmf 02165550199
39   ring cadence 1 4 3
# A microphone recording: one press switches manual recording on, the next one off.
52   mic-button down
53   mic-button up
53   audio 2 tone 800 -18
58   audio 2 silence
58   mic-button down
59   mic-button up
)";

}  // namespace kovan::devsim
