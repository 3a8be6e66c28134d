// The command set over a real connection: every code a client sends, once with a good and once with a
// bad parameter, with the replies (or their absence) and the effects on the service; the data-folder move;
// the failure paths common to all codes.

#include <set>

#include "common/model/TPhoneBook.h"
#include "common/text/TItemParser.h"
#include "service/net/TCommandSet.h"
#include "support/SoundFiles.h"

#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

// Exercises the client command set over a live connection to a running service. CommandTest starts
// the service with devices and logs one client in, then gives helpers that send a code and read or
// rule out a reply. commandCases() pairs each code with a good-parameter and a bad-parameter
// lambda, and one test runs them all in table order on a single fixture, so files, channels and
// recordings made by one case are still there for the next. Separate tests cover change notices
// between clients, codes that get no reply, the banner setting, restart, and moving the data
// folder through cmdSetParms. kFailed is the exact reply text that the refused update, delete and
// move requests are compared against.
const std::string kFailed = "\001Fl";

// Fixture shared by every test here; DataFolderMoveTest derives from it, so its SetUp also runs
// before every move test.
class CommandTest : public ServiceFixture {
public:
    // Every test starts with a service that has devices and one logged-in client; tests that need
    // other settings stop this service and start another.
    void SetUp() override {
        ServiceOptions options;
        options.withDevices = true;
        startService(options);
        client = loggedIn();
    }

    // The reply's first parameter; fails the test when no reply comes.
    std::string ask(std::uint16_t code, const std::string& p1 = {}, const std::string& p2 = {}) {
        // request blocks until a reply to this code arrives or the wait ends, and returns an empty
        // result in that case.
        const auto reply = client->request(code, p1, p2);
        // A non-fatal check, so the caller still gets a string and can keep comparing; the
        // placeholder text then makes its own comparison fail too.
        EXPECT_TRUE(reply) << "no reply to " << code;
        return reply ? reply->param1 : std::string("<no reply>");
    }
    // Sends the command and proves no reply came for it: the connection handles packets in order, so
    // once a later command's reply is here, an earlier reply would be here too.
    void expectNoReply(std::uint16_t code, const std::string& p1 = {}, const std::string& p2 = {}) {
        client->command(code, p1, p2);
        // cmdBannerAllowed is used as the marker because it replies to any parameter, as its own
        // case below shows.
        ASSERT_TRUE(client->request(cmdBannerAllowed));
        // takeAll removes every common reply that has arrived so far, so none of them can leak
        // into the next check.
        for (const auto& m : client->takeAll<rRspCommonMsg>()) EXPECT_NE(m.code, code) << "unexpected reply";
    }

    // Builds a channel's text form on a fixed device id and channel 1; id 0 asks the service to
    // pick the id, and any other id names an existing channel.
    std::string channelText(int32_t id, const std::string& caption) {
        TChannelProperties line;
        line.setId(id);
        line.setDeviceId("KV000009");
        line.CH_NUMBER = 1;
        line.setCaption(caption);
        return line.toText();
    }
    // Every test user gets the digest of the same one-letter password; only the id and name differ
    // between calls.
    std::string userText(int32_t id, const std::string& name) {
        TUser user;
        user.setId(id);
        user.NAME = name;
        user.PASSWORD = PasswordDigest("p");
        return user.toText();
    }
    // One phone-book entry with a single number; id 0 marks a new entry.
    std::string entryText(int32_t id, const std::string& name, const std::string& number) {
        TPBEntry entry;
        entry.ID = id;
        entry.PB_NAME = name;
        entry.addNumber(number);
        return entry.toText();
    }
    // A full round trip, so the text shows the book after every command sent before it has been
    // handled.
    std::string phoneBook() { return ask(cmdGetPhoneBook); }
    // -1 stands for "no such user", which is never a valid id, so tests can compare against it
    // directly.
    int32_t findUser(const std::string& name) {
        const TUser* u = main->userList().findByName(name);
        return u ? u->id() : -1;
    }
    // Reads straight from the database, not through the connection, so it checks what was stored
    // rather than what a client would be told.
    std::string recordDesc(int32_t id) {
        auto r = main->database().GetRecord(id);
        return r ? r->DESC : "<none>";
    }
    // Announcements live in RES under the service's data folder, so moving that folder moves them
    // too.
    fs::path resFolder() const { return fs::path(dataFolder()) / "RES"; }
    // Creates any missing parent folders and writes one byte, so the file exists and is not empty.
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    // Reset and replaced by the tests that need several clients of their own.
    std::unique_ptr<TestClient> client;
};

// One table row: good runs first, then bad, on the same fixture, so bad can rely on state that
// good left behind.
struct CommandCase {
    std::uint16_t code;
    std::function<void(CommandTest&)> good;
    std::function<void(CommandTest&)> bad;
};

