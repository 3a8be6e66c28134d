// Limits on what a client may have the service store: every field at its limit is stored, one byte over
// is refused with an error reply and a log line, text that is not UTF-8 is refused, and a long string
// longer than its command may carry is refused before the service holds any of it.

#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/text/FieldLimits.h"
#include "service/net/Texts.h"
#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

using namespace std::chrono_literals;
using limits::Field;

class FieldLimitTest : public ServiceFixture {
public:
    TPBEntry* storedEntry(TPhoneBook& book, const std::string& name) {
        main->database().LoadPhoneBookNew(book);
        return book.findByName(name);
    }
    bool userExists(const std::string& name) {
        auto g = main->userList().lockList();
        return main->userList().findByName(name) != nullptr;
    }
};

struct Case {
    const char* what;
    Field field;
    // Sends a text of this many bytes (or the given text) in the field; true when the service stored it.
    std::function<bool(FieldLimitTest&, TestClient&, const std::string& text)> store;
};

std::string refusedReply(TestClient& client, std::uint16_t code) {
    const auto reply = client.waitFor<rRspCommonMsg>([code](const rRspCommonMsg& m) { return m.code == code; }, 5s);
    return reply ? reply->param1 : std::string("<none>");
}

// Phone-book entries have no reply when stored: a round trip proves the command was handled.
bool addEntry(FieldLimitTest& t, TestClient& client, TPBEntry entry) {
    static int serial = 0;
    entry.PB_NAME = entry.PB_NAME.empty() ? "kişi " + std::to_string(++serial) : entry.PB_NAME;
    if (entry.numbers.empty()) entry.addNumber("5551234");
    client.command(cmdAddPBEntry, entry.toText());
    EXPECT_TRUE(client.request(cmdBannerAllowed));
    TPhoneBook book;
    const bool stored = t.storedEntry(book, entry.PB_NAME) != nullptr;
    if (!stored) {
        EXPECT_TRUE(refusedReply(client, cmdAddPBEntry).starts_with("\001ELimit ")) << entry.PB_NAME;
    }
    return stored;
}

const Case kCases[] = {
    {"phone-book note", limits::kPhoneBookNote,
     [](FieldLimitTest& t, TestClient& c, const std::string& text) {
         TPBEntry e;
         e.setNote(text);
         return addEntry(t, c, e);
     }},
    {"phone-book address", limits::kPhoneBookAddress,
     [](FieldLimitTest& t, TestClient& c, const std::string& text) {
         TPBEntry e;
         e.ADDRESS = text;
         return addEntry(t, c, e);
     }},
    {"phone-book e-mail", limits::kPhoneBookEmail,
     [](FieldLimitTest& t, TestClient& c, const std::string& text) {
         TPBEntry e;
         e.EMAIL = text;
         return addEntry(t, c, e);
     }},
    {"phone-book name", limits::kPhoneBookName,
     [](FieldLimitTest& t, TestClient& c, const std::string& text) {
         TPBEntry e;
         e.setName(text);
         return addEntry(t, c, e);
     }},
    {"phone-book number", limits::kPhoneBookNumber,
     [](FieldLimitTest& t, TestClient& c, const std::string& text) {
         TPBEntry e;
         e.addNumber(text);
         return addEntry(t, c, e);
     }},
    {"user name", limits::kUserName,
     [](FieldLimitTest&, TestClient& c, const std::string& text) {
         TUser u;
         u.NAME = text;
         const std::string reply = c.request(cmdAddUser, u.toText())->param1;
         return !reply.starts_with("\001ELimit ") && std::stoi(reply) > 0;
     }},
    {"clue", limits::kClue,
     [](FieldLimitTest&, TestClient& c, const std::string& text) {
         static int serial = 0;
         TUser u;
         u.NAME = "ipuçlu " + std::to_string(++serial);
         u.CLUE = text;
         const std::string reply = c.request(cmdAddUser, u.toText())->param1;
         return !reply.starts_with("\001ELimit ") && std::stoi(reply) > 0;
     }},
    {"record note", limits::kRecordNote,
     [](FieldLimitTest& t, TestClient& c, const std::string& text) {
         TKytRecord record;
         record.STARTDATE = record.ENDDATE = "2024/03/27";
         EXPECT_TRUE(t.main->database().AddRecord(record));
         record.DESC = text;
         const std::string reply = c.request(cmdUpdateRecord, record.toText())->param1;
         const auto stored = t.main->database().GetRecord(record.ID);
         EXPECT_EQ(reply.empty(), stored && stored->DESC == text);
         return reply.empty();
     }},
    {"search condition", limits::kCondition,
     [](FieldLimitTest&, TestClient& c, const std::string& text) {
         // A condition that still reads as one: the padding is blanks after it.
         const std::string condition = "ID > 0" + std::string(text.size() >= 6 ? text.size() - 6 : 0, ' ');
         const std::string reply = c.request(cmdQueryOpen, text.find('\xC3') != std::string::npos ? text : condition,
                                             "10")
                                       ->param1;
         return !reply.starts_with("\001ELimit ");
     }},
};

TEST_F(FieldLimitTest, EveryFieldAtItsLimitIsStoredAndOneByteOverIsRefused) {
    startService();
    auto client = loggedIn();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.store(*this, *client, std::string(c.field.max, 'a')));
        EXPECT_FALSE(c.store(*this, *client, std::string(c.field.max + 1, 'b')));
        // Not UTF-8: a lead byte without its continuation.
        EXPECT_FALSE(c.store(*this, *client, "ad\xC3("));
    }
    EXPECT_TRUE(logHas(std::string(nettext::kFieldRefused) + "NOTE 4097 > 4096"));
    EXPECT_TRUE(logHas(std::string(nettext::kFieldRefused) + "NOTE UTF-8"));
}

TEST_F(FieldLimitTest, ALongStringLongerThanItsCommandMayCarryIsRefusedBeforeItIsHeld) {
    startService();
    auto client = loggedIn();
    TPBEntry entry;
    entry.setName("kocaman");
    entry.setNote(std::string(10 * 1024 * 1024, 'x'));
    client->command(cmdAddPBEntry, entry.toText());
    // The refusal comes before the chunks have gone out, while they are still coming.
    const std::string reply = refusedReply(*client, cmdAddPBEntry);
    EXPECT_TRUE(reply.starts_with("\001ELimit LONG ")) << reply;
    // The connection goes on; the chunks that follow are dropped as they come.
    EXPECT_TRUE(client->request(cmdBannerAllowed));
    TPhoneBook book;
    EXPECT_EQ(storedEntry(book, "kocaman"), nullptr);
    EXPECT_FALSE(client->hasEnded());
}

TEST(Utf8, ValidAndInvalidSequences) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"Kovan kayıt şçöğüİ", true},
        {"\xF0\x9F\x93\x9E", true},        // U+1F4DE
        {"\xC3", false},                   // cut short
        {"\xC3\x28", false},               // bad continuation
        {"\x80", false},                   // continuation first
        {"\xC0\xAF", false},               // overlong "/"
        {"\xE0\x80\xAF", false},           // overlong, three bytes
        {"\xED\xA0\x80", false},           // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},       // past U+10FFFF
        {"\xFE", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(limits::isValidUtf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace kovan::nettest
