/*
 * Exercises TDatabase against a real SQLite file in a temporary folder. It covers table creation
 * and opening, the phone book, users and lines through their list classes, and system parameters
 * with the scrambled SMTP password. It also covers call records with their two-step file naming,
 * general statements, the connection, and moving the data folder. Each test builds its own folder,
 * log capture and database, so tests share no state. RawDb opens a second connection to read rows
 * as stored or to plant triggers that make a chosen step fail. log.take() returns the exact lines
 * logged since its last call, so tests also fix how many lines an operation writes.
 */
#include "service/db/TDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <functional>
#include <set>
#include <thread>

#include "common/model/TItemLists.h"
#include "common/security/EncDec.h"
#include "service/db/TKytRecordQuery.h"
#include "support/Polling.h"
#include "tests/service/db/DbTestSupport.h"

namespace kovan {
namespace {

using dbtest::LogCapture;
using dbtest::RawDb;
using dbtest::TempFolder;

// Member order matters. temp is built first and destroyed last, so the database and the logger are
// closed before their folder is removed.
class DatabaseTest : public ::testing::Test {
protected:
    // Building the fixture creates the database under Data. Every test therefore starts on a new
    // file holding only its initial rows.
    DatabaseTest() : log(temp.path()), db(std::make_unique<TDatabase>(log.logger(), temp.sub("Data"))) {}

    // The file TDatabase keeps in its data folder; every RawDb connection opens this path.
    std::string file() const { return temp.sub("Data") + "/Kovan.db"; }

    // Every text field is derived from the name, so values read back can be checked against known
    // texts. ID stays unset until AddPBEntry gives it.
    std::unique_ptr<TPBEntry> entry(const std::string& name, std::vector<std::string> numbers) {
        auto e = std::make_unique<TPBEntry>();
        e->PB_NAME = name;
        e->EMAIL = name + "@example.com";
        e->ADDRESS = "Street of " + name;
        e->NOTE = "note of " + name;
        e->numbers = std::move(numbers);
        return e;
    }

    // A record with fixed dates and times. SoundFName holds only the extension, because AddRecord
    // puts the new ID in front of it: ID 7 turns ".wav" into "7.wav".
    TKytRecord record(int32_t type, const std::string& number, const std::string& duration = "00:01:00") {
        TKytRecord r;
        r.CH_ID = 1;
        r.TYPE = type;
        r.NUMBER = number;
        r.STARTDATE = "2024/01/31";
        r.ENDDATE = "2024/01/31";
        r.STARTTIME = "10:00:00";
        r.ENDTIME = "10:01:00";
        r.DURATION = duration;
        r.SoundFName = ".wav";
        return r;
    }

    TempFolder temp;
    LogCapture log;
    // Held by pointer so a test can close the database and open a new one on the same folder.
    std::unique_ptr<TDatabase> db;
};

// ---- Creation and opening --------------------------------------------------------------------------------

TEST_F(DatabaseTest, FirstStartCreatesEveryTableWithItsColumnsAndTheInitialRows) {
    RawDb raw(file());
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"PHONEBOOK", "ID,PB_NAME,EMAIL,ADDRESS,NOTE"},
        {"PBNUMBERS", "PBNUMBER,PB_ID"},
        {"USER", "ID,NAME,DISABLED,PASSWORD,CLUE"},
        {"CHANNEL",
         "ID,DEVICE_ID,CH_NUMBER,CAPTION,RECORD_TYPE,DESIBEL,IDLETIME,MAX_REC_INTERVAL,DELETED,CONTROL,"
         "OFFHOOK,"
         "WARNING,TS,MANUALREC,SHOW_POPUP,POPUP_DURATION,TS_DURATION,TRCOUNT,RECORDER"},
        {"SYSPARMS",
         "ID,SERVER_NAME,FILE_KEEPING_DURATION,MIN_RECORD_LENGTH,NOTIFY_TO,SMTP_HOST,SMTP_PORT,SMTP_USER,"
         "SMTP_PASSWORD,SMTP_AuthRequired,TSFILE,WARNINGFILE,EXT_LINE_NO,SERVICE_NO,PREFIX,EMAIL_RULES,"
         "EMAIL_NUMBERS,ALLOW_NETWORK,LISTEN_LINE"},
        {"RECORD",
         "ID,CH_ID,TYPE,NUMBER,STARTDATE,ENDDATE,STARTTIME,ENDTIME,DURATION,DESC,SOUNDFNAME,FLAG,RECORDER"},
    };
    for (const auto& [table, columns] : tables) {
        std::string got;
        for (const auto& c : raw.rows("SELECT name FROM pragma_table_info('" + table + "')"))
            got += (got.empty() ? "" : ",") + c;
        EXPECT_EQ(got, columns) << table;
    }

    TGeneralParms parms;
    // Set before loading, so the test shows that LoadSysParms overwrites the field with the stored
    // empty password instead of leaving it.
    parms.SMTP_PASSWORD = "left over";
    ASSERT_TRUE(db->LoadSysParms(parms));
    EXPECT_EQ(parms.SERVER_NAME, "KOVAN");
    EXPECT_EQ(parms.EMAIL_RULES, "0000000");
    EXPECT_EQ(parms.FILE_KEEPING_DURATION, 0);
    EXPECT_EQ(parms.SMTP_PASSWORD, "");
    EXPECT_FALSE(parms.ALLOW_NETWORK);
    EXPECT_FALSE(parms.SMTP_AuthRequired);
    EXPECT_FALSE(parms.LISTEN_LINE);

    // The initial user is read through TUserList, which loads through the database. Its stored
    // password is the digest of an empty text.
    TUserList users(db.get());
    ASSERT_TRUE(users.reload());
    ASSERT_EQ(users.count(), 1);
    EXPECT_EQ(users.userAt(0)->NAME, "admin");
    EXPECT_EQ(users.userAt(0)->PASSWORD, PasswordDigest(""));
    EXPECT_FALSE(users.userAt(0)->DISABLED);
}

TEST_F(DatabaseTest, OpeningAgainKeepsTheDataAndAddsNoSecondInitialRow) {
    TKytRecord r = record(ctIncoming, "123");
    ASSERT_TRUE(db->AddRecord(r));
    // The database is closed and a new one is opened on the same folder, this time given with a
    // trailing slash; it must find the existing file and its record.
    db.reset();
    db = std::make_unique<TDatabase>(log.logger(), temp.sub("Data") + "/");
    EXPECT_NE(db->GetRecord(r.ID), nullptr);
    RawDb raw(file());
    // Exactly one USER row and one SYSPARMS row: the initial rows are added only when the file is
    // new.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM USER"), "1");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM SYSPARMS"), "1");
}

