/*
 * Checks the small file that keeps a call's details so they survive a crash. Details written and
 * read back compare equal, except that line breaks become spaces and a long number is cut so the
 * file stays within kRoom. fromText refuses text that lacks a numeric channel, a known type or a
 * start. A finish with only its end date counts as not finished. The tests also cover how a
 * recording's .tmp name pairs with its .call name.
 */
#include "service/storage/CallDetailsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/ScratchDir.h"

namespace kovan {
namespace {

// A call with only its start fields set; finished() adds the end fields.
CallDetails started() {
    CallDetails d;
    d.record.CH_ID = 12;
    d.record.TYPE = ctOutgoing;
    d.record.NUMBER = "2125551234";
    d.record.STARTDATE = "2024/03/27";
    d.record.STARTTIME = "23:59:58";
    d.digits = "+02125551234";
    return d;
}

CallDetails finished() {
    CallDetails d = started();
    // The call crosses midnight: from 23:59:58 to 00:01:08 the next day is 70 s, which is the
    // DURATION given.
    d.record.ENDDATE = "2024/03/28";
    d.record.ENDTIME = "00:01:08";
    d.record.DURATION = "00:01:10";
    d.record.DESC = "7 + 1";
    d.record.FLAG = true;
    d.finished = true;
    return d;
}

// What a crash leaves must come back as it was written: a call just started, one that ended, one whose
// texts carry line breaks (they cannot break the format).
TEST(CallDetailsFile, RoundTripThroughTheFile) {
    CallDetails broken = started();
    // Each \n and \r comes back as a space, as the expected "-X0532 1234Y " shows.
    broken.digits = "-X0532\n1234Y\r";
    // 400 digits come back as 255.
    broken.record.NUMBER = std::string(400, '5');  // cut, so the file stays inside its room
    test::ScratchDir dir;
    const CallDetails cases[] = {started(), finished(), broken};
    for (const CallDetails& d : cases) {
        const std::string path = dir.file("Kovan_12_20240327_235958_abcdef.call");
        std::string error;
        ASSERT_TRUE(CallDetailsFile::write(path, d, &error)) << error;
        const auto back = CallDetailsFile::read(path);
        ASSERT_TRUE(back);
        EXPECT_LE(std::filesystem::file_size(path), CallDetailsFile::kRoom);
        // Compares addresses to pick out the third case.
        if (&d == &cases[2]) {
            EXPECT_EQ(back->digits, "-X0532 1234Y ");
            EXPECT_EQ(back->record.NUMBER, std::string(255, '5'));
        } else {
            EXPECT_EQ(*back, d);
        }
    }
    // A shorter version written over a longer one leaves nothing of it behind.
    const std::string path = dir.file("again.call");
    ASSERT_TRUE(CallDetailsFile::write(path, finished()));
    // Writing the started call over the finished one must read back as started, with no end fields
    // or finish left over.
    ASSERT_TRUE(CallDetailsFile::write(path, started()));
    EXPECT_EQ(CallDetailsFile::read(path), started());
}

TEST(CallDetailsFile, TextsThatTellNoCallAreRefusedAndAHalfFinishIsNoFinish) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        bool finished;
    };
    const std::string base = "CH_ID=3\nTYPE=0\nDIGITS=-\nNUMBER=\nSTARTDATE=2024/03/27\nSTARTTIME=10:00:00\n";
    // "torn finish" has ENDDATE and FINISHED=1 but no ENDTIME or DURATION, so it is valid yet not
    // finished. "unknown type" adds a second TYPE line with 9 and is refused.
    const Case cases[] = {
        {"started", base, true, false},
        {"no channel", "TYPE=0\nSTARTDATE=2024/03/27\nSTARTTIME=10:00:00\n", false, false},
        {"channel not a number", "CH_ID=x3\nSTARTDATE=2024/03/27\nSTARTTIME=10:00:00\n", false, false},
        {"unknown type", base + "TYPE=9\n", false, false},
        {"no start", "CH_ID=3\nTYPE=0\n", false, false},
        {"finished", base + "ENDDATE=2024/03/27\nENDTIME=10:01:00\nDURATION=00:01:00\nFINISHED=1\n", true,
         true},
        {"torn finish", base + "ENDDATE=2024/03/27\nFINISHED=1\n", true, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = CallDetailsFile::fromText(c.text);
        EXPECT_EQ(d.has_value(), c.valid);
        if (d) {
            EXPECT_EQ(d->finished, c.finished);
        }
    }
}

TEST(CallDetailsFile, NamesPairWithTheirRecordings) {
    // A .tmp name maps to the same name ending in .call, and temporaryNameOf maps back.
    EXPECT_EQ(CallDetailsFile::nameFor("Kovan_3_20240327_100000_abcdef.tmp"),
              "Kovan_3_20240327_100000_abcdef.call");
    EXPECT_EQ(CallDetailsFile::temporaryNameOf("Kovan_3_20240327_100000_abcdef.call"),
              "Kovan_3_20240327_100000_abcdef.tmp");
    // A name not in the recording pattern, or a bare extension, gives an empty string.
    EXPECT_EQ(CallDetailsFile::nameFor("12.wav"), "");
    EXPECT_EQ(CallDetailsFile::temporaryNameOf(".call"), "");
    EXPECT_EQ(CallDetailsFile::temporaryNameOf("notes.txt"), "");
}

}  // namespace
}  // namespace kovan
