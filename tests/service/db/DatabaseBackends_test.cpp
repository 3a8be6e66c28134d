// The database's operations, the record search and the schema steps on both backends: SQLite (a file
// in a temporary folder) and PostgreSQL (a private server the tests start; see PgTestServer). Each test
// runs once per backend; the PostgreSQL runs are skipped only where PostgreSQL is not installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "common/model/TItemLists.h"
#include "common/security/EncDec.h"
#include "common/text/Utils.h"
#include "service/db/Schema.h"
#include "service/db/SchemaMigrations.h"
#include "service/db/TDatabase.h"
#include "service/db/TKytRecordQuery.h"
#include "tests/service/db/DbTestSupport.h"
#include "tests/support/PgTestServer.h"

namespace kovan {
namespace {

using dbtest::LogCapture;
using dbtest::RawDb;
using dbtest::TempFolder;
using test::PgTestServer;

class BackendTest : public ::testing::TestWithParam<std::string> {
protected:
    // log is built from temp.path(). This works only because temp is declared before log, and
    // fields are built in declaration order.
    BackendTest() : log(temp.path()) {}

    void SetUp() override {
        // The parameter is the driver name itself, so the strings in INSTANTIATE_TEST_SUITE_P must
        // be names DatabaseSettings accepts. postgres() compares the parameter to kPostgres.
        settings.driver = GetParam();
        if (postgres()) {
            // Skipping in SetUp also skips the test body, so server stays null only in runs that
            // never reach it.
            if (!PgTestServer::installed()) GTEST_SKIP() << "PostgreSQL is not installed: PostgreSQL tests skipped";
            std::string why;
            // One server serves all tests, and createDatabase gives this test a database of its
            // own on it.
            server = PgTestServer::shared(&why);
            ASSERT_NE(server, nullptr) << why;
            settings.connInfo = server->createDatabase();
        }
        // The empty recorder name opens the database without a recorder. The two-recorder test
        // relies on line KV0 belonging to no named recorder until one opens.
        db = open("");
        // The search joins each record with its line: line 1 is the one every record here is on.
        TChannelProperties line;
        line.setDeviceId("KV0");
        line.CH_NUMBER = 1;
        ASSERT_TRUE(db->AddChannel(line));
        // The id must be 1 because record() files every call on CH_ID 1. The search joins RECORD
        // to CHANNEL, so a call on any other id would match no line.
        ASSERT_EQ(line.id(), 1);
    }

    bool postgres() const { return GetParam() == DatabaseSettings::kPostgres; }

    // Another TDatabase on the same database, as a second recorder (or a restart) would open it.
    std::unique_ptr<TDatabase> open(const std::string& recorder) {
        // This is a copy, so the fixture's settings keep their empty recorder name for later
        // calls.
        DatabaseSettings s = settings;
        s.recorderName = recorder;
        // Every call uses the same Data folder, so on SQLite all these objects open one file.
        return std::make_unique<TDatabase>(log.logger(), temp.sub("Data"), ScramblerKeys{}, s);
    }

    // Any non-zero flag marks the call. Start and end share the date and time, so only
    // STARTDATE+STARTTIME places a record in a range. SoundFName holds just the extension, and the
    // tests expect AddRecord to put the new id before it: id 502 gives 502.wav.
    TKytRecord record(const std::string& date, const std::string& time, int flag = 0, const std::string& number = "02125550000") {
        TKytRecord r;
        r.CH_ID = 1;
        r.TYPE = ctIncoming;
        r.NUMBER = number;
        r.STARTDATE = r.ENDDATE = date;
        r.STARTTIME = r.ENDTIME = time;
        r.DURATION = "00:00:10";
        r.FLAG = flag != 0;
        r.SoundFName = ".wav";
        return r;
    }