TEST(DatabaseOpen, AFileThatCannotBeOpenedStopsTheStartWithItsMessageAndIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& data)> prepare;
        const char* message;
    };
    // Each case puts the data folder into a state SQLite cannot use. Construction must throw
    // EDatabaseError, and its message must contain the given text.
    const std::vector<Case> cases = {
        {"not a database",
         [](const auto& data) {
             std::filesystem::create_directories(data);
             // 4096 'x' bytes do not begin with SQLite's header, so the file is not a database. A
             // zero-length file would instead be taken as an empty database.
             std::ofstream(data / "Kovan.db") << std::string(4096, 'x');
         },
         "file is not a database"},
        {"a folder in its place",
         [](const auto& data) { std::filesystem::create_directories(data / "Kovan.db"); }, "unable to open"},
        {"data folder under a file", [](const auto& data) { std::ofstream(data.parent_path()) << "x"; },
         "Not a directory"},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        LogCapture log(temp.path());
        std::filesystem::path data = temp.path() / "Data";
        // For this case the data folder sits below blocker, which prepare makes a regular file, so
        // Data cannot be created.
        if (std::string(c.what) == "data folder under a file") data = temp.path() / "blocker" / "Data";
        c.prepare(data);
        try {
            TDatabase db(log.logger(), data.string());
            ADD_FAILURE() << c.what << ": opened";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        // The unreadable file must come back byte for byte, so opening it did not replace it with
        // a new database.
        if (std::string(c.what) == "not a database") {
            std::ifstream in(data / "Kovan.db");
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content, std::string(4096, 'x'));
        }
    }
}

// A database the service could not write to would lose every record; it must not start on one.
TEST(DatabaseOpen, AReadOnlyDatabaseFileStopsTheStart) {
    TempFolder temp;
    LogCapture log(temp.path());
    const std::string data = temp.sub("Data");
    { TDatabase made(log.logger(), data); }
    const std::string file = data + "/Kovan.db";
    // Permission bits do not stop root; the immutable attribute does, where the file system has it.
    const bool root = geteuid() == 0;
    // For other users mode 0444 is enough. Root ignores mode bits, so chattr +i is used instead;
    // where the file system lacks the attribute the command fails and the test is skipped.
    const std::string protect = root ? "chattr +i '" + file + "' 2>/dev/null" : "chmod 0444 '" + file + "'";
    if (std::system(protect.c_str()) != 0) GTEST_SKIP() << "cannot make the database file read-only here";
    try {
        TDatabase db(log.logger(), data);
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
        // The refusal's message must mention reading, separating this case from a file that cannot
        // be opened at all.
        EXPECT_NE(std::string(e.what()).find("read"), std::string::npos) << e.what();
    }
    // The protection is removed even after a failed expectation, so TempFolder can delete the
    // file. An immutable file cannot be removed even by root.
    const std::string unprotect = root ? "chattr -i '" + file + "'" : "chmod 0644 '" + file + "'";
    EXPECT_EQ(std::system(unprotect.c_str()), 0);
}

// ---- Phone book ------------------------------------------------------------------------------------------

TEST_F(DatabaseTest, PhoneBookLoadsEntriesByNameThenIdWithTheirNumbersInOrder) {
    auto zeynep = entry("Zeynep", {"111", "222", "333"});
    auto ali = entry("Ali", {});
    // Two entries share a name, so the order between them must come from their IDs.
    auto ali2 = entry("Ali", {"444"});
    ASSERT_TRUE(db->AddPBEntry(*zeynep));
    ASSERT_TRUE(db->AddPBEntry(*ali));
    ASSERT_TRUE(db->AddPBEntry(*ali2));
    EXPECT_GT(zeynep->ID, 0);
    EXPECT_GT(ali->ID, zeynep->ID);
    EXPECT_GT(ali2->ID, ali->ID);

    // LoadPhoneBookNew sorts by name and then by ID, not by insertion order. The two entries with
    // the shared name come first although they were added after the third.
    TPhoneBook book;
    ASSERT_TRUE(db->LoadPhoneBookNew(book));
    ASSERT_EQ(book.count(), 3);
    book.resetIteration();
    const TPBEntry* first = book.next();
    const TPBEntry* second = book.next();
    const TPBEntry* third = book.next();
    EXPECT_EQ(first->ID, ali->ID);
    // An entry with no numbers still loads, with an empty list.
    EXPECT_TRUE(first->numbers.empty());
    EXPECT_EQ(second->ID, ali2->ID);
    EXPECT_EQ(second->numbers, std::vector<std::string>{"444"});
    EXPECT_EQ(third->ID, zeynep->ID);
    EXPECT_EQ(third->numbers, (std::vector<std::string>{"111", "222", "333"}));
    EXPECT_EQ(third->EMAIL, "Zeynep@example.com");
    EXPECT_EQ(third->ADDRESS, "Street of Zeynep");
    EXPECT_EQ(third->NOTE, "note of Zeynep");
}

TEST_F(DatabaseTest, PhoneBookNamesSortAndMatchAsTurkishText) {
    // Names are added out of order and mix letter case with Turkish letters, including dotless ı
    // and the dotted-less capital I.
    for (const char* name : {"Zeki", "çağrı merkezi", "Can", "ŞULE HANIM", "sema", "Işıl"}) {
        auto e = entry(name, {std::string(name).substr(0, 2)});
        ASSERT_TRUE(db->AddPBEntry(*e));
    }
    TPhoneBook book;
    ASSERT_TRUE(db->LoadPhoneBookNew(book));
    std::vector<std::string> names;
    book.resetIteration();
    while (book.hasNext()) names.push_back(book.next()->PB_NAME);
    // The order follows the Turkish alphabet and ignores letter case: ç after c, I/ı before s, and
    // ş/Ş after s.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Can", "çağrı merkezi", "Işıl", "sema", "ŞULE HANIM", "Zeki"}));
    // GetNumbers matches by Turkish case rules: a lower-case pattern finds the name stored in
    // capitals.
    EXPECT_EQ(db->GetNumbers("şule"), "\xc5\x9e,");  // the first two bytes of "ŞULE"
    EXPECT_EQ(db->GetNumbers("ışıl 1"), "");         // begins with "ışıl 1": no such name
    EXPECT_EQ(db->GetNumbers("IŞIL"), "I\xc5,");
}

TEST_F(DatabaseTest, PhoneBookTextsWithQuotesAndStatementsAreStoredAsTheyAre) {
    // The name, number and note carry quotes, a semicolon and a statement-ending sequence. Reading
    // them back unchanged shows none of them was taken as SQL.
    auto e = entry("O\"Brien's; x", {"1\"2"});
    e->NOTE = "\"); DELETE FROM PHONEBOOK; --";
    ASSERT_TRUE(db->AddPBEntry(*e));
    TPhoneBook book;
    ASSERT_TRUE(db->LoadPhoneBookNew(book));
    ASSERT_EQ(book.count(), 1);
    book.resetIteration();
    const TPBEntry* back = book.next();
    EXPECT_EQ(back->PB_NAME, "O\"Brien's; x");
    EXPECT_EQ(back->NOTE, "\"); DELETE FROM PHONEBOOK; --");
    EXPECT_EQ(back->numbers, std::vector<std::string>{"1\"2"});
}