// Every code a client sends, with a good and a bad parameter.
std::vector<CommandCase> commandCases() {
    // The order of rows matters. For example, cmdSaveAsAnnouncement writes over the Karsilama.res
    // that cmdListAnnouncements made, and the dial and play cases reuse the channel that
    // cmdGetLiveChannels added.
    return {
        {cmdGetChannels,
         [](CommandTest& t) {
             const std::string first = t.ask(cmdAddChannel, t.channelText(0, "Santral"));
             const std::string second = t.ask(cmdAddChannel, t.channelText(0, "Depo"));
             // Channel ids come back as decimal text; the second channel's id must be higher than
             // the first's, and that sets the order checked below.
             ASSERT_GT(std::stoi(first), 0);
             ASSERT_GT(std::stoi(second), std::stoi(first));
             // Written by hand: each channel's 21 fields as a nested item, the channels in id order.
             const auto channel = [](const std::string& id, const std::string& caption) {
                 // The fields after the caption are the defaults of a channel built by
                 // channelText; the last one is written as the word false, not as a digit.
                 return "\x05" + id + "\x04KV000009\x04" + "1\x04" + caption +
                        "\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04"
                        "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "false\x06";
             };
             // The two channel items are joined by the same separator byte that separates fields
             // inside each item.
             EXPECT_EQ(t.ask(cmdGetChannels), channel(first, "Santral") + "\x04" + channel(second, "Depo"));
         },
         [](CommandTest& t) {
             // Unused parameters are ignored; the reply equals the service's own list text,
             // whatever the earlier rows added.
             EXPECT_EQ(t.ask(cmdGetChannels, "junk", "junk"), t.main->channelPropertyList().toText());
         }},
        {cmdAddChannel,
         [](CommandTest& t) {
             // A new channel's reply is its assigned id as text.
             const int32_t id = std::stoi(t.ask(cmdAddChannel, t.channelText(0, "Santral")));
             ASSERT_GT(id, 0);
             ASSERT_NE(t.main->channelPropertyList().findChannel(id), nullptr);
             EXPECT_EQ(t.main->channelPropertyList().findChannel(id)->caption(), "Santral");
         },
         [](CommandTest& t) {
             const int32_t id = std::stoi(t.ask(cmdAddChannel, t.channelText(0, "Bir")));
             // Reusing an id that exists is refused with "-1" and no kFailed text, so callers must
             // check both forms of refusal.
             EXPECT_EQ(t.ask(cmdAddChannel, t.channelText(id, "Iki")), "-1");  // the id exists
         }},
        {cmdUpdateChannel,
         [](CommandTest& t) {
             const int32_t id = std::stoi(t.ask(cmdAddChannel, t.channelText(0, "Eski")));
             // Success is an empty reply, not an acknowledgement.
             EXPECT_EQ(t.ask(cmdUpdateChannel, t.channelText(id, "Yeni")), "");
             EXPECT_EQ(t.main->channelPropertyList().findChannel(id)->caption(), "Yeni");
         },
         [](CommandTest& t) {
             EXPECT_EQ(t.ask(cmdUpdateChannel, t.channelText(987654, "Yok")), kFailed);
             // Text that cannot be read as a channel has no id to look up and fails the same way
             // as an unknown id.
             EXPECT_EQ(t.ask(cmdUpdateChannel, "abc"), kFailed);  // no id at all
         }},
        {cmdDeleteChannel,
         [](CommandTest& t) {
             const int32_t id = std::stoi(t.ask(cmdAddChannel, t.channelText(0, "Silinecek")));
             // Only the id matters when deleting; the caption is empty here.
             EXPECT_EQ(t.ask(cmdDeleteChannel, t.channelText(id, "")), "");
             EXPECT_EQ(t.main->channelPropertyList().findChannel(id), nullptr);
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdDeleteChannel, t.channelText(987654, "")), kFailed); }},
        {cmdGetPhoneBook,
         [](CommandTest& t) {
             TPBEntry entry;
             entry.PB_NAME = "Veli";
             entry.addNumber("02121234567");
             // Written to the database directly, bypassing the command, so the next request must
             // reread the database to see it.
             ASSERT_TRUE(t.main->database().AddPBEntry(entry));
             const std::string book = t.phoneBook();
             EXPECT_NE(book.find("Veli"), std::string::npos);
             // The service's own book was rebuilt from the database.
             EXPECT_EQ(TPhoneBook::nameOf(t.main->phoneBook().findByExactNumber("02121234567")), "Veli");
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdGetPhoneBook, "junk"), t.main->phoneBook().toText()); }},
        {cmdAddPBEntry,
         [](CommandTest& t) {
             // The phone-book edit commands never reply, so the effect is checked through a later
             // read of the book.
             t.expectNoReply(cmdAddPBEntry, t.entryText(0, "Ali Can", "05321112233"));
             EXPECT_NE(t.phoneBook().find("Ali Can"), std::string::npos);
         },
         [](CommandTest& t) {
             const std::string before = t.phoneBook();
             t.expectNoReply(cmdAddPBEntry, "");  // nothing to add: a nameless entry at most
             // Searching only from the old length looks at text that is new since "before", so an
             // entry from an earlier case cannot match.
             EXPECT_EQ(t.phoneBook().find("Ali Can", before.size()), std::string::npos);
         }},
        {cmdUpdatePBEntry,
         [](CommandTest& t) {
             TPBEntry entry;
             entry.PB_NAME = "Guncel";
             entry.addNumber("1");
             ASSERT_TRUE(t.main->database().AddPBEntry(entry));
             // Updates the entry that was just added directly, by its id, changing both the name
             // and the number.
             t.expectNoReply(cmdUpdatePBEntry, t.entryText(entry.ID, "Guncellendi", "2"));
             EXPECT_NE(t.phoneBook().find("Guncellendi"), std::string::npos);
         },
         [](CommandTest& t) {
             const std::string before = t.phoneBook();
             t.expectNoReply(cmdUpdatePBEntry, t.entryText(987654, "Hayalet", "3"));
             // An unknown id changes nothing; the whole book text stays byte for byte the same.
             EXPECT_EQ(t.phoneBook(), before);
         }},
        {cmdDeletePBEntry,
         [](CommandTest& t) {
             t.expectNoReply(cmdAddPBEntry, t.entryText(0, "Gidecek", "4"));
             // Here the id is 0, so nothing but the name ties this delete to the entry added just
             // before.
             t.expectNoReply(cmdDeletePBEntry, t.entryText(0, "Gidecek", ""));
             EXPECT_EQ(t.phoneBook().find("Gidecek"), std::string::npos);
         },
         [](CommandTest& t) {
             const std::string before = t.phoneBook();
             t.expectNoReply(cmdDeletePBEntry, t.entryText(0, "Hic Olmayan", ""));
             EXPECT_EQ(t.phoneBook(), before);
         }},
        {cmdFindNumbers,
         [](CommandTest& t) {
             t.expectNoReply(cmdAddPBEntry, t.entryText(0, "Numarali Kisi", "05551234567"));
             // The reply lists each matching number followed by a comma, including the last one.
             EXPECT_EQ(t.ask(cmdFindNumbers, "Numarali"), "05551234567,");
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdFindNumbers, "zzz-yok"), ""); }},
        {cmdAddNumber,
         [](CommandTest& t) {
             TPBEntry entry;
             entry.PB_NAME = "Ek Numara";
             entry.addNumber("111");
             ASSERT_TRUE(t.main->database().AddPBEntry(entry));
             // Number commands take the entry id as text in the first parameter and the new number
             // in the second.
             t.expectNoReply(cmdAddNumber, std::to_string(entry.ID), "222");
             // Numbers come back in the order they were added: 111 then 222.
             EXPECT_EQ(t.ask(cmdFindNumbers, "Ek Numara"), "111,222,");
         },
         [](CommandTest& t) {
             TPBEntry entry;
             entry.PB_NAME = "Tek Numara";
             entry.addNumber("333");
             ASSERT_TRUE(t.main->database().AddPBEntry(entry));
             // An id with extra text after it, and one with a letter in front, are both not taken
             // as an id; the only number stays 333.
             t.expectNoReply(cmdAddNumber, std::to_string(entry.ID) + " OR 1=1", "444");
             t.expectNoReply(cmdAddNumber, "x" + std::to_string(entry.ID), "444");
             EXPECT_EQ(t.ask(cmdFindNumbers, "Tek Numara"), "333,");
         }},
        // The list as clients see it: every user, none with what the password is checked against.
        {cmdGetUsers,
         [](CommandTest& t) {
             const std::string text = t.ask(cmdGetUsers);
             // Only the admin user, with id 1, exists at this point; the field after the name is
             // empty in the client's copy.
             EXPECT_EQ(text, "\x05" "1\x04" "admin\x04\x04" "false\x04\x06");
             // The service's own text differs because it still holds the password data that the
             // client copy leaves out.
             EXPECT_NE(t.main->userList().toText(), text);  // the service does hold a verifier
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdGetUsers, "junk"), t.ask(cmdGetUsers)); }},
        {cmdAddUser,
         [](CommandTest& t) {
             const int32_t id = std::stoi(t.ask(cmdAddUser, t.userText(0, "zeynep")));
             EXPECT_GT(id, 0);
             EXPECT_EQ(t.findUser("zeynep"), id);
         },
         [](CommandTest& t) {
             // Asking for the admin's existing id is refused with "-1", just like a duplicate
             // channel id.
             EXPECT_EQ(t.ask(cmdAddUser, t.userText(t.findUser("admin"), "kopya")), "-1");
         }},
        {cmdUpdateUser,
         [](CommandTest& t) {
             const int32_t id = std::stoi(t.ask(cmdAddUser, t.userText(0, "emre")));
             EXPECT_EQ(t.ask(cmdUpdateUser, t.userText(id, "emre2")), "");
             EXPECT_EQ(t.findUser("emre2"), id);
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdUpdateUser, t.userText(987654, "yok")), kFailed); }},
        {cmdDeleteUser,
         [](CommandTest& t) {
             const int32_t id = std::stoi(t.ask(cmdAddUser, t.userText(0, "gecici")));
             EXPECT_EQ(t.ask(cmdDeleteUser, t.userText(id, "")), "");
             EXPECT_EQ(t.findUser("gecici"), -1);
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdDeleteUser, "-5"), kFailed); }},
        {cmdGetParms,
         [](CommandTest& t) {
             TGeneralParms parms;
             parms.fromText(t.ask(cmdGetParms));
             // The service name that a fresh service reports.
             EXPECT_EQ(parms.SERVER_NAME, "KOVAN");
             // The parameters report the same data folder that the fixture set up.
             EXPECT_EQ(parms.dataFolder, t.dataFolder());
         },
         [](CommandTest& t) {
             TGeneralParms parms;
             parms.fromText(t.ask(cmdGetParms, "junk"));
             EXPECT_EQ(parms.dataFolder, t.dataFolder());
         }},
        {cmdSetParms,
         [](CommandTest& t) {
             TGeneralParms parms;
             parms.fromText(t.ask(cmdGetParms));
             parms.SERVER_NAME = "MERKEZ";
             parms.EXT_LINE_NO = "9";
             // The same folder in other letter case: applied and saved, nothing copied.
             parms.dataFolder = upperAscii(t.dataFolder());
             // A successful parameter save replies with this exact text, unlike the empty reply of
             // the other updates.
             EXPECT_EQ(t.ask(cmdSetParms, parms.toText()), "\001Ok");
             {
                 // The service's live parameters are read under their lock, as the service itself
                 // would.
                 std::lock_guard g(t.main->generalParmsLock());
                 EXPECT_EQ(t.main->generalParms().SERVER_NAME, "MERKEZ");
                 EXPECT_EQ(t.main->generalParms().EXT_LINE_NO, "9");
                 EXPECT_EQ(t.main->generalParms().dataFolder, t.dataFolder());
             }
             TGeneralParms stored;
             // Loading from the database proves the new values were saved, not only applied in
             // memory.
             t.main->database().LoadSysParms(stored);
             EXPECT_EQ(stored.SERVER_NAME, "MERKEZ");
         },
         [](CommandTest& t) {
             // A folder that already holds a database: refused, nothing copied.
             const fs::path other = t.home.path() / "diger";
             // A database file already in the target's Data folder is enough for the move to be
             // refused.
             t.touch(other / "Data" / "Kovan.db");
             TGeneralParms parms;
             parms.fromText(t.ask(cmdGetParms));
             parms.dataFolder = other.string();
             EXPECT_EQ(t.ask(cmdSetParms, parms.toText()), "\001EDBexist");
             // The log file is absent, showing that nothing was copied into the target folder.
             EXPECT_FALSE(fs::exists(other / "Data" / "Kovan.LOG"));
             EXPECT_EQ(t.main->database().dataFolder(), t.dataFolder());
         }},
        {cmdQueryOpen,
         [](CommandTest& t) {
             for (int i = 0; i < 3; ++i) t.addRecording(steppedTone(1));
             TKytRecordList list;
             // The second parameter is the page size: with 3 or more records and a size of 2, the
             // first page holds 2.
             list.fromText(t.ask(cmdQueryOpen, "RECORD.ID > 0", "2"));
             EXPECT_EQ(list.count(), 2);
             EXPECT_EQ(list.blockSize, 2);
             // At least 3, because earlier rows and this one may all have added recordings.
             EXPECT_GE(list.recordCount, 3);
         },
         [](CommandTest& t) {
             TKytRecordList list;
             // A page size that is not a number falls back to 10.
             list.fromText(t.ask(cmdQueryOpen, "RECORD.ID > 0", "abc"));  // block size 10
             EXPECT_EQ(list.blockSize, 10);
             // A condition that tries to write runs nowhere: no result.
             EXPECT_EQ(t.ask(cmdQueryOpen, "1=1; DELETE FROM RECORD", "5"), "");
             EXPECT_GT(t.main->database().OpenSelect("SELECT ID FROM RECORD")->rows.size(), 0u);
         }},
        {cmdQueryPrev,
         [](CommandTest& t) {
             // Page size 1: Next moves to page 1 and Prev goes back to page 0 with one record.
             t.ask(cmdQueryOpen, "RECORD.ID > 0", "1");
             t.ask(cmdQueryNext);
             TKytRecordList list;
             list.fromText(t.ask(cmdQueryPrev));
             EXPECT_EQ(list.count(), 1);
             EXPECT_EQ(list.pageIndex, 0);
         },
         [](CommandTest& t) {
             // Logging in again on the same connection drops its open search, so every paging code
             // then returns an empty reply.
             t.client->login("admin", "");  // a login drops the open search
             EXPECT_EQ(t.ask(cmdQueryPrev), "");
         }},
        {cmdQueryNext,
         [](CommandTest& t) {
             t.ask(cmdQueryOpen, "RECORD.ID > 0", "1");
             TKytRecordList list;
             list.fromText(t.ask(cmdQueryNext));
             EXPECT_EQ(list.pageIndex, 1);
         },
         [](CommandTest& t) {
             t.client->login("admin", "");
             EXPECT_EQ(t.ask(cmdQueryNext, "junk"), "");
         }},
        {cmdQueryNothing, [](CommandTest& t) { t.expectNoReply(cmdQueryNothing); },
         [](CommandTest& t) { t.expectNoReply(cmdQueryNothing, "junk", "junk"); }},
        {cmdQueryFirst,
         [](CommandTest& t) {
             t.ask(cmdQueryOpen, "RECORD.ID > 0", "2");
             t.ask(cmdQueryNext);
             TKytRecordList list;
             list.fromText(t.ask(cmdQueryFirst));
             EXPECT_EQ(list.pageIndex, 0);
             EXPECT_EQ(list.count(), 2);
         },
         [](CommandTest& t) {
             t.client->login("admin", "");
             EXPECT_EQ(t.ask(cmdQueryFirst), "");
         }},
        {cmdQueryLast,
         [](CommandTest& t) {
             // The record count is read straight from the database so the last page can be worked
             // out. With page size 1 and, say, 6 records, the last page is page 5.
             const std::string total =
                 t.main->database().OpenSelect("SELECT COUNT(*) AS N FROM RECORD")->value(0, "N");
             t.ask(cmdQueryOpen, "RECORD.ID > 0", "1");
             TKytRecordList list;
             list.fromText(t.ask(cmdQueryLast));
             EXPECT_EQ(list.count(), 1);
             EXPECT_EQ(list.pageIndex, std::stoi(total) - 1);
         },
         [](CommandTest& t) {
             t.client->login("admin", "");
             EXPECT_EQ(t.ask(cmdQueryLast), "");
         }},
        {cmdDeleteRecord,
         [](CommandTest& t) {
             // Deleting a record also removes its sound file from disk.
             const int32_t id = t.addRecording(steppedTone(1));
             const std::string file = t.recordingPath(id);
             EXPECT_EQ(t.ask(cmdDeleteRecord, std::to_string(id)), "");
             EXPECT_EQ(t.main->database().GetRecord(id), nullptr);
             EXPECT_FALSE(fs::exists(file));
         },
         [](CommandTest& t) {
             const int32_t id = t.addRecording(steppedTone(1));
             // An id followed by extra text is refused and deletes nothing; an unknown id is
             // refused as well.
             EXPECT_EQ(t.ask(cmdDeleteRecord, std::to_string(id) + " OR 1=1"), kFailed);
             EXPECT_EQ(t.ask(cmdDeleteRecord, "987654"), kFailed);
             EXPECT_NE(t.main->database().GetRecord(id), nullptr);
         }},
        {cmdUpdateRecord,
         [](CommandTest& t) {
             const int32_t id = t.addRecording(steppedTone(1));
             auto record = t.main->database().GetRecord(id);
             // The description is the field changed here, and it is read back from the database to
             // check it.
             record->DESC = "musteri sikayeti";
             EXPECT_EQ(t.ask(cmdUpdateRecord, record->toText()), "");
             EXPECT_EQ(t.recordDesc(id), "musteri sikayeti");
         },
         [](CommandTest& t) {
             TKytRecord ghost;
             ghost.ID = 987654;
             ghost.DESC = "yok";
             // An unknown record id, and text with no record in it, both get kFailed.
             EXPECT_EQ(t.ask(cmdUpdateRecord, ghost.toText()), kFailed);
             EXPECT_EQ(t.ask(cmdUpdateRecord, "abc"), kFailed);
         }},
        {cmdGetRecord,
         [](CommandTest& t) {
             const int32_t id = t.addRecording(steppedTone(1));
             TKytRecord record;
             record.fromText(t.ask(cmdGetRecord, std::to_string(id)));
             EXPECT_EQ(record.ID, id);
             // The number that addRecording stores with each record.
             EXPECT_EQ(record.NUMBER, "5321234567");
         },
         [](CommandTest& t) {
             EXPECT_EQ(t.ask(cmdGetRecord, "abc"), "");
             EXPECT_EQ(t.ask(cmdGetRecord, "987654"), "");
             // 99999999999 is larger than the int32 limit of 2147483647, so it is treated like any
             // other bad id.
             EXPECT_EQ(t.ask(cmdGetRecord, "99999999999"), "");  // past int32
         }},
        {cmdMailRecord,
         [](CommandTest& t) {
             // No mailer runs in this service: the request fails at once with -1.
             t.client->command(cmdMailRecord,
                               "a@example.com\x04n\x04"
                               "1");
             // waitFor is used instead of ask because the reply may come after other messages; the
             // reply is -1 whatever the parameters are.
             const auto m =
                 t.client->waitFor<rRspCommonMsg>([](const auto& r) { return r.code == cmdMailRecord; });
             ASSERT_TRUE(m);
             EXPECT_EQ(m->param1, "-1");
         },
         [](CommandTest& t) {
             t.client->command(cmdMailRecord, "a@example.com");
             const auto m =
                 t.client->waitFor<rRspCommonMsg>([](const auto& r) { return r.code == cmdMailRecord; });
             ASSERT_TRUE(m);
             EXPECT_EQ(m->param1, "-1");
         }},
        {cmdGetLiveChannels,
         [](CommandTest& t) {
             // A fake live channel with id 41; the live list must contain its properties text
             // unchanged.
             FakeChannel& line = t.addChannel(41);
             const std::string text = t.ask(cmdGetLiveChannels);
             EXPECT_NE(text.find(line.props.toText()), std::string::npos);
         },
         [](CommandTest& t) { EXPECT_NE(t.ask(cmdGetLiveChannels, "junk"), ""); }},
        {cmdGetCodecInfo,
         [](CommandTest& t) { EXPECT_NE(t.ask(cmdGetCodecInfo).find("GSM 6.10"), std::string::npos); },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdGetCodecInfo, "junk"), t.ask(cmdGetCodecInfo)); }},
        {cmdSendLineStates,
         [](CommandTest& t) {
             t.addChannel(42);
             // The subscription is a bit mask with one bit per kind of notice; only live-line
             // states are asked for here.
             t.client->subscribe(1 << ckLiveLines);
             t.expectNoReply(cmdSendLineStates);
             // The states come as their own messages, not as a reply, so the banner round trip
             // inside expectNoReply is what makes sure they have arrived.
             EXPECT_FALSE(t.client->takeAll<rChannelState>().empty());
         },
         [](CommandTest& t) {
             // After the new login the subscription is gone, so asking for states pushes nothing.
             t.client->login("admin", "");  // subscriptions gone
             t.expectNoReply(cmdSendLineStates, "junk");
             EXPECT_TRUE(t.client->takeAll<rChannelState>().empty());
         }},
        {cmdGetDevices,
         [](CommandTest& t) {
             // The fake device layer's list text is sent back unchanged.
             t.devices->listText =
                 "\x05"
                 "0\x04KV000001\x04"
                 "2\x04"
                 "123456\x04"
                 "1\x04"
                 "0\x06";
             EXPECT_EQ(t.ask(cmdGetDevices), t.devices->listText);
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdGetDevices, "junk"), t.devices->listText); }},
        {cmdRestart,  // the restart itself: its own test below
         [](CommandTest&) {}, [](CommandTest&) {}},
        {cmdGetRecordFile,
         [](CommandTest& t) {
             const int32_t id = t.addRecording(steppedTone(2));
             const auto reply = t.client->request(cmdGetRecordFile, std::to_string(id));
             ASSERT_TRUE(reply);
             // The first parameter names the file after the record id; the second carries the
             // file's bytes.
             EXPECT_EQ(reply->param1, std::to_string(id) + ".wav");
             EXPECT_EQ(reply->param2, readFile(t.recordingPath(id)));
             // More than 1024 bytes, so the reply needed the long-string form.
             EXPECT_GT(reply->param2.size(), 1024u);  // came as a long string
         },
         [](CommandTest& t) {
             // A bad id and an unknown id both get a reply with both parameters empty, not
             // silence.
             for (const std::string& bad : {std::string("x"), std::string("987654")}) {
                 const auto reply = t.client->request(cmdGetRecordFile, bad);
                 ASSERT_TRUE(reply);
                 EXPECT_EQ(reply->param1, "");
                 EXPECT_EQ(reply->param2, "");
             }
             const int32_t id = t.addRecording(steppedTone(1));
             // A record whose file was removed from disk also gets an empty name.
             fs::remove(t.recordingPath(id));
             const auto gone = t.client->request(cmdGetRecordFile, std::to_string(id));
             ASSERT_TRUE(gone);
             EXPECT_EQ(gone->param1, "");
         }},
        {cmdGetLogFile,
         [](CommandTest& t) {
             // The log text must include the message the service writes when it starts.
             EXPECT_NE(t.ask(cmdGetLogFile).find("Sistem açılıyor..."), std::string::npos);
         },
         [](CommandTest& t) {
             // The parameter plays no part; a path that leaves the folder still returns the
             // service's own log.
             EXPECT_NE(t.ask(cmdGetLogFile, "../../etc/passwd").find("Sistem açılıyor..."),
                       std::string::npos);
         }},
        {cmdListAnnouncements,
         [](CommandTest& t) {
             t.touch(t.resFolder() / "Karsilama.res");
             t.touch(t.resFolder() / "Uyari.res");
             t.touch(t.resFolder() / "Uyari.wav");
             t.touch(t.resFolder() / "Kopya.wav");  // no ".res": not an announcement yet
             // Only names with a .res file are listed, without the extension; Uyari is listed once
             // even though it has both files, and Kopya.wav alone is left out.
             EXPECT_EQ(t.ask(cmdListAnnouncements), "Karsilama\x04Uyari");
         },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdListAnnouncements, "junk"), "Karsilama\x04Uyari"); }},
        {cmdDialNumbers,
         [](CommandTest& t) {
             // Reuses the channel an earlier row added when there is one, so the case also works
             // if run on its own.
             FakeChannel& line = t.channels.empty() ? t.addChannel(43) : *t.channels.front();
             // With these settings, dialling 05321234567 (which starts with the listed prefix 05)
             // is sent as "0," then 1071 then the number: 0,107105321234567.
             t.setParms([](TGeneralParms& p) {
                 p.EXT_LINE_NO = "0";
                 p.SERVICE_NO = "1071";
                 p.PREFIX = "05,0212";
             });
             // Cleared so that the single request counted next is the one from this command.
             line.requests.clear();
             t.expectNoReply(cmdDialNumbers, "05321234567");
             ASSERT_EQ(line.requests.size(), 1u);
             EXPECT_EQ(line.requests[0],
                       std::make_pair(IPlayToLineChannel::daDigits, std::string("0,107105321234567")));
         },
         [](CommandTest& t) {
             FakeChannel& line = *t.channels.front();
             // The fake device refuses while this is false; it is set back right after so that
             // later rows can send again.
             line.acceptRequests = false;
             t.expectNoReply(cmdDialNumbers, "123");
             line.acceptRequests = true;
             // A refused dial is only logged; the client still gets no reply.
             EXPECT_TRUE(t.logHas("E* Numaralar cihaza gönderilirken bir hata oluştu"));
         }},
        {cmdPlayToLine,
         [](CommandTest& t) {
             FakeChannel& line = t.channels.empty() ? t.addChannel(44) : *t.channels.front();
             const int32_t id = t.addRecording(steppedTone(1));
             line.requests.clear();
             t.expectNoReply(cmdPlayToLine, std::to_string(id));
             ASSERT_EQ(line.requests.size(), 1u);
             EXPECT_EQ(line.requests[0].first, IPlayToLineChannel::daClientFile);
             // The file handed to the device is named after the record id with a .res extension.
             EXPECT_EQ(fs::path(line.requests[0].second).filename(), std::to_string(id) + ".res");
             // One byte per sample of the recording.
             EXPECT_EQ(fs::file_size(line.requests[0].second),
                       static_cast<std::uintmax_t>(test::readSoundFile(t.recordingPath(id)).frames));
             EXPECT_EQ(line.excluded, "00:00:03");  // the record's DURATION
             // Stop: the excluded time becomes the time played, the device is told.
             line.start = std::chrono::system_clock::now() - std::chrono::seconds(90);
             t.expectNoReply(cmdPlayToLine, "");
             EXPECT_EQ(line.stops.load(), 1);
             // 90 seconds becomes 00:01:30; a clock tick between the two steps can make it
             // 00:01:31.
             EXPECT_TRUE(line.excluded == "00:01:30" || line.excluded == "00:01:31") << line.excluded;
         },
         [](CommandTest& t) {
             FakeChannel& line = *t.channels.front();
             line.requests.clear();
             // A parameter that is not a plain id sends nothing to the device.
             t.expectNoReply(cmdPlayToLine, "1;rm");
             EXPECT_TRUE(line.requests.empty());
             // A refusal by the device: logged, and every line-watching client hears 101.
             const int32_t id = t.addRecording(steppedTone(1));
             line.acceptRequests = false;
             // Subscribing to live lines is needed for this client to hear about the refusal.
             t.client->subscribe(1 << ckLiveLines);
             t.client->command(cmdPlayToLine, std::to_string(id));
             const auto ended =
                 t.client->waitFor<rRspCommonMsg>([](const auto& m) { return m.code == cmdPlayToLine; });
             line.acceptRequests = true;
             ASSERT_TRUE(ended);
             // The refusal comes back as a reply with an empty first parameter.
             EXPECT_EQ(ended->param1, "");
             EXPECT_TRUE(t.logHas("E* Kaydı hatta dinletmede bir hata oluştu"));
         }},
        {cmdDeleteAnnouncement,
         [](CommandTest& t) {
             t.touch(t.resFolder() / "Eski.res");
             t.touch(t.resFolder() / "Eski.wav");
             // "1" means both the .res and the .wav file were removed.
             EXPECT_EQ(t.ask(cmdDeleteAnnouncement, "Eski"), "1");
             EXPECT_FALSE(fs::exists(t.resFolder() / "Eski.res"));
             EXPECT_FALSE(fs::exists(t.resFolder() / "Eski.wav"));
             EXPECT_TRUE(t.logHas("H* TS/Uyarı Anonsu \"Eski\" silindi."));
         },
         [](CommandTest& t) {
             t.touch(t.home.path() / "Data" / "kurban.res");
             // A name that leads out of RES gets "0", and the file it points at stays where it is.
             EXPECT_EQ(t.ask(cmdDeleteAnnouncement, "../kurban"), "0");
             EXPECT_TRUE(fs::exists(t.home.path() / "Data" / "kurban.res"));
         }},
        {cmdTestMail,
         [](CommandTest& t) {
             // The mail settings come as one comma-separated list; with no mailer, any list gets
             // -1.
             t.client->command(cmdTestMail, "h,25,u,p,true,a@example.com,,s,b");
             const auto m =
                 t.client->waitFor<rRspCommonMsg>([](const auto& r) { return r.code == cmdTestMail; });
             ASSERT_TRUE(m);
             EXPECT_EQ(m->param1, "-1");  // no mailer in this service
         },
         [](CommandTest& t) {
             t.client->command(cmdTestMail, "");
             const auto m =
                 t.client->waitFor<rRspCommonMsg>([](const auto& r) { return r.code == cmdTestMail; });
             ASSERT_TRUE(m);
             EXPECT_EQ(m->param1, "-1");
         }},
        {cmdListDrives,
         [](CommandTest& t) {
             // The reply is the mount table of this process filtered by drivesText, which
             // DrivesText.RealFileSystemsOnly checks on fixed input.
             EXPECT_EQ(t.ask(cmdListDrives), TCommandSet::drivesText(readFile("/proc/self/mounts")));
         },
         [](CommandTest& t) {
             EXPECT_EQ(t.ask(cmdListDrives, "junk"), TCommandSet::drivesText(readFile("/proc/self/mounts")));
         }},
        {cmdSaveAsAnnouncement,
         [](CommandTest& t) {
             const int32_t id = t.addRecording(steppedTone(1));
             // The recording's file is copied byte for byte under the given name, and "True" is
             // the reply.
             EXPECT_EQ(t.ask(cmdSaveAsAnnouncement, std::to_string(id), "Karsilama.wav"), "True");
             EXPECT_EQ(readFile((t.resFolder() / "Karsilama.wav").string()), readFile(t.recordingPath(id)));
             // Converted in the background (over the "Karsilama.res" an earlier case left).
             const auto frames = static_cast<std::uintmax_t>(test::readSoundFile(t.recordingPath(id)).frames);
             // The .res file is written in the background, so this polls until its size equals the
             // frame count; the error_code form keeps a file that is not there yet from throwing.
             EXPECT_TRUE(waitFor([&] {
                 std::error_code ec;
                 return fs::file_size(t.resFolder() / "Karsilama.res", ec) == frames && !ec;
             }));
             EXPECT_NE(t.ask(cmdListAnnouncements).find("Karsilama"), std::string::npos);
             // A record that does not exist: "True" all the same, nothing copied.
             EXPECT_EQ(t.ask(cmdSaveAsAnnouncement, "987654", "Hayalet.wav"), "True");
             EXPECT_FALSE(fs::exists(t.resFolder() / "Hayalet.wav"));
         },
         [](CommandTest& t) {
             const int32_t id = t.addRecording(steppedTone(1));
             const std::string idText = std::to_string(id);
             // A name that leads out of RES is refused with a message quoting both parameters, and
             // no file appears outside RES.
             EXPECT_EQ(t.ask(cmdSaveAsAnnouncement, idText, "../kacak.wav"),
                       "CopyRecord Hatası Kayıt No : \"" + idText + "\"   Yeni İsim : \"../kacak.wav\"");
             EXPECT_FALSE(fs::exists(t.home.path() / "Data" / "kacak.wav"));
             // An id that is not a number gets the same message form, and it is also written to
             // the log.
             EXPECT_EQ(t.ask(cmdSaveAsAnnouncement, "abc", "a.wav"),
                       "CopyRecord Hatası Kayıt No : \"abc\"   Yeni İsim : \"a.wav\"");
             EXPECT_TRUE(t.logHas("D* CopyRecord Hatası Kayıt No : \"abc\""));
         }},
        {cmdBannerAllowed, [](CommandTest& t) { EXPECT_EQ(t.ask(cmdBannerAllowed), "true"); },
         [](CommandTest& t) { EXPECT_EQ(t.ask(cmdBannerAllowed, "false"), "true"); }},
    };
}

