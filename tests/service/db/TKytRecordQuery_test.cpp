#include "service/db/TKytRecordQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/model/TItemLists.h"
#include "common/text/Utils.h"
#include "service/db/TTurkishText.h"
#include "tests/service/db/DbTestSupport.h"

namespace kovan {
namespace {

using dbtest::LogCapture;
using dbtest::RawDb;
using dbtest::TempFolder;

constexpr int32_t kLineChannel = 1;  // CHANNEL.ID of the telephone input
constexpr int32_t kMicChannel = 2;   // CHANNEL.ID of the microphone input

class RecordQueryTest : public ::testing::Test {
protected:
    RecordQueryTest() : log(temp.path()), db(log.logger(), temp.sub("Data")) {
        RawDb raw(db.databaseFile());
        raw.exec("INSERT INTO CHANNEL (ID, DEVICE_ID, CH_NUMBER) VALUES (1, '123456', 1), (2, '123456', 2)");
    }

    // Adds n records 1..n in id order: every third a missed call, durations 1..n minutes.
    std::vector<TKytRecord> addNumbered(int n) {
        std::vector<TKytRecord> added;
        for (int i = 1; i <= n; ++i) {
            TKytRecord r;
            r.CH_ID = kLineChannel;
            r.TYPE = i % 3 == 0 ? ctUnanswered : ctIncoming;
            r.NUMBER = "0212" + std::to_string(1000 + i);
            r.STARTDATE = "2024/01/31";
            r.STARTTIME = timeToText(10, i % 60, 0);
            r.DURATION = secondsToTimeText(int64_t{i} * 60 + 1);
            r.SoundFName = ".wav";
            EXPECT_TRUE(db.AddRecord(r));
            added.push_back(r);
        }
        return added;
    }

    static TKytRecordList parse(const std::string& text) {
        TKytRecordList list;
        list.fromText(text);
        return list;
    }
    static std::vector<int32_t> ids(const TKytRecordList& list) {
        std::vector<int32_t> out;
        for (int i = 0; i < list.count(); ++i) out.push_back(list.at(i).ID);
        return out;
    }
    // Ids of the result positions first..last (1-based, inclusive) of an ascending walk.
    static std::vector<int32_t> positions(const std::vector<TKytRecord>& all, int first, int last) {
        std::vector<int32_t> out;
        for (int p = first; p <= last; ++p) out.push_back(all[static_cast<size_t>(p - 1)].ID);
        return out;
    }