    std::vector<int32_t> search(TDatabase& on, const std::string& condition) {
        TKytRecordQuery q(on);
        // A refused or failed condition gives the single id -1, which the refused-search test
        // compares against.
        if (!q.GetRecords(condition)) return {-1};
        std::vector<int32_t> ids;
        TKytRecordList list;
        // The block size exceeds any row count used here (at most 80), so the first block holds
        // every match.
        q.setBlockSize(100000);
        list.fromText(q.FirstBlock());
        for (int i = 0; i < list.count(); ++i) ids.push_back(list.at(i).ID);
        return ids;
    }

    TempFolder temp;
    LogCapture log;
    DatabaseSettings settings;
    PgTestServer* server = nullptr;
    std::unique_ptr<TDatabase> db;
};

// The lambda names each instance after its driver, e.g.
// Backends/BackendTest.UsersRoundTrip/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(BackendTest, ANewDatabaseHasTheInitialRowsAndTheNewestSchema) {
    TGeneralParms parms;
    ASSERT_TRUE(db->LoadSysParms(parms));
    EXPECT_EQ(parms.SERVER_NAME, "KOVAN");
    EXPECT_EQ(parms.EMAIL_RULES, "0000000");
    TUserList users(db.get());
    ASSERT_TRUE(users.reload());
    ASSERT_EQ(users.count(), 1);
    EXPECT_EQ(users.userAt(0)->NAME, "admin");
    // The only user in a new database is admin, with the digest of an empty password.
    EXPECT_EQ(users.userAt(0)->PASSWORD, PasswordDigest(""));

    // Opening again adds nothing and changes no version.
    db.reset();
    db = open("");
    TUserList again(db.get());
    ASSERT_TRUE(again.reload());
    EXPECT_EQ(again.count(), 1);
    // backend() is read while this lock is held.
    auto lock = db->lockConnection();
    EXPECT_EQ(db->backend()->schemaVersion(), dbschema::latestVersion());
}

TEST_P(BackendTest, PhoneBookKeepsTurkishOrderAndMatchesTurkishLetters) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"Şule", "06"}, {"selim", "05"}, {"Çetin", "02"}, {"ıhlamur", "09"}, {"İsmail", "07"}, {"zeki", "04"},
        {"Can", "03"}};
    for (const auto& [name, number] : entries) {
        TPBEntry e;
        e.PB_NAME = name;
        // Each entry gets two numbers, and the test checks that the first entry gives them back in
        // stored order.
        e.numbers = {number, "x"};
        ASSERT_TRUE(db->AddPBEntry(e));
        EXPECT_GT(e.ID, 0);
    }
    TPhoneBook book;
    ASSERT_TRUE(db->LoadPhoneBookNew(book));
    std::vector<std::string> names;
    std::vector<std::string> firstNumbers;
    book.resetIteration();
    while (book.hasNext()) {
        const TPBEntry* e = book.next();
        names.push_back(e->PB_NAME);
        if (firstNumbers.empty()) firstNumbers = e->numbers;
    }
    // Turkish order puts Ç after C, dotless ı before İ and Ş after s, ignoring case. Plain byte
    // order would instead give Can, selim, zeki, Çetin, İsmail, ıhlamur, Şule.
    EXPECT_EQ(names, (std::vector<std::string>{"Can", "Çetin", "ıhlamur", "İsmail", "selim", "Şule", "zeki"}));
    EXPECT_EQ(firstNumbers, (std::vector<std::string>{"03", "x"}));
    // I, İ, ı and i match each other; Ş matches ş.
    EXPECT_EQ(db->GetNumbers("ISM"), "07,x,");
    EXPECT_EQ(db->GetNumbers("şu"), "06,x,");
    EXPECT_EQ(db->GetNumbers("IHLA"), "09,x,");
}