TEST_F(DatabaseTest, UpdatingAnEntryReplacesItsFieldsAndNumbers) {
    auto e = entry("Ali", {"1", "2"});
    ASSERT_TRUE(db->AddPBEntry(*e));
    auto other = entry("Veli", {"9"});
    ASSERT_TRUE(db->AddPBEntry(*other));
    e->PB_NAME = "Ali Can";
    e->NOTE = "new";
    e->numbers = {"3"};
    // UpdatePBEntry rewrites the fields and replaces the numbers. 1 and 2 are gone, and 3 now
    // follows the other entry's 9 in rowid order; the other entry is untouched.
    ASSERT_TRUE(db->UpdatePBEntry(*e));
    RawDb raw(file());
    EXPECT_EQ(raw.rows("SELECT PB_NAME, NOTE FROM PHONEBOOK ORDER BY ID"),
              (std::vector<std::string>{"Ali Can|new", "Veli|note of Veli"}));
    EXPECT_EQ(raw.rows("SELECT PBNUMBER, PB_ID FROM PBNUMBERS ORDER BY rowid"),
              (std::vector<std::string>{"9|" + std::to_string(other->ID), "3|" + std::to_string(e->ID)}));
}

TEST_F(DatabaseTest, DeletingAnEntryDeletesEveryEntryOfThatNameAndTheirNumbers) {
    auto a = entry("Ali", {"1", "2"});
    auto b = entry("Ali", {"3"});
    auto c = entry("Alice", {"4"});
    ASSERT_TRUE(db->AddPBEntry(*a));
    ASSERT_TRUE(db->AddPBEntry(*b));
    ASSERT_TRUE(db->AddPBEntry(*c));
    // Deletion goes by name, not by ID. Both entries with that name go, with all their numbers,
    // while a longer name beginning with it stays.
    ASSERT_TRUE(db->DeletePBEntry(*a));
    RawDb raw(file());
    EXPECT_EQ(raw.rows("SELECT PB_NAME FROM PHONEBOOK"), std::vector<std::string>{"Alice"});
    EXPECT_EQ(raw.rows("SELECT PBNUMBER FROM PBNUMBERS"), std::vector<std::string>{"4"});
}

TEST_F(DatabaseTest, AddNumberAddsOnlyToAnExistingEntryAndRefusesAnIdThatIsNoNumber) {
    auto e = entry("Ali", {});
    ASSERT_TRUE(db->AddPBEntry(*e));
    // The blanks around the ID text are trimmed before it is used.
    EXPECT_TRUE(db->AddNumber(" " + std::to_string(e->ID) + " ", "555"));
    // An ID that names no entry still returns true, but adds no row and logs nothing; the single
    // log line comes from the next call.
    EXPECT_TRUE(db->AddNumber(std::to_string(e->ID + 100), "666"));
    // Text that is not a number returns false and logs one error.
    EXPECT_FALSE(db->AddNumber("1 OR 1=1", "777"));
    RawDb raw(file());
    EXPECT_EQ(raw.rows("SELECT PBNUMBER, PB_ID FROM PBNUMBERS"),
              std::vector<std::string>{"555|" + std::to_string(e->ID)});
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 checks that the line begins with the prefix.
    EXPECT_EQ(lines[0].rfind("E* HATA TDatabase.Add Number - ", 0), 0u) << lines[0];
}

TEST_F(DatabaseTest, GetNumbersChoosesTheMatchKindByTheMarkerAfterTheFirstBlank) {
    // Results are each matching entry's numbers followed by a comma, in the order the entries were
    // added.
    const std::vector<std::pair<std::string, std::vector<std::string>>> book = {
        {"ali veli", {"1"}},  {"Kali", {"2", "3"}}, {"ali 1 can", {"4"}},
        {"can ali 2", {"5"}}, {"velika", {"6"}},    {"x\"y", {"7"}},
    };
    for (const auto& [name, numbers] : book) {
        auto e = entry(name, numbers);
        ASSERT_TRUE(db->AddPBEntry(*e));
    }
    // In these cases a 1 after the first blank matches names beginning with the whole pattern, and
    // a 2 matches names ending with it. Any other character after the blank, or no blank at all,
    // matches names containing the pattern.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ali", "1,2,3,4,5,"},  // contains, letter case ignored
        {"ali 1", "4,"},        // begins with "ali 1"
        {"ali 2", "5,"},        // ends with "ali 2"
        {"li v", "1,"},         // a blank followed by another character: contains
        {"nobody", ""},        {"x\"y", "7,"},
    };
    for (const auto& [pattern, expected] : cases) EXPECT_EQ(db->GetNumbers(pattern), expected) << pattern;
}

// ---- Users and lines through the lists -------------------------------------------------------------------

TEST_F(DatabaseTest, UserListStoresThroughTheDatabaseAndReadsBackTheSameIds) {
    TUserList users(db.get());
    ASSERT_TRUE(users.reload());
    auto u = std::make_unique<TUser>();
    // The name and the clue carry quotes and statement text. USER still existing, and holding 2
    // rows and then 1, shows these were stored as plain values.
    u->NAME = "x'); DROP TABLE [USER]; --";
    u->PASSWORD = PasswordDigest("secret");
    u->DISABLED = true;
    u->CLUE = "the \"usual\"";
    // add stores the new user through the database and returns its ID, which must be positive.
    const int id = users.add(nullptr, std::move(u));
    ASSERT_GT(id, 0);

    // The change is given as a separate object carrying only the ID and the new values; the list
    // matches it by ID.
    TUser changed;
    changed.setId(id);
    changed.NAME = "veli";
    changed.PASSWORD = PasswordDigest("other");
    changed.DISABLED = false;
    changed.CLUE = "";
    ASSERT_TRUE(users.update(nullptr, changed));

    // A second list reloaded from the file shows the change reached the database, not only the
    // first list's copy.
    TUserList again(db.get());
    ASSERT_TRUE(again.reload());
    ASSERT_EQ(again.count(), 2);
    const TUser* back = static_cast<TUser*>(again.findById(id));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->NAME, "veli");
    EXPECT_EQ(back->PASSWORD, PasswordDigest("other"));
    EXPECT_FALSE(back->DISABLED);

    ASSERT_TRUE(users.remove(nullptr, id));
    TUserList third(db.get());
    ASSERT_TRUE(third.reload());
    EXPECT_EQ(third.count(), 1);
}

TEST_F(DatabaseTest, BooleansAreWrittenAsDigitsAndReadByTheTextRule) {
    TUserList users(db.get());
    auto u = std::make_unique<TUser>();
    u->NAME = "b";
    u->DISABLED = true;
    const int id = users.add(nullptr, std::move(u));
    RawDb raw(file());
    // A true flag is stored as the digit 1.
    EXPECT_EQ(raw.one("SELECT DISABLED FROM USER WHERE ID = " + std::to_string(id)), "1");
    // Values are planted through the raw connection. '0', 'false' in any letter case and 0 read as
    // false; another text such as 'yes', or a nonzero number such as -1, reads as true.
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{{"'0'", false},
                                                                                    {"'false'", false},
                                                                                    {"'FALSE'", false},
                                                                                    {"0", false},
                                                                                    {"'yes'", true},
                                                                                    {"-1", true}}) {
        raw.exec("UPDATE USER SET DISABLED = " + stored + " WHERE ID = " + std::to_string(id));
        // A new list each round reads the value from the file instead of keeping an earlier load.
        TUserList l(db.get());
        ASSERT_TRUE(l.reload());
        EXPECT_EQ(static_cast<TUser*>(l.findById(id))->DISABLED, expected) << stored;
    }
}