    TempFolder temp;
    LogCapture log;
    TDatabase db;
};

TEST_F(RecordQueryTest, FortyFiveRecordsWalkInBlocksOfTwenty) {
    const auto all = addNumbered(45);
    int64_t duration = 0;
    int32_t missed = 0;
    for (const auto& r : all) {
        duration += timeTextToSeconds(r.DURATION);
        missed += r.TYPE == ctUnanswered ? 1 : 0;
    }
    TKytRecordQuery query(db);
    query.SetCriteria(" (CHANNEL.CH_NUMBER=1) ORDER BY RECORD.ID");
    ASSERT_TRUE(query.isOpen());

    struct Step {
        const char* what;
        std::function<std::string()> block;
        int page, first, last;
        bool totals;
    };
    const std::vector<Step> walk = {
        {"first with totals", [&] { return query.NextBlock(true); }, 0, 1, 20, true},
        {"next", [&] { return query.NextBlock(false); }, 1, 21, 40, false},
        {"next", [&] { return query.NextBlock(false); }, 2, 41, 45, false},
        {"last", [&] { return query.LastBlock(); }, 2, 41, 45, false},
        {"previous", [&] { return query.PreviousBlock(); }, 1, 21, 40, false},
        {"previous", [&] { return query.PreviousBlock(); }, 0, 1, 20, false},
        {"previous at the start", [&] { return query.PreviousBlock(); }, 0, 1, 20, false},
        {"first", [&] { return query.FirstBlock(); }, 0, 1, 20, false},
    };
    for (const auto& step : walk) {
        const TKytRecordList block = parse(step.block());
        EXPECT_EQ(block.pageIndex, step.page) << step.what;
        EXPECT_EQ(block.recordCount, 45) << step.what;
        EXPECT_EQ(block.blockSize, 20) << step.what;
        EXPECT_EQ(block.recordCount2, 45) << step.what;
        EXPECT_EQ(block.totalDuration, step.totals ? duration : 0) << step.what;
        EXPECT_EQ(block.unansweredCount, step.totals ? missed : 0) << step.what;
        EXPECT_EQ(ids(block), positions(all, step.first, step.last)) << step.what;
    }
    // Each record carries every column.
    const TKytRecordList first = parse(query.FirstBlock());
    EXPECT_EQ(first.at(0), all[0]);
}

TEST_F(RecordQueryTest, BlockSizeOneNumbersItsPagesFromZero) {
    const auto all = addNumbered(3);
    TKytRecordQuery query(db);
    query.setBlockSize(1);
    query.SetCriteria("1=1 ORDER BY RECORD.ID");
    for (int page = 0; page < 3; ++page) {
        const TKytRecordList block = parse(query.NextBlock(page == 0));
        EXPECT_EQ(block.pageIndex, page);
        EXPECT_EQ(ids(block), std::vector<int32_t>{all[static_cast<size_t>(page)].ID});
    }
}

TEST_F(RecordQueryTest, AnEmptyResultGivesAHeaderWithoutRecords) {
    addNumbered(5);
    TKytRecordQuery query(db);
    query.SetCriteria("NUMBER = 'nobody'");
    ASSERT_TRUE(query.isOpen());
    for (const auto& text :
         {query.NextBlock(true), query.LastBlock(), query.PreviousBlock(), query.FirstBlock()}) {
        const TKytRecordList block = parse(text);
        EXPECT_EQ(block.recordCount, 0);
        EXPECT_EQ(block.recordCount2, 0);
        EXPECT_EQ(block.count(), 0);
        EXPECT_EQ(block.pageIndex, 0);
    }
}

TEST_F(RecordQueryTest, WithoutAResultEveryBlockIsEmptyAndASizeOfZeroIsRefused) {
    addNumbered(5);
    TKytRecordQuery query(db);
    EXPECT_EQ(query.NextBlock(true), "");
    EXPECT_EQ(query.PreviousBlock(), "");
    EXPECT_EQ(query.LastBlock(), "");
    EXPECT_EQ(query.FirstBlock(), "");
    EXPECT_FALSE(query.UpdateNote(TKytRecord{}));

    query.SetCriteria("1=1");
    query.setBlockSize(-1);
    EXPECT_EQ(query.NextBlock(true), "");
    query.setBlockSize(0);
    EXPECT_EQ(query.NextBlock(true), "");
    EXPECT_EQ(query.LastBlock(), "");
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"E* HATA TKytRecordQuery.GetRecordBlock - Division by zero",
                                        "E* HATA TKytRecordQuery.GetRecordBlock - Division by zero"}));
}

TEST_F(RecordQueryTest, ARecordDeletedAfterOpeningIsLeftOutButKeepsItsPlace) {
    const auto all = addNumbered(6);
    TKytRecordQuery query(db);
    query.setBlockSize(3);
    query.SetCriteria("1=1 ORDER BY RECORD.ID");
    ASSERT_TRUE(db.DeleteRecordById(std::to_string(all[1].ID)));
    EXPECT_EQ(ids(parse(query.NextBlock(true))), (std::vector<int32_t>{all[0].ID, all[2].ID}));
    EXPECT_EQ(ids(parse(query.NextBlock(false))), (std::vector<int32_t>{all[3].ID, all[4].ID, all[5].ID}));
}

TEST_F(RecordQueryTest, UpdateNoteWritesOnlyRecordsOfTheResult) {
    const auto all = addNumbered(4);
    TKytRecordQuery query(db);
    query.SetCriteria("TYPE = 0");  // records 1, 2, 4
    TKytRecord inside = all[0];
    inside.DESC = "he said \"call back\"";
    inside.FLAG = true;
    EXPECT_TRUE(query.UpdateNote(inside));
    TKytRecord outside = all[2];  // a missed call
    outside.DESC = "not mine";
    EXPECT_FALSE(query.UpdateNote(outside));

    EXPECT_EQ(db.GetRecord(inside.ID)->DESC, "he said \"call back\"");
    EXPECT_TRUE(db.GetRecord(inside.ID)->FLAG);
    EXPECT_EQ(db.GetRecord(outside.ID)->DESC, "");
    const TKytRecordList block = parse(query.FirstBlock());
    EXPECT_EQ(block.at(0).DESC, "he said \"call back\"");
}