TEST_P(BackendTest, UsersRoundTrip) {
    TUser u;
    u.NAME = "Ayşe";
    u.PASSWORD = "digest";
    u.CLUE = "ipucu";
    // AddUser writes the new id back into u, and UpdateUser uses that id to find the row.
    ASSERT_TRUE(db->AddUser(u));
    EXPECT_GT(u.id(), 1);
    u.DISABLED = true;
    ASSERT_TRUE(db->UpdateUser(u));
    TUserList users(db.get());
    ASSERT_TRUE(users.reload());
    // The lower-case "ayşe" finds "Ayşe", so the name lookup ignores case for Turkish letters as
    // well.
    const TUser* back = users.findByName("ayşe");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->DISABLED);
    EXPECT_EQ(back->CLUE, "ipucu");
    ASSERT_TRUE(db->DeleteUser(*back));
    ASSERT_TRUE(users.reload());
    // Only admin remains after the delete.
    EXPECT_EQ(users.count(), 1);
}

TEST_P(BackendTest, TwoRecordersShareTheArchiveButKeepTheirOwnLines) {
    auto a = open("ankara");
    auto b = open("izmir");
    TChannelProperties line;
    line.setDeviceId("KV1");
    line.CH_NUMBER = 1;
    line.setCaption("Hat A");
    ASSERT_TRUE(a->AddChannel(line));
    TChannelProperties other;
    other.setDeviceId("KV2");
    other.CH_NUMBER = 1;
    other.setCaption("Hat B");
    ASSERT_TRUE(b->AddChannel(other));
    TChannelPropertyList linesA(a.get()), linesB(b.get());
    ASSERT_TRUE(linesA.reload());
    ASSERT_TRUE(linesB.reload());
    // The line stored before recorders had names went to the first named recorder that opened the
    // database.
    ASSERT_EQ(linesA.count(), 2);
    // izmir sees only its own line, since KV0 went to ankara.
    ASSERT_EQ(linesB.count(), 1);
    EXPECT_NE(linesA.findByDevice("KV1", 1), nullptr);
    EXPECT_NE(linesA.findByDevice("KV0", 1), nullptr);
    EXPECT_EQ(linesB.channelAt(0)->caption(), "Hat B");

    // Records filed by both at once never share an id, and each names its recorder.
    std::vector<int32_t> idsA, idsB;
    auto file = [&](TDatabase& on, std::vector<int32_t>& ids) {
        for (int i = 0; i < 40; ++i) {
            TKytRecord r = record("2024/02/29", "10:00:00");
            if (on.AddRecord(r)) ids.push_back(r.ID);
            // SoundFName is rewritten to the new id inside AddRecord, so the id is already known
            // when the file name is set.
            EXPECT_EQ(r.SoundFName, std::to_string(r.ID) + ".wav");
        }
    };
    // Both threads file at once, so id assignment runs under contention between two connections to
    // one database.
    std::thread ta([&] { file(*a, idsA); });
    std::thread tb([&] { file(*b, idsB); });
    ta.join();
    tb.join();
    ASSERT_EQ(idsA.size(), 40u);
    ASSERT_EQ(idsB.size(), 40u);
    std::set<int32_t> all(idsA.begin(), idsA.end());
    all.insert(idsB.begin(), idsB.end());
    // Eighty distinct ids from eighty inserts mean no id was handed out twice.
    EXPECT_EQ(all.size(), 80u);
    auto rows = db->OpenSelect("SELECT RECORDER, COUNT(*) AS N FROM RECORD GROUP BY RECORDER ORDER BY RECORDER");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->value(0, "RECORDER"), "ankara");
    // Rows come ordered by name, so ankara is row 0 and izmir row 1. value() returns text, hence
    // the count "40".
    EXPECT_EQ(rows->value(1, "N"), "40");
    // Either recorder's search finds both recorders' calls.
    EXPECT_EQ(search(*b, "(RECORD.ID > 0)").size(), 80u);
}

