/*
 * Checks ScriptParser, which turns script text into ScriptEvent records in time order plus a list
 * of errors, one per bad line. The constructor takes the number of devices, which bounds the "@n"
 * device address. parse takes the text and a directory that relative audio file names are joined
 * to. parse returns false when any line fails, but the good lines still become events, and each
 * error carries the 1-based line number that describe() puts in front of its message.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/devsim/ScriptParser.h"

namespace kovan::devsim {
namespace {

TEST(ScriptParser, ReadsEveryVerbWithItsArguments) {
    // Two devices, so both "@2" and "@1" below are in range.
    ScriptParser parser(2);
    ASSERT_TRUE(parser.parse(R"(# a full call
0    ring on
1.5  ring off          # comment after an event
2    hook off
2.25 voltage 12
3    linecut on
4    cid-fsk 05321234567
5    @2 cid-dtmf 0212
6    chars 12AB
7    audio 1 tone 440 -20.5
8    audio 2 noise -30
9    audio 2 silence
10   audio 1 file clips/hello world.wav
11   mic-button down
12   tam-button up
13   greeting-request
14   @1 unplug
15   replug

16   end
)", "/scripts"));
    const auto& e = parser.events();
    ASSERT_EQ(e.size(), 18u);
    EXPECT_EQ(e[0].verb, ScriptVerb::Ring);
    EXPECT_TRUE(e[0].active);
    EXPECT_EQ(e[1].seconds, 1.5);
    EXPECT_FALSE(e[1].active);
    EXPECT_EQ(e[2].verb, ScriptVerb::Hook);
    EXPECT_TRUE(e[2].active) << "hook off means line current";
    EXPECT_EQ(e[3].value, 12);
    EXPECT_EQ(e[4].verb, ScriptVerb::LineCut);
    EXPECT_EQ(e[5].verb, ScriptVerb::CidFsk);
    EXPECT_EQ(e[5].text, "05321234567");
    EXPECT_EQ(e[6].verb, ScriptVerb::CidDtmf);
    EXPECT_EQ(e[6].device, 2);
    EXPECT_EQ(e[7].text, "12AB");
    EXPECT_EQ(e[8].audio, AudioKind::Tone);
    // For audio verbs, value holds the input number (1 or 2 here), and frequency and level hold
    // the tone's parameters.
    EXPECT_EQ(e[8].value, 1);
    EXPECT_EQ(e[8].frequency, 440);
    EXPECT_EQ(e[8].level, -20.5);
    EXPECT_EQ(e[9].audio, AudioKind::Noise);
    EXPECT_EQ(e[9].value, 2);
    EXPECT_EQ(e[10].audio, AudioKind::Silence);
    EXPECT_EQ(e[11].audio, AudioKind::File);
    // File names keep their spaces: the rest of the line after "file" is joined to the base
    // directory passed to parse.
    EXPECT_EQ(e[11].text, "/scripts/clips/hello world.wav");
    EXPECT_EQ(e[12].verb, ScriptVerb::MicButton);
    EXPECT_TRUE(e[12].active);
    EXPECT_EQ(e[13].verb, ScriptVerb::TamButton);
    EXPECT_FALSE(e[13].active);
    EXPECT_EQ(e[14].verb, ScriptVerb::GreetingRequest);
    EXPECT_EQ(e[15].verb, ScriptVerb::Unplug);
    EXPECT_EQ(e[15].device, 1);
    EXPECT_EQ(e[16].device, 0) << "no address: every device";
    EXPECT_EQ(e[17].verb, ScriptVerb::End);
    EXPECT_EQ(e[17].line, 20);
}

TEST(ScriptParser, HashStartsACommentEvenInsideArguments) {
    ScriptParser parser(1);
    // "#" cuts "12#34" to "12" and "on#off" to "on", and a line that begins with "#" is a comment
    // even though it reads like "3 ring off".
    ASSERT_TRUE(parser.parse("1 chars 12#34\n2 ring on#off\n#3 ring off\n"));
    ASSERT_EQ(parser.events().size(), 2u);
    EXPECT_EQ(parser.events()[0].text, "12");
    EXPECT_TRUE(parser.events()[1].active);
}

TEST(ScriptParser, EventsAreOrderedByTimeKeepingFileOrderForTies) {
    ScriptParser parser(1);
    ASSERT_TRUE(parser.parse("5 ring off\n1 hook off\n5 ring on\n0.5 chars 1\n"));
    const auto& e = parser.events();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].line, 4);
    EXPECT_EQ(e[1].line, 2);
    EXPECT_EQ(e[2].line, 1);
    EXPECT_EQ(e[3].line, 3);
}

TEST(ScriptParser, BadLinesAreReportedWithTheirNumbers) {
    const char* bad[] = {
        "x ring on",
        "-1 ring on",
        "1 ring maybe",
        "1 ring on now",
        "1 @3 ring on",
        "1 @0 ring on",
        "1 @",
        "1",
        "1 fly",
        "1 voltage 300",
        "1 voltage",
        "1 audio 3 silence",
        "1 audio 1 tone 20000 -10",
        "1 audio 1 tone 440 6",
        "1 audio 1 noise",
        "1 audio 1 file",
        "1 audio 1 hum",
        "1 cid-fsk 12a4",
        "1 cid-dtmf 123456789012345678901",
        "1 chars",
        "1 end now",
        "1 cid-fsk 123 --level",
        "1 cid-fsk 123 --level 3",
        "1 cid-dtmf 123 --bell",
        "1 cid-fsk 123 --loud",
        "1 ring cadence 1 4",
        "1 ring cadence 0 4 2",
        "1 ring cadence 1 4 0",
        "1 ring cadence 1 4 2 more",
    };
    std::string script = "0 ring on\n";
    for (const char* line : bad) {
        script += std::string(line) + "\n0.5 ring off\n";
    }
    // Two devices, so "@3" and "@0" fall outside the accepted addresses.
    ScriptParser parser(2);
    EXPECT_FALSE(parser.parse(script));
    ASSERT_EQ(parser.errors().size(), std::size(bad));
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(parser.errors()[i].line, static_cast<int>(2 + 2 * i)) << bad[i];
    }
    // The good lines around the bad ones all survive.
    EXPECT_EQ(parser.events().size(), 1 + std::size(bad));
    // describe begins its text with "line N: " for the error's line.
    EXPECT_EQ(ScriptParser::describe(parser.errors()[0]).rfind("line 2: ", 0), 0u);
}

TEST(ScriptParser, CallerIdOptionsAndRingCadences) {
    ScriptParser parser(2);
    // --bell sets bell, and --level sets both levelSet and level. "cadence 1 4 3" asks for three
    // rings, each on for 1 s, starting 4 s apart.
    ASSERT_TRUE(parser.parse("1 cid-fsk 5551234 --bell --level -42.5\n"
                             "2 cid-dtmf 5551234 --level -45\n"
                             "3 cid-fsk 5551234\n"
                             "10 @2 ring cadence 1 4 3\n"
                             "12 hook off\n"));
    const auto& e = parser.events();
    // Three caller ID events plus seven more. The cadence expands into six ring on/off events, and
    // these are merged by time with the hook event at 12 s.
    ASSERT_EQ(e.size(), 10u);
    EXPECT_TRUE(e[0].bell);
    EXPECT_TRUE(e[0].levelSet);
    EXPECT_EQ(e[0].level, -42.5);
    EXPECT_EQ(e[1].verb, ScriptVerb::CidDtmf);
    EXPECT_EQ(e[1].level, -45);
    EXPECT_FALSE(e[2].bell || e[2].levelSet) << "ETSI at the transmitter's own level";
    // Three rings of 1 s, 4 s apart, in time order with the other events, all for device 2.
    struct Expected {
        double seconds;
        ScriptVerb verb;
        bool active;
    };
    const Expected rest[] = {{10, ScriptVerb::Ring, true},  {11, ScriptVerb::Ring, false},
                             {12, ScriptVerb::Hook, true},  {15, ScriptVerb::Ring, true},
                             {16, ScriptVerb::Ring, false}, {20, ScriptVerb::Ring, true},
                             {21, ScriptVerb::Ring, false}};
    for (std::size_t i = 0; i < std::size(rest); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[3 + i].seconds, rest[i].seconds);
        EXPECT_EQ(e[3 + i].verb, rest[i].verb);
        EXPECT_EQ(e[3 + i].active, rest[i].active);
        EXPECT_EQ(e[3 + i].device, rest[i].verb == ScriptVerb::Ring ? 2 : 0);
    }
}

TEST(ScriptParser, OverlongLineIsAnErrorNotACrash) {
    ScriptParser parser(1);
    EXPECT_FALSE(parser.parse("1 chars " + std::string(10000, '1') + "\n2 ring on\n"));
    ASSERT_EQ(parser.errors().size(), 1u);
    EXPECT_EQ(parser.errors()[0].line, 1);
    EXPECT_EQ(parser.events().size(), 1u);
}

}  // namespace
}  // namespace kovan::devsim