// A condition may filter; it can neither change anything nor read other tables.
TEST_F(RecordQueryTest, HostileConditionsAreRefusedAndChangeNothing) {
    addNumbered(5);
    RawDb raw(db.databaseFile());
    const std::string usersBefore = raw.one("SELECT COUNT(*) || NAME || PASSWORD FROM USER");
    const char* conditions[] = {
        "1=1); DELETE FROM RECORD; --",
        "1=1; DELETE FROM RECORD",
        "EXISTS (SELECT 1 FROM USER)",
        "EXISTS (SELECT 1 FROM [USER] WHERE NAME = \"admin\")",
        "(SELECT COUNT(*) FROM PHONEBOOK) >= 0",
        "NUMBER IN (SELECT PASSWORD FROM USER)",
        "1=1 UNION SELECT ID, NAME, PASSWORD FROM USER",
        "EXISTS (SELECT 1 FROM sqlite_master)",
        "EXISTS (SELECT 1 FROM pragma_table_info('USER'))",
        "length(randomblob(1000)) > 0",
        "load_extension('/tmp/x.so') IS NULL",
        "ID IN (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n)",
        "NUMBER = ?",
        "NUMBER = \"unterminated",
        "THIS IS NOT SQL",
    };
    TKytRecordQuery query(db);
    for (const char* condition : conditions) {
        query.SetCriteria("1=1");
        ASSERT_TRUE(query.isOpen());
        query.SetCriteria(condition);
        EXPECT_FALSE(query.isOpen()) << condition;
        EXPECT_EQ(query.NextBlock(true), "") << condition;
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u) << condition;
        EXPECT_EQ(lines[0].rfind("E* HATA TKytRecordQuery.GetRecords- ", 0), 0u) << lines[0];
    }
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM RECORD"), "5");
    EXPECT_EQ(raw.one("SELECT COUNT(*) || NAME || PASSWORD FROM USER"), usersBefore);
    EXPECT_EQ(db.openDataSets(), 0);

    // The connection is its own again: other operations are not held to the search's rules.
    TUserList users(&db);
    EXPECT_TRUE(users.reload());
    EXPECT_EQ(users.count(), 1);
}

TEST_F(RecordQueryTest, ASearchThatRunsTooLongIsStoppedAndTheConnectionGoesOn) {
    addNumbered(45);
    TKytRecordQuery query(db);
    query.setTimeLimit(std::chrono::milliseconds(100));
    // 45^6 combinations: far beyond the limit on any machine.
    query.SetCriteria(
        "EXISTS (SELECT 1 FROM RECORD a, RECORD b, RECORD c, RECORD d, RECORD e, RECORD f "
        "WHERE a.ID + b.ID + c.ID + d.ID + e.ID + f.ID < 0)");
    EXPECT_FALSE(query.isOpen());
    EXPECT_EQ(log.take(),
              std::vector<std::string>{
                  "E* HATA TKytRecordQuery.GetRecords- the search took too long and was stopped"});
    query.setTimeLimit(std::chrono::seconds(60));
    query.SetCriteria("TYPE = 3");
    ASSERT_TRUE(query.isOpen());
    EXPECT_EQ(query.recordCount(), 15);
}

// ---- Every condition the client's search page can build ------------------------------------------------

struct Criteria {
    bool outgoing = true, incoming = true, missed = true, answering = true, mic = true;
    bool flag = false;
    std::string number;                    // edtNumber
    std::vector<std::string> nameNumbers;  // the reply to the name look-up; empty: no name given
    std::string note;                      // edtNot
    bool allDates = false;                 // "Tümü"
    std::string d1, t1, d2, t2;
    std::string durationOp;  // "", "=", "<=", ">="
    std::string duration;

    bool all() const { return outgoing && incoming && missed && answering && mic; }
    bool lineTypes() const { return outgoing || incoming || missed || answering; }
};