TEST_P(BackendTest, RecordIdsCanBeRaisedAboveAFileOnDiskAndAreNeverReused) {
    TKytRecord first = record("2024/01/01", "00:00:00");
    ASSERT_TRUE(db->AddRecord(first));
    // Raising to 500 gives back first.ID + 1, the next id before the raise. A limit already
    // passed, such as 100, gives no value.
    EXPECT_EQ(db->RaiseRecordIdsAbove(500), first.ID + 1);
    EXPECT_FALSE(db->RaiseRecordIdsAbove(100).has_value());
    TKytRecord next = record("2024/01/01", "00:00:01");
    ASSERT_TRUE(db->AddRecord(next));
    EXPECT_EQ(next.ID, 501);
    // Deleting record 501 must not let the counter fall back, so the next record still gets 502.
    ASSERT_TRUE(db->DeleteRecordById(std::to_string(next.ID)));
    TKytRecord after = record("2024/01/01", "00:00:02");
    ASSERT_TRUE(db->AddRecord(after));
    EXPECT_EQ(after.ID, 502);
    const auto back = db->GetRecord(after.ID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SoundFName, "502.wav");
}

// The edge cases of the client's date condition: midnight, the last second of a day, leap days and the
// turn of a year. The search must give exactly the rows whose STARTDATE+STARTTIME lies in the range.
TEST_P(BackendTest, DateConditionsGiveExactlyTheRowsOfTheirRange) {
    const std::vector<std::pair<std::string, std::string>> stamps = {
        {"2023/12/31", "23:59:59"}, {"2024/01/01", "00:00:00"}, {"2024/02/28", "23:59:59"},
        {"2024/02/29", "00:00:00"}, {"2024/02/29", "12:30:00"}, {"2024/02/29", "23:59:59"},
        {"2024/03/01", "00:00:00"}, {"2024/03/01", "00:00:01"}, {"2023/02/28", "23:59:59"},
        {"2023/03/01", "00:00:00"}, {"2024/12/31", "23:59:59"}, {"2025/01/01", "00:00:00"}};
    std::vector<TKytRecord> rows;
    for (size_t i = 0; i < stamps.size(); ++i) {
        // Every odd position is marked, so each range's marked subset differs from its whole
        // result.
        TKytRecord r = record(stamps[i].first, stamps[i].second, static_cast<int>(i % 2));
        ASSERT_TRUE(db->AddRecord(r));
        rows.push_back(r);
    }
    struct Range {
        std::string fromDate, fromTime, toDate, toTime;
    };
    const std::vector<Range> ranges = {
        {"2024/02/29", "00:00:00", "2024/02/29", "23:59:59"},  // a leap day, whole
        {"2024/02/28", "23:59:59", "2024/03/01", "00:00:00"},  // both ends on the edge seconds
        {"2024/02/29", "00:00:01", "2024/02/29", "23:59:58"},  // inside, missing both edges
        {"2023/12/31", "23:59:59", "2024/01/01", "00:00:00"},  // across the year
        {"2024/03/01", "00:00:00", "2024/02/29", "23:59:59"},  // reversed: nothing
        {"2023/02/28", "00:00:00", "2023/03/01", "00:00:00"},  // no leap day that year
    };
    for (const Range& r : ranges) {
        // The client joins double-quoted date and time with +, e.g. STARTDATE+STARTTIME >=
        // "2024/02/29"+"00:00:00". Both backends must compare the joined text.
        const std::string condition = "(CHANNEL.ID = RECORD.CH_ID) AND ((STARTDATE+STARTTIME >= \"" + r.fromDate +
                                      "\"+\"" + r.fromTime + "\" ) AND (STARTDATE+STARTTIME <= \"" + r.toDate +
                                      "\"+\"" + r.toTime + "\")) ORDER BY RECORD.ID DESC";
        std::vector<int32_t> expected;
        for (const TKytRecord& row : rows) {
            // The expected ids come from comparing the same joined text in C++. Dates are
            // yyyy/mm/dd and times hh:mm:ss, so text order is time order; the reversed range
            // matches nothing.
            const std::string at = row.STARTDATE + row.STARTTIME;
            if (at >= r.fromDate + r.fromTime && at <= r.toDate + r.toTime) expected.push_back(row.ID);
        }
        // Rows were filed one after another, so reversing them matches ORDER BY RECORD.ID DESC.
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(search(*db, condition), expected) << condition;
        // Marked only: the same range with FLAG.
        std::vector<int32_t> marked;
        for (int32_t id : expected)
            if (std::find_if(rows.begin(), rows.end(), [&](const TKytRecord& x) { return x.ID == id && x.FLAG; }) !=
                rows.end())
                marked.push_back(id);
        // The FLAG test is spliced in before ORDER BY, so it becomes part of the WHERE text.
        EXPECT_EQ(search(*db, condition.substr(0, condition.find(" ORDER BY")) + " AND ( (FLAG = True)) ORDER BY RECORD.ID DESC"),
                  marked);
    }
}