TEST_F(DatabaseTest, ChannelSettingsRoundTripAndUpdateNeverMovesALineToAnotherDevice) {
    TChannelPropertyList lines(db.get());
    ASSERT_TRUE(lines.reload());
    auto p = std::make_unique<TChannelProperties>();
    p->setDeviceId("123456");
    p->CH_NUMBER = 2;
    p->setCaption("Mutfak \"arka\"");
    p->RECORD_TYPE = 2;
    p->DESIBEL = 37;
    p->IDLETIME = 5;
    p->MAX_REC_INTERVAL = 60;
    p->DELETED = 0;
    p->CONTROL = 0;
    p->OFFHOOK = 7;
    p->WARNING = 1;
    p->TS = 1;
    p->MANUALREC = 1;
    p->SHOW_POPUP = 2;
    p->POPUP_DURATION = 15;
    p->TS_DURATION = 30;
    p->TRCOUNT = 4;
    const int id = lines.add(nullptr, std::move(p));
    ASSERT_GT(id, 0);

    RawDb raw(file());
    // These settings are stored as text: typeof(OFFHOOK) is 'text' although the value is a number.
    EXPECT_EQ(raw.one("SELECT CONTROL, OFFHOOK, WARNING, TS, MANUALREC, typeof(OFFHOOK) FROM CHANNEL"),
              "0|7|1|1|1|text");

    // The change carries a different device and channel number; the check below shows neither
    // reaches the row.
    TChannelProperties changed;
    changed.setId(id);
    changed.setDeviceId("999999");
    changed.CH_NUMBER = 1;
    changed.setCaption("Salon");
    changed.OFFHOOK = 3;
    changed.TRCOUNT = 2;
    ASSERT_TRUE(lines.update(nullptr, changed));

    TChannelPropertyList again(db.get());
    ASSERT_TRUE(again.reload());
    const TChannelProperties* back = again.findChannel(id);
    ASSERT_NE(back, nullptr);
    // The device ID and channel number keep their stored values, while the caption, OFFHOOK and
    // TRCOUNT take the new ones.
    EXPECT_EQ(back->deviceId(), "123456");
    EXPECT_EQ(back->CH_NUMBER, 2);
    EXPECT_EQ(back->caption(), "Salon");
    EXPECT_EQ(back->OFFHOOK, 3);
    EXPECT_EQ(back->TRCOUNT, 2);
    // DESIBEL was 37 and was not set on the change, yet it comes back 0. The update writes this
    // field from the object too, instead of keeping the stored value.
    EXPECT_EQ(back->DESIBEL, 0);

    ASSERT_TRUE(lines.remove(nullptr, id));
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM CHANNEL"), "0");
}

TEST_F(DatabaseTest, EmptyTextHeldChannelSettingsReadAsTheirDefaults) {
    RawDb raw(file());
    // Only the device and the channel number are given, so every other column holds the table's
    // default.
    raw.exec("INSERT INTO CHANNEL (DEVICE_ID, CH_NUMBER) VALUES ('1', 1)");
    TChannelPropertyList lines(db.get());
    ASSERT_TRUE(lines.reload());
    ASSERT_EQ(lines.count(), 1);
    const TChannelProperties* p = lines.channelAt(0);
    // Settings held as empty text read back as fixed defaults: CONTROL 1, OFFHOOK 3, the other
    // flags 0 and an empty caption.
    EXPECT_EQ(p->CONTROL, 1);
    EXPECT_EQ(p->OFFHOOK, 3);
    EXPECT_EQ(p->WARNING, 0);
    EXPECT_EQ(p->TS, 0);
    EXPECT_EQ(p->MANUALREC, 0);
    EXPECT_EQ(p->caption(), "");
}

// ---- System parameters -----------------------------------------------------------------------------------

TEST_F(DatabaseTest, SystemParametersRoundTripWithTheSmtpPasswordStoredScrambled) {
    TGeneralParms parms;
    parms.SERVER_NAME = "Merkez";
    // dataFolder has no column. The loaded copy keeps the caller's own value, as the comparison
    // below shows.
    parms.dataFolder = "/not/stored";
    parms.FILE_KEEPING_DURATION = 90;
    parms.MIN_RECORD_LENGTH = 3;
    parms.NOTIFY_TO = "a@b.com";
    parms.SMTP_HOST = "smtp.b.com";
    parms.SMTP_PORT = "587";
    parms.SMTP_USER = "user";
    parms.SMTP_PASSWORD = "p\"ass'word";
    parms.SMTP_AuthRequired = true;
    parms.TSFILE = "ts.wav";
    parms.WARNINGFILE = "w.wav";
    parms.EXT_LINE_NO = "9";
    parms.SERVICE_NO = "444";
    parms.PREFIX = "0";
    parms.EMAIL_RULES = "1010100";
    parms.EMAIL_NUMBERS = "123,456";
    parms.ALLOW_NETWORK = true;
    parms.LISTEN_LINE = true;
    ASSERT_TRUE(db->SaveGParms(parms));

    RawDb raw(file());
    // The column holds ScrambleText of the password, not the password itself.
    EXPECT_EQ(raw.one("SELECT SMTP_PASSWORD FROM SYSPARMS"), ScrambleText(parms.SMTP_PASSWORD));
    // The three booleans are stored as digits as well.
    EXPECT_EQ(raw.one("SELECT SMTP_AuthRequired, ALLOW_NETWORK, LISTEN_LINE FROM SYSPARMS"), "1|1|1");

    TGeneralParms back;
    back.dataFolder = "/mine";
    ASSERT_TRUE(db->LoadSysParms(back));
    TGeneralParms expected = parms;
    expected.dataFolder = "/mine";
    // Equality of the whole object covers every field, including the password after unscrambling.
    EXPECT_EQ(back, expected);

    // An empty password is stored empty, not as the scrambled empty text.
    parms.SMTP_PASSWORD.clear();
    ASSERT_TRUE(db->SaveGParms(parms));
    EXPECT_EQ(raw.one("SELECT SMTP_PASSWORD FROM SYSPARMS"), "");
}

TEST_F(DatabaseTest, TheScramblerKeysOfTheInstallationAreThoseOfTheStoredPassword) {
    // Keys for this installation, given to the constructor; they replace the default keys for
    // scrambling and unscrambling.
    ScramblerKeys own;
    own.seed = 12345;
    own.multiplier = 69069;
    own.addend = 1;
    db.reset();
    db = std::make_unique<TDatabase>(log.logger(), temp.sub("Data"), own);
    TGeneralParms parms;
    ASSERT_TRUE(db->LoadSysParms(parms));
    parms.SMTP_PASSWORD = "gizli";
    ASSERT_TRUE(db->SaveGParms(parms));
    RawDb raw(file());
    // The stored text equals the scrambling with these keys, not with the defaults.
    EXPECT_EQ(raw.one("SELECT SMTP_PASSWORD FROM SYSPARMS"), ScrambleText("gizli", own));

    TGeneralParms back;
    ASSERT_TRUE(db->LoadSysParms(back));
    EXPECT_EQ(back.SMTP_PASSWORD, "gizli");

    db.reset();
    db = std::make_unique<TDatabase>(log.logger(), temp.sub("Data"));
    ASSERT_TRUE(db->LoadSysParms(back));
    // Reopened with the default keys, the same stored text no longer unscrambles to the password,
    // so the keys have to stay with the installation.
    EXPECT_NE(back.SMTP_PASSWORD, "gizli");
}