// The condition text exactly as the search page puts it together.
std::string buildCondition(const Criteria& c) {
    std::string w;
    if (c.lineTypes() && c.mic)
        w = " ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2)) ";
    else if (c.lineTypes())
        w = " (CHANNEL.CH_NUMBER=1) ";
    else
        w = " (CHANNEL.CH_NUMBER=2) ";
    std::string n;
    if (!c.number.empty()) {
        if (std::toupper(static_cast<unsigned char>(c.number.back())) == 'X')
            n = "AND (NUMBER LIKE \"" + c.number.substr(0, c.number.size() - 1) + "%\") ";
        else
            n = "AND (NUMBER LIKE \"%" + c.number + "%\") ";
    }
    if (!c.nameNumbers.empty()) {
        std::string l;
        for (const auto& number : c.nameNumbers)
            l += (l.empty() ? "" : " OR ") + ("(NUMBER LIKE \"%" + number + "%\")");
        n = n.empty() ? "AND (" + l + ")" : n + " OR (" + l + ")";
    }
    w += n;
    if (!c.all()) {
        std::string t;
        auto piece = [&t](bool down, const char* type) {
            if (down) t += (t.empty() ? " TYPE = " : " OR TYPE = ") + std::string(type);
        };
        piece(c.outgoing, "1");
        piece(c.incoming, "0");
        piece(c.missed, "3");
        piece(c.answering, "4");
        piece(c.mic, "2");
        if (!t.empty()) w += " AND (" + t + ")";
    }
    if (!c.allDates)
        w += " AND ((STARTDATE+STARTTIME >= \"" + c.d1 + "\"+\"" + c.t1 +
             "\" ) AND (STARTDATE+STARTTIME <= \"" + c.d2 + "\"+\"" + c.t2 + "\"))";
    if (!c.durationOp.empty()) w += " AND (DURATION " + c.durationOp + "\"" + c.duration + "\")";
    if (!c.note.empty()) w += " AND (DESC LIKE \"%" + c.note + "%\")";
    if (c.flag) w += " AND ( (FLAG = True))";
    return w + " ORDER BY RECORD.ID DESC";
}

// LIKE "%part%" as the database's LIKE understands it (letter case ignored, Turkish letters included).
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return TTurkishText::fold(text).find(TTurkishText::fold(part)) != std::string::npos;
}

// What the condition means for one pair of a record and a line, worked out without SQL. The search joins
// RECORD with CHANNEL and AND binds tighter than OR: with both a number and a name, the name's branch
// stands outside the join and pairs its records with every line.
bool matches(const Criteria& c, const TKytRecord& r, int32_t channelId) {
    const bool join = channelId == r.CH_ID;
    const int32_t chNumber = channelId == kMicChannel ? 2 : 1;
    const bool input = (c.lineTypes() && c.mic) || (c.lineTypes() ? chNumber == 1 : chNumber == 2);
    bool number = true;
    if (!c.number.empty()) {
        if (std::toupper(static_cast<unsigned char>(c.number.back())) == 'X')
            number = r.NUMBER.rfind(c.number.substr(0, c.number.size() - 1), 0) == 0;
        else
            number = containsIgnoringCase(r.NUMBER, c.number);
    }
    bool name = false;
    for (const auto& n : c.nameNumbers) name = name || containsIgnoringCase(r.NUMBER, n);
    bool rest = true;
    if (!c.all()) {
        const bool types[] = {c.incoming, c.outgoing, c.mic, c.missed, c.answering};
        rest = rest && types[r.TYPE];
    }
    if (!c.allDates) {
        const std::string at = r.STARTDATE + r.STARTTIME;
        rest = rest && at >= c.d1 + c.t1 && at <= c.d2 + c.t2;
    }
    if (c.durationOp == "=") rest = rest && r.DURATION == c.duration;
    if (c.durationOp == "<=") rest = rest && r.DURATION <= c.duration;
    if (c.durationOp == ">=") rest = rest && r.DURATION >= c.duration;
    if (!c.note.empty()) rest = rest && containsIgnoringCase(r.DESC, c.note);
    if (c.flag) rest = rest && r.FLAG;
    if (!c.number.empty() && !c.nameNumbers.empty()) return (join && input && number) || (name && rest);
    if (!c.nameNumbers.empty()) return join && input && name && rest;
    return join && input && number && rest;
}