// A search that matches a few rows must not read the whole table: the date range and the mark go through
// their indexes.
TEST_P(BackendTest, DateRangeAndMarkedSearchesUseIndexes) {
    // This condition is written directly in SQL, with || joining text and single-quoted strings,
    // so the plan shows the backend's own choice.
    const std::string where =
        "WHERE (CHANNEL.ID = RECORD.CH_ID) AND ((STARTDATE||STARTTIME >= '2024/02/29'||'00:00:00') AND "
        "(STARTDATE||STARTTIME <= '2024/02/29'||'23:59:59'))";
    const std::string marked = "WHERE (CHANNEL.ID = RECORD.CH_ID) AND (FLAG = 1)";
    for (const std::string& w : {where, marked}) {
        const std::string sql = "SELECT RECORD.ID FROM RECORD, CHANNEL " + w + " ORDER BY RECORD.ID DESC";
        std::string plan;
        if (postgres()) {
            // With enable_seqscan off, PostgreSQL takes an index wherever one fits, so even a tiny
            // table shows whether a usable index exists.
            plan = server->one(settings.connInfo, "SET enable_seqscan = off; EXPLAIN " + sql);
            EXPECT_EQ(plan.find("Seq Scan on record"), std::string::npos) << plan;
            EXPECT_NE(plan.find("Index"), std::string::npos) << plan;
        } else {
            auto rows = db->OpenSelect("EXPLAIN QUERY PLAN " + sql);
            ASSERT_TRUE(rows);
            // The last column of each plan row holds the step text. All steps are joined so the
            // index step is found wherever it appears.
            for (const auto& row : rows->rows) plan += row.back() + "\n";
            EXPECT_NE(plan.find("SEARCH RECORD USING INDEX"), std::string::npos) << plan;
        }
    }
}

// Searches may read RECORD and CHANNEL and nothing else, and never write.
TEST_P(BackendTest, SearchesReadOnlyRecordAndChannel) {
    TKytRecord r = record("2024/01/01", "10:00:00");
    ASSERT_TRUE(db->AddRecord(r));
    // Each condition reads a table other than RECORD and CHANNEL, calls a server function, or
    // appends a second statement. search() must give -1 for each on both backends.
    const std::vector<std::string> refused = {
        "(RECORD.ID IN (SELECT ID FROM [USER]))",
        "(RECORD.ID IN (SELECT ID FROM SYSPARMS))",
        "(RECORD.ID > 0) AND (1 = (SELECT COUNT(*) FROM PHONEBOOK))",
        "(set_config('role', 'kovan', false) = 'x')",
        "(RECORD.ID = 1); DELETE FROM RECORD",
        "(RECORD.ID IN (SELECT ID FROM RECORD WHERE NUMBER = pg_read_file('/etc/passwd')))",
    };
    for (const std::string& c : refused) EXPECT_EQ(search(*db, c), std::vector<int32_t>{-1}) << c;
    // A plain condition still works afterwards, and the record is still there after the DELETE
    // attempt.
    EXPECT_EQ(search(*db, "(RECORD.ID > 0)"), std::vector<int32_t>{r.ID});
    EXPECT_TRUE(db->GetRecord(r.ID));
}