// ---- Call records ----------------------------------------------------------------------------------------

TEST_F(DatabaseTest, AddRecordGivesTheIdAndPutsItInFrontOfTheFileNameInObjectAndTable) {
    TKytRecord r = record(ctIncoming, "05321234567");
    r.DESC = "say \"hi\" & it's";
    r.FLAG = true;
    ASSERT_TRUE(db->AddRecord(r));
    ASSERT_GT(r.ID, 0);
    // The new ID is put in front of the file name. GetRecord then returning an equal record shows
    // the stored row carries it too.
    EXPECT_EQ(r.SoundFName, std::to_string(r.ID) + ".wav");
    auto back = db->GetRecord(r.ID);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, r);

    TKytRecord second = record(ctOutgoing, "1");
    ASSERT_TRUE(db->AddRecord(second));
    // IDs grow from one record to the next.
    EXPECT_GT(second.ID, r.ID);
}

TEST_F(DatabaseTest, TheLatestMicrophoneRecordStandsForTheLargestId) {
    // With no records the marker finds nothing and returns nullptr.
    EXPECT_EQ(db->GetRecord(kLatestMicrophoneRecord), nullptr);
    TKytRecord mic1 = record(ctMicrophone, "");
    TKytRecord call = record(ctIncoming, "1");
    TKytRecord mic2 = record(ctMicrophone, "");
    TKytRecord later = record(ctOutgoing, "2");
    for (TKytRecord* r : {&mic1, &call, &mic2, &later}) ASSERT_TRUE(db->AddRecord(*r));
    auto latest = db->GetRecord(kLatestMicrophoneRecord);
    ASSERT_NE(latest, nullptr);
    // kLatestMicrophoneRecord picks the microphone record with the largest ID and passes over the
    // later outgoing record.
    EXPECT_EQ(latest->ID, mic2.ID);
    // An ID above every record gives nullptr, not an exception.
    EXPECT_EQ(db->GetRecord(later.ID + 1000), nullptr);
}

TEST_F(DatabaseTest, NotesAndDeletionByIdText) {
    TKytRecord r = record(ctIncoming, "1");
    ASSERT_TRUE(db->AddRecord(r));
    r.DESC = "\"quoted\" note";
    r.FLAG = true;
    // NUMBER is changed on the object to show that UpdateRecordNote writes only DESC and FLAG.
    r.NUMBER = "must not be written";
    ASSERT_TRUE(db->UpdateRecordNote(r));
    auto back = db->GetRecord(r.ID);
    EXPECT_EQ(back->DESC, "\"quoted\" note");
    EXPECT_TRUE(back->FLAG);
    EXPECT_EQ(back->NUMBER, "1");

    // An ID text followed by more SQL is refused, and the record stays.
    EXPECT_FALSE(db->DeleteRecordById(std::to_string(r.ID) + " OR 1=1"));
    EXPECT_NE(db->GetRecord(r.ID), nullptr);
    // Leading blanks are trimmed, so this deletes the record.
    EXPECT_TRUE(db->DeleteRecordById(" " + std::to_string(r.ID)));
    EXPECT_EQ(db->GetRecord(r.ID), nullptr);
}

TEST_F(DatabaseTest, AFailedSecondStepOfAddRecordLeavesNeitherIdNorRow) {
    RawDb raw(file());
    // The trigger aborts the update that writes SOUNDFNAME, the step that comes after the row is
    // inserted.
    raw.exec(
        "CREATE TRIGGER refuse_rename BEFORE UPDATE OF SOUNDFNAME ON RECORD BEGIN SELECT RAISE(ABORT, 'disk "
        "says no'); END");
    TKytRecord r = record(ctIncoming, "1");
    EXPECT_FALSE(db->AddRecord(r));
    // Both the object and the table are put back: the ID stays 0, SoundFName keeps only the
    // extension and no row remains.
    EXPECT_EQ(r.ID, 0);
    EXPECT_EQ(r.SoundFName, ".wav");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM RECORD"), "0");
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // One line is logged: the fixed prefix followed by the trigger's message.
    EXPECT_EQ(lines[0], "E* HATA TDatabase.AddRecord - disk says no");
}