TEST_F(CommandTest, EveryCodeWithAGoodAndABadParameter) {
    const auto cases = commandCases();
    // The table holds every code a client may send.
    std::set<int> codes;
    for (const auto& c : cases) codes.insert(c.code);
    // Every code a client may send; 77 and the code of cmdPlayRestart are left out, and
    // UnknownCodesAndFailuresGetNoReply covers them.
    const std::set<int> clientCodes = {1,  2,  3,  4,  5,  6,  7,   8,   9,   10,  34,  35,  36, 37,
                                       62, 63, 71, 72, 73, 74, 75,  76,  80,  81,  82,  84,  90, 91,
                                       92, 93, 95, 96, 98, 99, 100, 101, 102, 200, 210, 211, 231};
    EXPECT_EQ(codes, clientCodes);
    for (const auto& c : cases) {
        // Tags any failure with the code of the row being run.
        SCOPED_TRACE("code " + std::to_string(c.code));
        c.good(*this);
        c.bad(*this);
        // Drops messages left over from this row so that the next row's takeAll calls see only
        // their own.
        client->clear();
    }
}

TEST_F(CommandTest, ChangesOfOthersAreNotifiedButNotToTheRequester) {
    // Drops the fixture's client so that only the group's two clients are connected.
    client.reset();
    auto group = loggedInGroup(2);
    // Both clients subscribe to channel-settings notices, but only the second one is expected to
    // get one.
    group[0]->subscribe(1 << ckChannelSettings);
    group[1]->subscribe(1 << ckChannelSettings);
    TChannelProperties line;
    line.setDeviceId("KV000042");
    line.CH_NUMBER = 2;
    const auto added = group[0]->request(cmdAddChannel, line.toText());
    ASSERT_TRUE(added);
    // The notice carries the added channel's text, and its id matches the reply that the requester
    // got.
    const auto told = group[1]->waitFor<rRspChangeNotify>();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->operation, coAdded);
    TChannelProperties seen;
    seen.fromText(told->itemText);
    EXPECT_EQ(std::to_string(seen.id()), added->param1);
    // Phone-book changes tell nobody.
    group[0]->command(cmdAddPBEntry, entryText(0, "Sessiz", "1"));
    // A round trip on each client makes sure any notice about the phone-book entry would have
    // arrived before the checks that follow.
    ASSERT_TRUE(group[0]->request(cmdBannerAllowed));
    ASSERT_TRUE(group[1]->request(cmdBannerAllowed));
    EXPECT_TRUE(group[0]->takeAll<rRspChangeNotify>().empty());
    EXPECT_TRUE(group[1]->takeAll<rRspChangeNotify>().empty());
}