// A database of the first schema version (as earlier releases made it) is brought up to date on opening:
// its rows stay, and the recorder that opens it claims them.
TEST_P(BackendTest, AnOlderDatabaseIsUpgradedKeepingItsRows) {
    db.reset();
    std::string folder = temp.sub("Old");
    DatabaseSettings s = settings;
    if (postgres()) {
        s.connInfo = server->createDatabase();
        server->exec(s.connInfo, dbschema::kCreateTablesPostgres);
        // The old tables are handed to the kovan role, so ownership matches that of a database the
        // service made itself.
        server->exec(s.connInfo, "ALTER SCHEMA kovan OWNER TO kovan; ALTER TABLE kovan.record OWNER TO kovan; "
                                 "ALTER TABLE kovan.channel OWNER TO kovan; ALTER TABLE kovan.phonebook OWNER TO kovan; "
                                 "ALTER TABLE kovan.pbnumbers OWNER TO kovan; ALTER TABLE kovan.\"user\" OWNER TO kovan; "
                                 "ALTER TABLE kovan.sysparms OWNER TO kovan; " +
                                     std::string(dbschema::kInitialParms) + ";" +
                                     "CREATE TABLE kovan.schema_version (version INTEGER NOT NULL); "
                                     "ALTER TABLE kovan.schema_version OWNER TO kovan; "
                                     "INSERT INTO kovan.schema_version VALUES (1); "
                                     "INSERT INTO kovan.record (ch_id, type, number, startdate, starttime, soundfname) "
                                     "VALUES (1, 0, '555', '2020/01/01', '10:00:00', '1.wav')");
    } else {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/Kovan.db").flush();  // an empty file is an empty database
        RawDb raw(folder + "/Kovan.db");
        raw.exec(dbschema::kCreateTables);
        raw.exec(dbschema::kInitialParms);
        // user_version 1 marks the SQLite file as schema version 1, as the schema_version row does
        // on PostgreSQL.
        raw.exec("PRAGMA user_version = 1");
        raw.exec("INSERT INTO RECORD (CH_ID, TYPE, NUMBER, STARTDATE, STARTTIME, SOUNDFNAME) "
                 "VALUES (1, 0, '555', '2020/01/01', '10:00:00', '1.wav')");
    }
    s.recorderName = "merkez";
    // Opening with a recorder name runs the schema steps. The old record had no recorder and must
    // come back claimed by merkez.
    TDatabase upgraded(log.logger(), folder, ScramblerKeys{}, s);
    auto rows = upgraded.OpenSelect("SELECT NUMBER, RECORDER FROM RECORD");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->value(0, "NUMBER"), "555");
    EXPECT_EQ(rows->value(0, "RECORDER"), "merkez");
    auto lock = upgraded.lockConnection();
    EXPECT_EQ(upgraded.backend()->schemaVersion(), dbschema::latestVersion());
}

TEST(DatabaseSettingsTest, APasswordInTheConnectionTextIsRefusedAndNeverLogged) {
    TempFolder temp;
    LogCapture log(temp.path());
    DatabaseSettings s;
    s.driver = DatabaseSettings::kPostgres;
    // A password inside the connection text is refused. The error must point to a passfile and
    // must not repeat the password.
    s.connInfo = "host=/nonexistent dbname=kovan user=kovan password=Sekret123";
    try {
        TDatabase db(log.logger(), temp.sub("Data"), ScramblerKeys{}, s);
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find("Sekret123"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("passfile"), std::string::npos);
    }
    // With no password and an unreachable host, the connection error must quote the connection
    // text, dbname included.
    s.connInfo = "host=/nonexistent port=1 dbname=kovan user=kovan passfile=/nonexistent/pgpass";
    try {
        TDatabase db(log.logger(), temp.sub("Data"), ScramblerKeys{}, s);
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("dbname=kovan"), std::string::npos) << e.what();
    }
    s.driver = "oracle";
    // An unknown driver name throws the same error type.
    EXPECT_THROW(TDatabase(log.logger(), temp.sub("Data"), ScramblerKeys{}, s), EDatabaseError);
}

}  // namespace
}  // namespace kovan
