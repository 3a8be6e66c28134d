#pragma once
// The phone book: entries with names and numbers. The service looks caller numbers up in it from channel
// threads while a connection may rebuild it; lookups and the rebuild's swap take the book's lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text/TQuickList.h"

namespace kovan {

class TPBEntry {
public:
    enum State : uint8_t { psLoaded = 0, psChanged = 1, psNew = 2, psDeleted = 3 };

    void addNumber(std::string number);
    void setName(std::string name);
    void setNote(std::string note) { NOTE = std::move(note); }
    // True when one of the entry's numbers occurs inside the text (a stored number matches every longer
    // number that contains it).
    bool hasNumberInside(const std::string& text) const;
    bool hasNumberExactly(const std::string& text) const;

    std::string toText() const;
    void fromText(const std::string& text);

    int32_t ID = 0;
    std::string PB_NAME;
    std::vector<std::string> numbers;
    uint8_t state = psLoaded;
    std::string EMAIL;
    std::string ADDRESS;
    std::string NOTE;
};

class TPhoneBook {
public:
    TPhoneBook();
    ~TPhoneBook();
    TPhoneBook(const TPhoneBook&) = delete;
    TPhoneBook& operator=(const TPhoneBook&) = delete;

    // Takes ownership. An entry with the same id (not deleted) is replaced and the new one marked changed;
    // otherwise the new one is marked new. Entries keep the order they were added in.
    void addEntry(std::unique_ptr<TPBEntry> entry);
    void removeEntry(int32_t id);

    // Lookups skip deleted entries. The pointers stay valid while the caller holds the book's lock (or as
    // long as nobody changes the book).
    TPBEntry* findByNumber(const std::string& text) const;
    TPBEntry* findByExactNumber(const std::string& text) const;
    TPBEntry* findByName(const std::string& name) const;
    static std::string nameOf(const TPBEntry* entry) { return entry ? entry->PB_NAME : std::string(); }
    std::string noteOfName(const std::string& name) const;
    // Name and note for a number, read under the lock in one go (what a channel shows for a caller).
    std::pair<std::string, std::string> callerNameAndNote(const std::string& digits) const;
    std::vector<std::string> emailAddresses() const;

    std::string toText() const;
    void fromText(const std::string& text);

    // Exchanges the entries of two books under both locks: a rebuilt book is swapped in whole.
    void swapContents(TPhoneBook& other);

    int count() const;
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lockBook() const { return m_entries.lockList(); }
    void resetIteration() { m_iter = -1; }
    bool hasNext() const;
    TPBEntry* next();

private:
    TPBEntry* findLocked(const std::string& text, bool exact) const;

    mutable TQuickList<TPBEntry> m_entries;  // owned, unsorted; its lock is the book's lock
    int m_iter = -1;
};

}  // namespace kovan
