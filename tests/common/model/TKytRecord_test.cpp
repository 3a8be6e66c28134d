/*
 * Checks the text form of call records and of record lists with their six-number header. The cases
 * include empty fields, trailing extra fields overwriting earlier ones, and an apostrophe in a
 * note. The list tests also check record order and the header defaults.
 */
#include <gtest/gtest.h>

#include "common/model/TKytRecord.h"
#include "common/text/TItemStreamer.h"

namespace kovan {
namespace {

// The sound file name follows the id, so samples built from different ids never compare equal.
TKytRecord sample(int id) {
    TKytRecord r;
    r.ID = id;
    r.CH_ID = 2;
    r.TYPE = ctIncoming;
    r.NUMBER = "05551234567";
    r.STARTDATE = "2026/12/13";
    r.ENDDATE = "2026/12/13";
    r.STARTTIME = "10:00:00";
    r.ENDTIME = "10:02:05";
    r.DURATION = "00:02:05";
    r.DESC = "müşteri";
    r.SoundFName = std::to_string(id) + ".wav";
    r.FLAG = true;
    return r;
}

TEST(KytRecord, RoundTripWithEmptyFields) {
    TKytRecord r = sample(7);
    r.NUMBER.clear();
    r.DESC.clear();
    const std::string text = r.toText();
    const std::string S(1, kFieldSep);
    // The empty NUMBER appears as two adjacent separators just before STARTDATE.
    EXPECT_NE(text.find(S + "0" + S + S + "2026/12/13"), std::string::npos) << "empty number between its neighbours";
    TKytRecord back;
    back.fromText(text);
    EXPECT_EQ(back, r);
    EXPECT_EQ(back.toText(), text);

    // Note lines travel inside the record text and come back as the same lines.
    r.notes = {"one", "two"};
    back = TKytRecord();
    back.fromText(r.toText());
    EXPECT_EQ(back.notes, r.notes);
}

TEST(KytRecord, TrailingExtraFieldsOverwrite) {
    const TKytRecord a = sample(1), b = sample(2);
    TKytRecord back;
    // Reading keeps going past the last field: the second record's fields overwrite the first's,
    // so the result equals b.
    back.fromText(a.toText() + std::string(1, kFieldSep) + b.toText());
    EXPECT_EQ(back, b);
}

TEST(KytRecord, ApostropheInNoteSwallowsTheRest) {
    TKytRecord r = sample(3);
    r.DESC = "Ahmet'in notu";
    TKytRecord back;
    // The apostrophe makes the reader pull the rest of the record into DESC. ID still reads as 3,
    // but SoundFName ends up empty.
    back.fromText(r.toText());
    EXPECT_EQ(back.ID, 3);
    EXPECT_NE(back.DESC, r.DESC);  // the rest of the record went into the note
    EXPECT_EQ(back.SoundFName, "");
}

TEST(KytRecordList, HeaderAndRecordsRoundTrip) {
    TKytRecordList l;
    l.pageIndex = 2;
    l.recordCount = 45;
    l.blockSize = 20;
    l.recordCount2 = 45;
    l.totalDuration = 3600;
    l.unansweredCount = 4;
    for (int i = 1; i <= 3; ++i) l.add(std::make_unique<TKytRecord>(sample(i)));
    TKytRecordList back;
    // The list text is the six header numbers followed by the records, which come back in the
    // order they were added.
    back.fromText(l.toText());
    EXPECT_EQ(back.toText(), l.toText());
    ASSERT_EQ(back.count(), 3);
    EXPECT_EQ(back.at(2), sample(3));
    EXPECT_EQ(back.totalDuration, 3600);
    std::vector<int> ids;
    back.resetIteration();
    while (auto* r = back.next()) ids.push_back(r->ID);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

TEST(KytRecordList, HeaderOnlyAndDefaults) {
    const std::string C(1, '\x06');
    TKytRecordList h;
    // The header uses '\x06' between fields. Its empty block-size field reads as the default 20.
    h.fromText("1" + C + "0" + C + "" + C + "0" + C + "0" + C + "0");
    EXPECT_EQ(h.count(), 0);
    EXPECT_EQ(h.blockSize, 20);
    EXPECT_EQ(h.pageIndex, 1);
    TKytRecordList empty;
    // An empty text also leaves the block size at 20 and the list empty.
    empty.fromText("");
    EXPECT_EQ(empty.blockSize, 20);
    EXPECT_EQ(empty.count(), 0);
}

}  // namespace
}  // namespace kovan