// A reader on its own connection (another program, a backup) reading while records are added never sees
// a row that does not yet name its final file.
TEST_F(DatabaseTest, ARecordIsVisibleOnlyWithItsFinalFileName) {
    std::atomic<bool> done{false};
    std::atomic<int> rowsSeen{0};
    std::vector<std::string> unfinished;
    // The reader polls on its own connection until the writer is done. Any row whose file name is
    // not its ID followed by .wav would be a row seen between the two steps.
    std::thread reader([&] {
        RawDb raw(file());
        while (!done) {
            for (const std::string& row : raw.rows("SELECT ID, SOUNDFNAME FROM RECORD")) {
                ++rowsSeen;
                const std::string id = row.substr(0, row.find('|'));
                // unfinished is written only by the reader and read only after join, so it needs
                // no lock.
                if (row != id + "|" + id + ".wav") unfinished.push_back(row);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        TKytRecord r = record(ctIncoming, std::to_string(i));
        ASSERT_TRUE(db->AddRecord(r));
    }
    // Waiting for at least one row seen keeps the test from passing without the reader ever having
    // read a row.
    ASSERT_TRUE(test::waitFor([&] { return rowsSeen.load() > 0; }));
    done = true;
    reader.join();
    EXPECT_TRUE(unfinished.empty()) << ::testing::PrintToString(unfinished);
}

// The place step runs inside the record's transaction: refused, it leaves no row and the id is used by
// the next record; a commit that fails after the file was placed takes the file back.
TEST_F(DatabaseTest, AddRecordCommitsOnlyWhenTheFileWasPlaced) {
    std::vector<std::string> placed, unplaced;
    // place(accept) makes a callback that records each call as "ID name" and answers accept.
    // unplace records the calls that take a placed file back.
    auto place = [&](bool accept) {
        return [&, accept](int32_t id, const std::string& name) {
            placed.push_back(std::to_string(id) + " " + name);
            return accept;
        };
    };
    auto unplace = [&](int32_t id, const std::string& name) {
        unplaced.push_back(std::to_string(id) + " " + name);
    };

    TKytRecord refused = record(ctIncoming, "1");
    // A refused place returns false, leaves no row and leaves the object as it was.
    EXPECT_FALSE(db->AddRecord(refused, place(false), unplace));
    EXPECT_EQ(refused.ID, 0);
    EXPECT_EQ(refused.SoundFName, ".wav");
    RawDb raw(file());
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM RECORD"), "0");

    TKytRecord stored = record(ctIncoming, "2");
    EXPECT_TRUE(db->AddRecord(stored, place(true), unplace));
    // ID 1 again: the refused record's ID was not kept, so the next record gets it.
    EXPECT_EQ(stored.ID, 1);
    // place was called twice with the same ID and name, once for the refused record and once for
    // this one.
    EXPECT_EQ(placed, (std::vector<std::string>{"1 1.wav", "1 1.wav"}));
    EXPECT_TRUE(unplaced.empty());

    // the commit fails (a deferred foreign-key check stands for a disk that refuses the commit)
    raw.exec("CREATE TABLE PARENT (ID INTEGER PRIMARY KEY)");
    // A deferred foreign key is checked only at commit. The trigger's insert succeeds, and the
    // commit then fails.
    raw.exec("CREATE TABLE GUARD (RID INTEGER REFERENCES PARENT(ID) DEFERRABLE INITIALLY DEFERRED)");
    raw.exec(
        "CREATE TRIGGER guard AFTER UPDATE OF SOUNDFNAME ON RECORD BEGIN INSERT INTO GUARD VALUES (NEW.ID); "
        "END");
    // foreign_keys is a setting of each connection, so it is turned on through TDatabase's own
    // connection, the one that commits.
    db->ExecuteStatement("PRAGMA foreign_keys = ON");
    TKytRecord late = record(ctIncoming, "3");
    EXPECT_FALSE(db->AddRecord(late, place(true), unplace));
    EXPECT_EQ(late.ID, 0);
    // The file was placed for ID 2 and then taken back, with the same ID and name, after the
    // commit failed.
    EXPECT_EQ(unplaced, std::vector<std::string>{"2 2.wav"});
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM RECORD"), "1");
}

TEST_F(DatabaseTest, RecordIdsCanBeRaisedAboveFilesOnDiskButNeverLowered) {
    struct Case {
        // The largest ID among the files on disk, as handed to RaiseRecordIdsAbove.
        int64_t highest;
        std::optional<int64_t> wouldHaveBeen;  // nothing: no change
        // The ID the record added after the call must receive.
        int32_t nextId;
    };
    // One after the other on the same database: records 1..3 exist when the table starts.
    for (int i = 0; i < 3; ++i) {
        TKytRecord r = record(ctIncoming, "x");
        ASSERT_TRUE(db->AddRecord(r));
    }
    // The cases run in order on one database. 2 and 3 do not exceed the existing IDs, so nothing
    // changes and the next IDs are 4 and 5. 40 returns 6, the ID that would have come, and the
    // next is 41. 10 is below that, so nothing changes and the next is 42.
    const Case cases[] = {{2, std::nullopt, 4}, {3, std::nullopt, 5}, {40, 6, 41}, {10, std::nullopt, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highest);
        EXPECT_EQ(db->RaiseRecordIdsAbove(c.highest), c.wouldHaveBeen);
        TKytRecord r = record(ctIncoming, "y");
        ASSERT_TRUE(db->AddRecord(r));
        EXPECT_EQ(r.ID, c.nextId);
    }
    // a fresh database (no record yet) too
    TempFolder other;
    TDatabase fresh(log.logger(), other.sub("Data"));
    // On an empty table the call returns 1, the ID the first record would have had, and the first
    // record then gets 101.
    EXPECT_EQ(fresh.RaiseRecordIdsAbove(100), 1);
    TKytRecord r = record(ctIncoming, "z");
    ASSERT_TRUE(fresh.AddRecord(r));
    EXPECT_EQ(r.ID, 101);
}

// Every writing operation rolls back what it did before its failure.
TEST_F(DatabaseTest, AFailureHalfWayRollsTheWholeOperationBack) {
    RawDb raw(file());
    // The trigger refuses only the number 'bad'. The first number of each list is therefore
    // written before the failure.
    raw.exec(
        "CREATE TRIGGER refuse_number BEFORE INSERT ON PBNUMBERS WHEN NEW.PBNUMBER = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'bad number'); END");
    auto e = entry("Ali", {"1", "bad"});
    EXPECT_FALSE(db->AddPBEntry(*e));
    // Neither the entry nor its first number remains.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM PHONEBOOK"), "0");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM PBNUMBERS"), "0");

    auto good = entry("Veli", {"1"});
    ASSERT_TRUE(db->AddPBEntry(*good));
    good->PB_NAME = "Changed";
    good->numbers = {"2", "bad"};
    EXPECT_FALSE(db->UpdatePBEntry(*good));
    // The old name and the old number are still there, so the rename and the replacement of
    // numbers were both undone.
    EXPECT_EQ(raw.rows("SELECT PB_NAME FROM PHONEBOOK"), std::vector<std::string>{"Veli"});
    EXPECT_EQ(raw.rows("SELECT PBNUMBER FROM PBNUMBERS"), std::vector<std::string>{"1"});
    // Exactly one error line per failed operation, each with its own prefix.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"E* HATA TDatabase.AddPBEntry- bad number",
                                                    "E* HATA TDatabase.UpdatePBEntry - bad number"}));
}

// With its table gone every operation fails; each names itself with its own prefix.
TEST_F(DatabaseTest, EachOperationLogsItsFailureWithItsOwnPrefix) {
    RawDb raw(file());
    // Renaming instead of dropping keeps the rows, but every statement naming these tables fails
    // with "no such table".
    for (const char* t : {"PHONEBOOK", "PBNUMBERS", "USER", "CHANNEL", "SYSPARMS", "RECORD"})
        raw.exec(std::string("ALTER TABLE \"") + t + "\" RENAME TO \"" + t + "_gone\"");
    TPBEntry e;
    e.PB_NAME = "x";
    TUser u;
    TChannelProperties p;
    TGeneralParms g;
    TKytRecord r;
    TPhoneBook book;
    TUserList users(db.get());
    TChannelPropertyList lines(db.get());
    // Each case pairs an operation with the exact prefix of its error line, which SQLite's message
    // then follows; the prefixes differ in wording and spacing. GetNumbers gives an empty text on
    // failure, so its case tests for non-empty to turn failure into false.
    const std::vector<std::pair<std::function<bool()>, std::string>> cases = {
        {[&] { return db->LoadPhoneBookNew(book); }, "ERROR in TDatabase.LoadPhoneBookNew - "},
        {[&] { return db->AddPBEntry(e); }, "HATA TDatabase.AddPBEntry- "},
        {[&] { return db->UpdatePBEntry(e); }, "HATA TDatabase.UpdatePBEntry - "},
        {[&] { return db->DeletePBEntry(e); }, "HATA TDatabase.DeletePBEntry - "},
        {[&] { return db->AddNumber("1", "2"); }, "HATA TDatabase.Add Number - "},
        {[&] { return !db->GetNumbers("a").empty(); }, "HATA TDatabase.GetNumbers - "},
        {[&] { return db->LoadUserList(users); }, "ERROR in TDatabase.LoadUserList - "},
        {[&] { return db->AddUser(u); }, "HATA TDatabase.AddUser - "},
        {[&] { return db->UpdateUser(u); }, "HATA TDatabase.UpdateUser - "},
        {[&] { return db->DeleteUser(u); }, "HATA TDatabase.DeleteUser - "},
        {[&] { return db->LoadChannelList(lines); }, "ERROR in TDatabase.LoadChannelList- "},
        {[&] { return db->AddChannel(p); }, "HATA TDatabase.AddChannel - "},
        {[&] { return db->UpdateChannel(p); }, "HATA TDatabase.UpdateChannel - "},
        {[&] { return db->DeleteChannel(p); }, "HATA TDatabase.DeleteChannel- "},
        {[&] { return db->LoadSysParms(g); }, "ERROR in TDatabase.LoadSysParms - "},
        {[&] { return db->SaveGParms(g); }, "HATA TDatabase.SaveGParms - "},
        {[&] { return db->AddRecord(r); }, "HATA TDatabase.AddRecord - "},
        {[&] { return db->UpdateRecordNote(r); }, "HATA TDatabase.UpdateRecordNote - "},
        {[&] { return db->DeleteRecordById("1"); }, "HATA TDatabase.DeleteRecordById - "},
    };
    for (const auto& [operation, prefix] : cases) {
        EXPECT_FALSE(operation()) << prefix;
        // take() after each case ties each line to the operation that wrote it.
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u) << prefix;
        EXPECT_EQ(lines[0].rfind("E* " + prefix + "no such table", 0), 0u) << lines[0];
    }
    // These hand their failure to the caller instead.
    EXPECT_THROW(db->GetRecord(1), EDatabaseError);
    EXPECT_THROW(db->ExecuteStatement("DELETE FROM RECORD"), EDatabaseError);
    EXPECT_FALSE(db->OpenSelect("SELECT * FROM RECORD").has_value());
    EXPECT_TRUE(log.take().empty());
}

