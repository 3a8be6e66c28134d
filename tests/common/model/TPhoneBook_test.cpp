/*
 * Checks phone-book entries and the phone book. For entries it covers the text round trip, the
 * empty numbers list and state changes. For the book it covers lookup by contained or exact
 * number, by name and by note, replacing an entry by id, skipping deleted entries, parsing
 * ';'-joined texts and swapping contents while another thread reads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/model/TPhoneBook.h"
#include "common/text/TItemStreamer.h"

namespace kovan {
namespace {

// Builds an entry with the given id, name, numbers and note.
std::unique_ptr<TPBEntry> entry(int id, const std::string& name, std::vector<std::string> numbers,
                                const std::string& note = "") {
    auto e = std::make_unique<TPBEntry>();
    e->ID = id;
    e->PB_NAME = name;
    e->numbers = std::move(numbers);
    e->NOTE = note;
    return e;
}

TEST(PhoneBookEntry, TextRoundTripAndEmptyNumbers) {
    auto e = entry(4, "Ali", {"2125551234", "555"}, "önemli");
    e->EMAIL = "ali@ornek.com";
    e->ADDRESS = "İstanbul";
    e->state = TPBEntry::psChanged;
    TPBEntry back;
    back.fromText(e->toText());
    EXPECT_EQ(back.toText(), e->toText());
    EXPECT_EQ(back.numbers, e->numbers);
    EXPECT_EQ(back.state, TPBEntry::psChanged);

    auto none = entry(5, "Boş", {});
    const std::string S(1, kFieldSep);
    // An entry without numbers writes an empty nested item, whose opening byte is followed
    // directly by the closing one.
    EXPECT_NE(none->toText().find(S + "\x05\x06" + S), std::string::npos);
    TPBEntry b2;
    b2.fromText(none->toText());
    EXPECT_TRUE(b2.numbers.empty());
}

// Adding a number marks a default entry as changed. An entry already marked new stays new through
// name, number and note changes.
TEST(PhoneBookEntry, StateChanges) {
    TPBEntry e;
    e.addNumber("1");
    EXPECT_EQ(e.state, TPBEntry::psChanged);
    TPBEntry n;
    n.state = TPBEntry::psNew;
    n.setName("x");
    n.addNumber("2");
    EXPECT_EQ(n.state, TPBEntry::psNew);
    n.setNote("y");
    EXPECT_EQ(n.state, TPBEntry::psNew);
}

TEST(PhoneBook, LookupsAndReplacement) {
    TPhoneBook book;
    book.addEntry(entry(1, "Santral", {"212"}, "ana hat"));
    book.addEntry(entry(2, "Veli", {"05321112233"}));
    // findByNumber matches when a stored number occurs inside the queried one, so 212 matches
    // 02125551234. findByExactNumber needs the whole number.
    EXPECT_EQ(TPhoneBook::nameOf(book.findByNumber("02125551234")), "Santral");  // short number inside
    EXPECT_EQ(TPhoneBook::nameOf(book.findByNumber("999")), "");
    EXPECT_EQ(book.noteOfName("SANTRAL"), "ana hat");
    EXPECT_EQ(book.noteOfName(""), "");
    EXPECT_EQ(book.callerNameAndNote("902125550000"), (std::pair<std::string, std::string>{"Santral", "ana hat"}));
    EXPECT_EQ(book.findByExactNumber("212")->ID, 1);
    EXPECT_EQ(book.findByExactNumber("2125"), nullptr);
    // Entries added to the book are marked new.
    EXPECT_EQ(book.findByNumber("05321112233")->state, TPBEntry::psNew);

    // Reusing id 1 replaces the entry. The count stays 2, the entry is marked changed, and its old
    // number 212 no longer matches.
    book.addEntry(entry(1, "Santral 2", {"216"}));
    EXPECT_EQ(book.count(), 2);
    EXPECT_EQ(book.findByName("santral 2")->state, TPBEntry::psChanged);
    EXPECT_EQ(book.findByNumber("2125551234"), nullptr);

    // Entries marked deleted are skipped both by number lookup and by iteration, which leaves one
    // live entry.
    book.findByName("Veli")->state = TPBEntry::psDeleted;
    EXPECT_EQ(book.findByNumber("05321112233"), nullptr);
    book.resetIteration();
    int live = 0;
    while (book.next()) ++live;
    EXPECT_EQ(live, 1);
}

TEST(PhoneBook, TextRoundTripAndEmptyField) {
    TPhoneBook book;
    book.addEntry(entry(1, "A", {"1"}));
    book.addEntry(entry(2, "B", {}));
    TPhoneBook copy;
    copy.fromText(book.toText());
    EXPECT_EQ(copy.count(), 2);
    EXPECT_EQ(copy.findByExactNumber("1")->PB_NAME, "A");

    TPhoneBook gaps;
    // The empty text between the two ';' still becomes an entry, with ID 0 and an empty name, so
    // three entries are loaded.
    gaps.fromText(entry(1, "A", {"1"})->toText() + ";;" + entry(2, "B", {"2"})->toText());
    ASSERT_EQ(gaps.count(), 3);
    EXPECT_NE(gaps.findByName(""), nullptr);
    EXPECT_EQ(gaps.findByName("")->ID, 0);
}

TEST(PhoneBook, SwapWhileLookingUp) {
    TPhoneBook live;
    live.addEntry(entry(1, "Eski", {"111"}));
    std::atomic<bool> stop{false};
    // Looks up 111 while the main thread swaps in a rebuilt book 200 times. Each result must be
    // one of the two names or empty.
    std::thread reader([&] {
        while (!stop) {
            const auto [name, note] = live.callerNameAndNote("111");
            ASSERT_TRUE(name == "Eski" || name == "Yeni" || name.empty());
        }
    });
    for (int i = 0; i < 200; ++i) {
        TPhoneBook rebuilt;
        rebuilt.addEntry(entry(1, i % 2 ? "Eski" : "Yeni", {"111"}));
        live.swapContents(rebuilt);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(live.count(), 1);
}

}  // namespace
}  // namespace kovan