TEST_F(CommandTest, UnknownCodesAndFailuresGetNoReply) {
    // An unknown code is logged with its number and gets no reply.
    expectNoReply(77, "x", "y");
    EXPECT_TRUE(logHas("E* Bilinmeyen genel mesaj no : \"77\""));
    // A code that exists, but only flows from the service to clients, is logged as unknown in the
    // same way.
    expectNoReply(cmdPlayRestart);  // a code the service only sends
    EXPECT_TRUE(logHas("E* Bilinmeyen genel mesaj no : \"97\""));
    // A database that has gone away makes the command fail with an exception: logged, no reply.
    main->database().FCloseDB();
    expectNoReply(cmdGetRecord, "1");
    main->database().OpenConnection();
    EXPECT_TRUE(logHas("E* Genel Arayüz hatası: "));
    // After the connection is reopened, commands work again.
    EXPECT_EQ(ask(cmdGetRecord, "987654"), "");
}

TEST_F(CommandTest, BannerFollowsTheSettingsFile) {
    // The fixture's service is stopped first so that a new one can start with the extra setting.
    stopService();
    ServiceOptions options;
    options.extraIni = "AllowBanner=false\n";
    startService(options);
    client = loggedIn();
    EXPECT_EQ(ask(cmdBannerAllowed), "false");
}