// ---- General statements and the connection
// -----------------------------------------------------------------

TEST_F(DatabaseTest, GeneralStatementsBindTheirValuesAndRunOneStatementOnly) {
    for (const char* date : {"2024/01/01", "2024/01/02", "2024/02/01"}) {
        TKytRecord r = record(ctIncoming, "1");
        r.STARTDATE = date;
        ASSERT_TRUE(db->AddRecord(r));
    }
    // The ? placeholders take their values from the list given after the SQL.
    auto oldest = db->OpenSelect("SELECT * FROM RECORD WHERE STARTDATE <= ? ORDER BY STARTDATE LIMIT 1",
                                 {std::string("2024/01/15")});
    ASSERT_TRUE(oldest.has_value());
    ASSERT_EQ(oldest->rows.size(), 1u);
    // value() finds the column by name ignoring letter case, and gives an empty text for a column
    // that does not exist.
    EXPECT_EQ(oldest->value(0, "startdate"), "2024/01/01");
    EXPECT_EQ(oldest->value(0, "no such column"), "");

    // ExecuteStatement returns the number of rows changed.
    EXPECT_EQ(db->ExecuteStatement("DELETE FROM RECORD WHERE STARTDATE = ?", {std::string("2024/01/02")}), 1);
    // A second statement after the first makes OpenSelect refuse the whole text, and OpenSelect
    // also refuses a DELETE.
    EXPECT_FALSE(db->OpenSelect("SELECT COUNT(*) FROM RECORD; DELETE FROM RECORD").has_value());
    EXPECT_FALSE(db->OpenSelect("DELETE FROM RECORD").has_value());
    // ExecuteStatement throws on two statements, and on a placeholder left without a value.
    EXPECT_THROW(db->ExecuteStatement("DELETE FROM RECORD WHERE ID = 1; DELETE FROM RECORD"), EDatabaseError);
    EXPECT_THROW(db->ExecuteStatement("DELETE FROM RECORD WHERE ID = ?"), EDatabaseError);  // value missing
    // Two rows remain, so none of the refused texts ran.
    EXPECT_EQ(db->OpenSelect("SELECT COUNT(*) FROM RECORD")->rows[0][0], "2");
}

TEST_F(DatabaseTest, ReopeningIsRefusedWhileASearchIsOpen) {
    TKytRecord r = record(ctIncoming, "1");
    ASSERT_TRUE(db->AddRecord(r));
    {
        // The query counts as an open data set for as long as it lives.
        TKytRecordQuery query(*db);
        query.SetCriteria("1=1");
        // On failure the logged lines are printed to show why the query did not open.
        ASSERT_TRUE(query.isOpen()) << ::testing::PrintToString(log.take());
        EXPECT_EQ(db->openDataSets(), 1);
        // Reopening is refused while a data set is open, and the database stays usable through it.
        EXPECT_FALSE(db->ReopenConnection());
        EXPECT_NE(db->GetRecord(r.ID), nullptr);
    }
    // Destroying the query closes its data set, and reopening then succeeds.
    EXPECT_EQ(db->openDataSets(), 0);
    EXPECT_TRUE(db->ReopenConnection());
    EXPECT_NE(db->GetRecord(r.ID), nullptr);
}

TEST_F(DatabaseTest, ThreadsWritingAtOnceAllGetTheirOwnIds) {
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::vector<int32_t>> ids(kThreads);
    {
        // jthreads join when the block ends, so every vector in ids is complete before it is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    TKytRecord r = record(ctIncoming, std::to_string(t));
                    // Each thread writes only its own vector, so no lock is needed.
                    if (db->AddRecord(r)) ids[t].push_back(r.ID);
                    auto e = entry("T" + std::to_string(t), {std::to_string(i)});
                    db->AddPBEntry(*e);
                }
            });
    }
    std::set<int32_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    // 4 threads × 50 records give 200 distinct IDs: every AddRecord succeeded and no two shared an
    // ID.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    RawDb raw(file());
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM PBNUMBERS"), std::to_string(kThreads * kEach));
    // Each row's file name matches its own ID, so the two steps of one AddRecord never mixed with
    // another thread's.
    for (int32_t id : all)
        EXPECT_EQ(raw.one("SELECT SOUNDFNAME FROM RECORD WHERE ID = " + std::to_string(id)),
                  std::to_string(id) + ".wav");
}

// ---- Moving the data folder -----------------------------------------------------------------------------

class DataFolderMoveTest : public DatabaseTest {
protected:
    // Puts a sound file under Data/RES and one record in the database, so a move can be checked
    // for copied files and kept records. current holds the loaded parameters together with the
    // data folder in use.
    DataFolderMoveTest() {
        std::filesystem::create_directories(temp.path() / "Data" / "RES");
        std::ofstream(temp.path() / "Data" / "RES" / "a.wav") << "sound";
        kept = record(ctIncoming, "kept");
        EXPECT_TRUE(db->AddRecord(kept));
        EXPECT_TRUE(db->LoadSysParms(current));
        current.dataFolder = temp.sub("Data");
        move.userName = "bob";
        // closeRequesterSearch is counted, and devicesAttached answers whatever the test set in
        // devices.
        move.closeRequesterSearch = [this] { ++closed; };
        move.devicesAttached = [this] { return devices; };
    }

    // Asks for the given folder with a changed server name, so the outcome shows whether the
    // parameters were saved. MoveDataFolder may update current.
    std::string moveTo(const std::string& folder) {
        TGeneralParms requested = current;
        requested.SERVER_NAME = "Yeni";
        requested.dataFolder = folder;
        return db->MoveDataFolder(current, requested, move);
    }

    // Reads the server name stored in a data folder's database through a separate connection.
    std::string storedServerName(const std::string& dataFolder) {
        RawDb raw(dataFolder + "/Kovan.db");
        return raw.one("SELECT SERVER_NAME FROM SYSPARMS");
    }