TEST_F(RecordQueryTest, EverySearchPageConditionRunsAndFindsWhatItMeans) {
    std::mt19937 rng(20240131);
    auto pick = [&rng](auto const& options) { return options[rng() % options.size()]; };
    const std::vector<std::string> numbers = {"02121234567", "05321112233", "0212999", "",
                                              "4441234",     "05329998877"};
    // Notes without quotes: a quote in a record's text upsets the reading of the block text itself.
    const std::vector<std::string> notes = {"",           "", "acil", "Acil geri ara", "müşteri şikayeti",
                                            "ŞİKAYET var"};
    const std::vector<std::string> days = {"2024/01/29", "2024/01/30", "2024/01/31", "2024/02/01"};
    // Written in one transaction of a second connection: 400 separate commits would only cost time.
    std::vector<TKytRecord> all;
    RawDb raw(db.databaseFile());
    raw.exec("BEGIN");
    for (int i = 0; i < 400; ++i) {
        TKytRecord r;
        r.TYPE = static_cast<int32_t>(rng() % 5);
        r.CH_ID = r.TYPE == ctMicrophone ? kMicChannel : kLineChannel;
        r.NUMBER = r.TYPE == ctMicrophone ? "" : pick(numbers);
        r.STARTDATE = pick(days);
        r.STARTTIME = timeToText(static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                                 static_cast<int>(rng() % 60));
        r.ENDDATE = r.STARTDATE;
        r.DURATION = secondsToTimeText(rng() % 900);
        r.DESC = pick(notes);
        r.FLAG = rng() % 4 == 0;
        r.ID = i + 1;
        r.SoundFName = std::to_string(r.ID) + ".wav";
        raw.exec("INSERT INTO RECORD VALUES (" + std::to_string(r.ID) + ", " + std::to_string(r.CH_ID) +
                 ", " + std::to_string(r.TYPE) + ", '" + r.NUMBER + "', '" + r.STARTDATE + "', '" +
                 r.ENDDATE + "', '" + r.STARTTIME + "', '', '" + r.DURATION + "', '" + r.DESC + "', '" +
                 r.SoundFName + "', " + (r.FLAG ? "1" : "0") + ", NULL)");
        all.push_back(r);
    }
    raw.exec("COMMIT");

    std::vector<Criteria> cases;
    // The page's own examples.
    Criteria today;
    today.d1 = today.d2 = "2024/01/31";
    today.t1 = "00:00:00";
    today.t2 = "23:59:59";
    cases.push_back(today);
    Criteria prefix = today;
    prefix.number = "0212X";
    cases.push_back(prefix);
    Criteria micOnly = today;
    micOnly.outgoing = micOnly.incoming = micOnly.missed = micOnly.answering = false;
    cases.push_back(micOnly);
    Criteria longCalls = today;
    longCalls.allDates = true;
    longCalls.durationOp = ">=";
    longCalls.duration = "00:01:30";
    cases.push_back(longCalls);
    // And many more, drawn at random.
    const std::vector<std::string> numberTexts = {"", "", "0212", "0212X", "999", "0532x", "1"};
    const std::vector<std::vector<std::string>> nameReplies = {{}, {}, {"1234567"}, {"999", "1112233"}};
    const std::vector<std::string> noteTexts = {"", "", "acil", "ŞİKAYET", "şikayet", "ARA"};
    const std::vector<std::string> ops = {"", "=", "<=", ">="};
    const std::vector<std::string> times = {"00:00:00", "06:30:00", "12:00:00", "23:59:59"};
    const std::vector<std::string> durations = {"00:00:00", "00:05:00", "00:07:30", "00:14:59"};
    while (cases.size() < 250) {
        Criteria c;
        do {
            c.outgoing = rng() % 2;
            c.incoming = rng() % 2;
            c.missed = rng() % 2;
            c.answering = rng() % 2;
            c.mic = rng() % 2;
        } while (!c.lineTypes() && !c.mic);
        c.flag = rng() % 4 == 0;
        c.number = pick(numberTexts);
        c.nameNumbers = pick(nameReplies);
        c.note = pick(noteTexts);
        c.allDates = rng() % 5 == 0;
        c.d1 = pick(days);
        c.d2 = pick(days);
        if (c.d2 < c.d1) std::swap(c.d1, c.d2);
        c.t1 = pick(times);
        c.t2 = pick(times);
        c.durationOp = pick(ops);
        c.duration = pick(durations);
        cases.push_back(c);
    }

    TKytRecordQuery query(db);
    query.setBlockSize(1000);
    int nonEmpty = 0;
    for (const auto& c : cases) {
        const std::string condition = buildCondition(c);
        query.SetCriteria(condition);
        ASSERT_TRUE(query.isOpen()) << condition << "\n" << ::testing::PrintToString(log.take());
        std::vector<int32_t> expected;
        int64_t duration = 0;
        int32_t missed = 0;
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            for (int32_t channel : {kLineChannel, kMicChannel})
                if (matches(c, *it, channel)) {
                    expected.push_back(it->ID);
                    duration += timeTextToSeconds(it->DURATION);
                    missed += it->TYPE == ctUnanswered ? 1 : 0;
                }
        const TKytRecordList block = parse(query.NextBlock(true));
        EXPECT_EQ(ids(block), expected) << condition;
        EXPECT_EQ(block.totalDuration, duration) << condition;
        EXPECT_EQ(block.unansweredCount, missed) << condition;
        nonEmpty += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(nonEmpty, 100);  // the sweep looked at real results, not only empty ones
}

}  // namespace
}  // namespace kovan