TEST_F(CommandTest, RestartEndsTheMainThreadForAFreshOne) {
    ASSERT_TRUE(client->request(cmdBannerAllowed));
    // Sent as a command, because the service closes the connection instead of replying.
    client->command(cmdRestart);
    EXPECT_TRUE(client->waitClosed());
    ASSERT_TRUE(waitFor([&] { return main->ended(); }));
    // The main thread ends with the value that asks for a fresh start.
    EXPECT_EQ(main->returnValue(), TMainThread::RESTART_RETURN_VALUE);
    EXPECT_TRUE(logHas("W* Baştan başlama istemi..."));
}

// Fixture for the data-folder move; it inherits the logged-in client, and moveTo sends its request
// through that client.
class DataFolderMoveTest : public CommandTest {
protected:
    // Also changes the server name, so the checks can tell whether the other parameters were
    // applied with the move.
    std::string moveTo(const fs::path& folder) {
        TGeneralParms parms;
        parms.fromText(ask(cmdGetParms));
        parms.dataFolder = folder.string();
        parms.SERVER_NAME = "TASINDI";
        return ask(cmdSetParms, parms.toText());
    }
};

TEST_F(DataFolderMoveTest, MoveCopiesTheDataAndClosesTheRequestersSearch) {
    const int32_t id = addRecording(steppedTone(1));
    // Opens a search on the fixture's client so that the test can check it is closed by the move.
    ask(cmdQueryOpen, "RECORD.ID > 0", "5");
    const fs::path target = home.path() / "yeni";
    EXPECT_EQ(moveTo(target), "\001Ok");
    // The service appends Data to the folder it was given and works from there.
    EXPECT_EQ(main->database().dataFolder(), (target / "Data").string());
    EXPECT_TRUE(fs::exists(target / "Data" / "Kovan.db"));
    // The requester's own open search does not block the move; it is closed, so Next gets an empty
    // reply.
    EXPECT_EQ(ask(cmdQueryNext), "");  // the search went with the move
    {
        std::lock_guard g(main->generalParmsLock());
        EXPECT_EQ(main->generalParms().dataFolder, (target / "Data").string());
        EXPECT_EQ(main->generalParms().SERVER_NAME, "TASINDI");
    }
    // The parameters name the folder in use, so saving them unchanged moves nothing.
    TGeneralParms parms;
    parms.fromText(ask(cmdGetParms));
    EXPECT_EQ(parms.dataFolder, (target / "Data").string());
    // Saving parameters that already name the folder in use is a plain save and moves nothing.
    EXPECT_EQ(ask(cmdSetParms, parms.toText()), "\001Ok");
    EXPECT_EQ(main->database().dataFolder(), (target / "Data").string());
    // The copied recording is found through the new folder.
    TKytRecord record;
    // The record is found after the move, so the copy kept both its database row and its file.
    record.fromText(ask(cmdGetRecord, std::to_string(id)));
    EXPECT_EQ(record.ID, id);
    EXPECT_TRUE(logHas("W* Veri dizini admin tarafından değiştirildi."));
}

