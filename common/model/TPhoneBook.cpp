/*
 * Keeps phone-book entries in an owned list whose recursive lock is the book's lock, so locking
 * methods can call one another. Entries are added, replaced or removed by id, found by number
 * (substring or exact) or by name, and walked with a cursor; lookups and the cursor skip entries
 * marked deleted. Each entry streams itself as one item; the book joins those items with ';', and
 * fromText passes each one through addEntry, which sets its state again. swapContents exchanges
 * whole lists under both locks, so a rebuilt book replaces the live one in one step.
 */
#include "common/model/TPhoneBook.h"

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"
#include "common/text/Utils.h"

namespace kovan {

void TPBEntry::addNumber(std::string number) {
    numbers.push_back(std::move(number));
    // Only a new entry keeps its state; loaded, changed and deleted entries all become changed.
    if (state != psNew) state = psChanged;
}

void TPBEntry::setName(std::string name) {
    if (state != psNew) state = psChanged;
    PB_NAME = std::move(name);
}

// Substring test: stored 5551234 matches the text 905551234, and an empty stored number is found
// in every text.
bool TPBEntry::hasNumberInside(const std::string& text) const {
    for (const auto& n : numbers)
        if (text.find(n) != std::string::npos) return true;
    return false;
}

bool TPBEntry::hasNumberExactly(const std::string& text) const {
    for (const auto& n : numbers)
        if (n == text) return true;
    return false;
}

// The numbers are streamed on their own and wrapped in kItemOpen and kItemClose, so the list is
// one field of the entry that fromText reads back with nextItem. The field order here must match
// fromText.
std::string TPBEntry::toText() const {
    TItemStreamer nums;
    for (const auto& n : numbers) nums.addText(n);
    TItemStreamer w;
    w.addInteger(ID);
    w.addText(PB_NAME);
    w.addText(EMAIL);
    w.addText(ADDRESS);
    w.addText(std::string(1, kItemOpen) + nums.result() + std::string(1, kItemClose));
    w.addInteger(state);
    w.addText(NOTE);
    return w.result();
}

void TPBEntry::fromText(const std::string& text) {
    TItemParser p(text, kFieldSep);
    if (p.hasMore()) ID = p.nextInteger(0);
    if (p.hasMore()) PB_NAME = p.nextText();
    if (p.hasMore()) EMAIL = p.nextText();
    if (p.hasMore()) ADDRESS = p.nextText();
    if (p.hasMore()) {
        TItemParser nums(p.nextItem(), kFieldSep);
        while (nums.hasMore()) addNumber(nums.nextText());
    }
    // Read after the numbers, so the stored state replaces the changed state that addNumber sets
    // on a loaded entry.
    if (p.hasMore()) state = static_cast<uint8_t>(p.nextInteger(0));
    if (p.hasMore()) NOTE = p.nextText();
}

TPhoneBook::TPhoneBook() = default;

TPhoneBook::~TPhoneBook() { m_entries.clearAndFree(); }

void TPhoneBook::addEntry(std::unique_ptr<TPBEntry> entry) {
    auto g = m_entries.lockList();
    bool replaced = false;
    for (TPBEntry* e : m_entries.items()) {
        if (e->ID == entry->ID && e->state != TPBEntry::psDeleted) {
            // Keep book order for the others: remove without moving the last entry into the gap.
            m_entries.setSorted(false);
            auto all = m_entries.items();
            m_entries.clear();
            for (TPBEntry* x : all)
                if (x != e) m_entries.add(x);
            delete e;
            replaced = true;
            break;
        }
    }
    // Example: the book holds ids 7 and 8; adding another 7 frees the old one and appends the new
    // one after 8, marked changed; adding id 9 appends it marked new.
    entry->state = replaced ? TPBEntry::psChanged : TPBEntry::psNew;
    m_entries.add(entry.release());
}

// Frees the first non-deleted entry with the id outright, with no deleted mark; an unknown id
// changes nothing.
void TPhoneBook::removeEntry(int32_t id) {
    auto g = m_entries.lockList();
    auto all = m_entries.items();
    for (TPBEntry* e : all) {
        if (e->ID == id && e->state != TPBEntry::psDeleted) {
            m_entries.clear();
            for (TPBEntry* x : all)
                if (x != e) m_entries.add(x);
            delete e;
            return;
        }
    }
}

// The caller holds the lock. The first match in list order wins, not the longest stored number.
TPBEntry* TPhoneBook::findLocked(const std::string& text, bool exact) const {
    for (TPBEntry* e : m_entries.items()) {
        if (e->state == TPBEntry::psDeleted) continue;
        if (exact ? e->hasNumberExactly(text) : e->hasNumberInside(text)) return e;
    }
    return nullptr;
}

TPBEntry* TPhoneBook::findByNumber(const std::string& text) const {
    auto g = m_entries.lockList();
    return findLocked(text, false);
}

TPBEntry* TPhoneBook::findByExactNumber(const std::string& text) const {
    auto g = m_entries.lockList();
    return findLocked(text, true);
}

TPBEntry* TPhoneBook::findByName(const std::string& name) const {
    auto g = m_entries.lockList();
    for (TPBEntry* e : m_entries.items())
        if (e->state != TPBEntry::psDeleted && equalsIgnoreCase(e->PB_NAME, name)) return e;
    return nullptr;
}

std::string TPhoneBook::noteOfName(const std::string& name) const {
    if (name.empty()) return {};
    auto g = m_entries.lockList();
    const TPBEntry* e = findByName(name);
    return e ? e->NOTE : std::string();
}

// The note is looked up by the found name, so it comes from the first entry with that name in any
// case, which need not be the entry that matched. No match gives an empty name and an empty note.
std::pair<std::string, std::string> TPhoneBook::callerNameAndNote(const std::string& digits) const {
    auto g = m_entries.lockList();
    const std::string name = nameOf(findLocked(digits, false));
    return {name, noteOfName(name)};
}

std::vector<std::string> TPhoneBook::emailAddresses() const {
    auto g = m_entries.lockList();
    std::vector<std::string> out;
    for (const TPBEntry* e : m_entries.items())
        if (e->state != TPBEntry::psDeleted && !e->EMAIL.empty()) out.push_back(e->EMAIL);
    return out;
}

// Deleted entries are written too, with their state, although lookups and iteration skip them.
std::string TPhoneBook::toText() const {
    auto g = m_entries.lockList();
    TLargeItemStreamer w(';');
    for (const TPBEntry* e : m_entries.items()) w.addText(e->toText());
    return w.result();
}

void TPhoneBook::fromText(const std::string& text) {
    TItemParser p(text, ';');
    while (p.hasMore()) {
        auto e = std::make_unique<TPBEntry>();
        e->fromText(p.nextText());
        addEntry(std::move(e));
    }
}

void TPhoneBook::swapContents(TPhoneBook& other) {
    if (&other == this) return;
    // std::scoped_lock takes both locks without deadlock, even when two swaps run in opposite
    // directions. Only this book's cursor is reset.
    std::scoped_lock g(m_entries.mutex(), other.m_entries.mutex());
    auto mine = m_entries.items();
    auto theirs = other.m_entries.items();
    m_entries.clear();
    other.m_entries.clear();
    for (TPBEntry* e : theirs) m_entries.add(e);
    for (TPBEntry* e : mine) other.m_entries.add(e);
    m_iter = -1;
}

int TPhoneBook::count() const { return m_entries.count(); }

bool TPhoneBook::hasNext() const {
    auto g = m_entries.lockList();
    for (int i = m_iter + 1; i < m_entries.count(); ++i)
        if (m_entries.at(i)->state != TPBEntry::psDeleted) return true;
    return false;
}

TPBEntry* TPhoneBook::next() {
    auto g = m_entries.lockList();
    while (m_iter + 1 < m_entries.count()) {
        TPBEntry* e = m_entries.at(++m_iter);
        if (e->state != TPBEntry::psDeleted) return e;
    }
    return nullptr;
}

}  // namespace kovan