    // The data folder in use, its database and its files are as before the request.
    void expectOldDataInUse() {
        EXPECT_EQ(db->dataFolder(), temp.sub("Data"));
        EXPECT_NE(db->GetRecord(kept.ID), nullptr);
        EXPECT_TRUE(std::filesystem::exists(temp.path() / "Data" / "RES" / "a.wav"));
        RawDb raw(file());
        EXPECT_EQ(raw.one("SELECT COUNT(*) FROM RECORD"), "1");
    }

    TKytRecord kept;
    TGeneralParms current;
    TDatabase::DataFolderMove move;
    int closed = 0;
    bool devices = false;
};

TEST_F(DataFolderMoveTest, TheCurrentFolderInAnyLetterCaseOnlySavesTheParameters) {
    // The folder is compared ignoring letter case and a trailing slash, so both texts name the
    // folder in use.
    for (const std::string& same : {temp.sub("DATA"), temp.sub("Data") + "/"}) {
        current.SERVER_NAME = "Eski";
        // \001Ok without a move: only the parameters are saved, current keeps its folder, and no
        // search is closed.
        EXPECT_EQ(moveTo(same), "\001Ok") << same;
        EXPECT_EQ(current.SERVER_NAME, "Yeni");
        EXPECT_EQ(current.dataFolder, temp.sub("Data"));
        EXPECT_EQ(storedServerName(temp.sub("Data")), "Yeni");
    }
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(log.take().empty());
    expectOldDataInUse();
}

TEST_F(DataFolderMoveTest, AMoveCopiesTheDataFolderAndGoesOnWithTheCopy) {
    const std::string folder = temp.sub("elsewhere");
    // The Data folder is copied into the requested folder, so the new data folder is that folder
    // followed by /Data.
    EXPECT_EQ(moveTo(folder + "/"), "\001Ok");
    const std::string moved = folder + "/Data";
    EXPECT_EQ(db->dataFolder(), moved);
    EXPECT_EQ(current.dataFolder, moved);
    // Searches are closed once before the copy.
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(std::filesystem::exists(moved + "/RES/a.wav"));
    // Two warning lines are logged, naming the user and the new folder.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"W* Veri dizini bob tarafından değiştirildi.",
                                                    "W* Yeni dizin adı \"" + moved + "\"."}));

    // The parameters went into the new database; new records go there too, the old database stays.
    EXPECT_EQ(storedServerName(moved), "Yeni");
    // The old database keeps the initial server name, so the parameters went into the copy only.
    EXPECT_EQ(storedServerName(temp.sub("Data")), "KOVAN");
    EXPECT_NE(db->GetRecord(kept.ID), nullptr);
    TKytRecord fresh = record(ctOutgoing, "new");
    ASSERT_TRUE(db->AddRecord(fresh));
    RawDb oldDb(file());
    // New records go into the copy only: the old file still has 1 record, and the copy has the
    // kept record plus the new one.
    EXPECT_EQ(oldDb.one("SELECT COUNT(*) FROM RECORD"), "1");
    RawDb newDb(moved + "/Kovan.db");
    EXPECT_EQ(newDb.one("SELECT COUNT(*) FROM RECORD"), "2");
}

TEST_F(DataFolderMoveTest, AFolderThatCannotTakeTheCopyIsRefusedAndNothingChanges) {
    std::ofstream(temp.path() / "plainfile") << "x";
    std::filesystem::create_directories(temp.path() / "hasdb" / "Data");
    std::ofstream(temp.path() / "hasdb" / "Data" / "Kovan.db") << "someone else's";
    std::filesystem::create_directories(temp.path() / "datafile");
    std::ofstream(temp.path() / "datafile" / "Data") << "x";
    struct Case {
        std::string folder;
        std::string code;
        std::string line;
    };
    // Each target fails at a different stage. A path under a plain file, or two missing levels,
    // cannot be created. A folder already holding a database file is refused. A Data that is a
    // file, or a target inside the current Data, cannot take the copy.
    const std::vector<Case> cases = {
        {temp.sub("plainfile") + "/sub", "\001ECreateDir",
         "E* Data dizininin oluşturulmasında bir hata oluştu"},
        {temp.sub("two") + "/levels", "\001ECreateDir", "E* Data dizininin oluşturulmasında bir hata oluştu"},
        {temp.sub("hasdb"), "\001EDBexist", "E* Belirtilen dizinde ZEL.MDB dosyası var!"},
        {temp.sub("datafile"), "\001ECopyDir", "E* Data dizininin kopyalanmasında bir hata oluştu"},
        {temp.sub("Data") + "/RES", "\001ECopyDir", "E* Data dizininin kopyalanmasında bir hata oluştu"},
    };
    for (const auto& c : cases) {
        current.SERVER_NAME = "Eski";
        EXPECT_EQ(moveTo(c.folder), c.code) << c.folder;
        EXPECT_EQ(log.take(), std::vector<std::string>{c.line}) << c.folder;
        // On a refusal the parameters are not taken over, neither in current nor in the stored
        // row.
        EXPECT_EQ(current.SERVER_NAME, "Eski") << c.folder;
        EXPECT_EQ(storedServerName(temp.sub("Data")), "KOVAN") << c.folder;
        expectOldDataInUse();
    }
    EXPECT_EQ(closed, 0);
    // Nothing partial is left: no copy next to the other database, no copy inside the current
    // Data, and no created levels.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "hasdb" / "Data" / "RES"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "Data" / "RES" / "Data"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "two"));
}

TEST_F(DataFolderMoveTest, AttachedDevicesKeepTheOldFolderButTheParametersAreTakenOver) {
    devices = true;
    // With devices attached the move is refused with \001Fl. Searches were still closed, and the
    // parameters are saved into the current database.
    EXPECT_EQ(moveTo(temp.sub("elsewhere")), "\001Fl");
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"W* bob kullanıcısının Veri dizini değiştirme girişimi başarısız:",
                                        "W* Takılı aygıtlar varken veritabanı değiştirilemez."}));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(current.SERVER_NAME, "Yeni");
    EXPECT_EQ(current.dataFolder, temp.sub("Data"));
    EXPECT_EQ(storedServerName(temp.sub("Data")), "Yeni");
    expectOldDataInUse();
}

TEST_F(DataFolderMoveTest, AnotherConnectionsOpenSearchKeepsTheDatabaseInUse) {
    TKytRecordQuery others(*db);
    others.SetCriteria("1=1");
    ASSERT_TRUE(others.isOpen());
    // An open data set refuses the move with \001EDBInUse, after searches were closed and the
    // parameters saved. The query made here stays open.
    EXPECT_EQ(moveTo(temp.sub("elsewhere")), "\001EDBInUse");
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"W* bob kullanıcısının Veri dizini değiştirme girişimi başarısız:",
                                        "W* Veritabanı kullanılıyor."}));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(current.dataFolder, temp.sub("Data"));
    EXPECT_EQ(storedServerName(temp.sub("Data")), "Yeni");
    expectOldDataInUse();
    EXPECT_TRUE(others.isOpen());
}

}  // namespace
}  // namespace kovan