TEST_F(DataFolderMoveTest, RefusalsLeaveTheDataFolderAlone) {
    // Devices attached: copied but not switched.
    devices->count = 1;
    EXPECT_EQ(moveTo(home.path() / "cihazli"), kFailed);
    EXPECT_EQ(main->database().dataFolder(), dataFolder());
    devices->count = 0;
    // A folder that cannot be made.
    touch(home.path() / "dosya");
    EXPECT_EQ(moveTo(home.path() / "dosya" / "alt"), "\001ECreateDir");
    EXPECT_EQ(main->database().dataFolder(), dataFolder());
}

TEST_F(DataFolderMoveTest, AnotherClientsOpenSearchKeepsTheDatabaseInUse) {
    addRecording(steppedTone(1));
    client.reset();
    auto group = loggedInGroup(2);
    // The second client holds an open search, and that is what makes the move refused.
    ASSERT_NE(group[1]->request(cmdQueryOpen, "RECORD.ID > 0", "5")->param1, "");
    // The first client becomes the fixture's client, so moveTo sends through it.
    client = std::move(group[0]);
    EXPECT_EQ(moveTo(home.path() / "kullanimda"), "\001EDBInUse");
    EXPECT_EQ(main->database().dataFolder(), dataFolder());
    // The other client's search is untouched.
    EXPECT_NE(group[1]->request(cmdQueryFirst)->param1, "");
    EXPECT_TRUE(logHas("W* Veritabanı kullanılıyor."));
}

TEST(DrivesText, RealFileSystemsOnly) {
    // The input mixes real file systems with pseudo ones, a name with the octal escape for a
    // space, a duplicate mount point, a line with too few fields and an empty line.
    const std::string mounts =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /mnt/kay\\040it vfat rw 0 0\n"
        "server:/export /srv/nfs nfs4 rw 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "overlay /var/lib/docker overlay rw 0 0\n"
        "broken-line\n"
        "\n";
    // Only real file systems are kept, nfs4 included; \040 becomes a space and the duplicate "/"
    // appears once.
    EXPECT_EQ(TCommandSet::drivesText(mounts), "/,/mnt/kay it,/srv/nfs");
    EXPECT_EQ(TCommandSet::drivesText(""), "");
    // An escape cut short is left as written instead of being decoded.
    EXPECT_EQ(TCommandSet::drivesText("/dev/x /a\\04 ext4"), "/a\\04");  // a cut escape stays as it is
}

}  // namespace
}  // namespace kovan::nettest
