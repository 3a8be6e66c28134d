/*
 * Keeps owned items in a TQuickList sorted by id and sends every change through a store step, then
 * to observers. add, update and remove take the list lock, check the id, call the store hook
 * unless store calls are suppressed, change the held items, then notify unless notifications are
 * suppressed. The FromText variants build a fresh item with newItem(), fill it from the text and
 * delegate. reload and loadFromText clear the items and refill them. Suppression is a pair of
 * counters, so every begin needs a matching end.
 */
#include "common/model/TAbstractList.h"

#include <stdexcept>

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {

// m_store is set before the null check, but the throw stops construction either way. Both
// comparators order by id alone and return -1, 0 or 1, so item-to-item ordering and lookups by an
// int key agree.
TAbstractList::TAbstractList(TListStore* store, int kind, ObserverCountHook countHook)
    : m_store(store), m_kind(kind), m_countHook(std::move(countHook)) {
    if (store == nullptr) throw std::invalid_argument("Database object parameter mandatory.");
    m_items.setItemCompare([](const TAbstractItem* a, const TAbstractItem* b) {
        return a->id() < b->id() ? -1 : (a->id() > b->id() ? 1 : 0);
    });
    m_items.setKeyCompare([](const TAbstractItem* a, const int& key) {
        return a->id() < key ? -1 : (a->id() > key ? 1 : 0);
    });
    m_items.setSorted(true);
}

TAbstractList::~TAbstractList() { m_items.clearAndFree(); }

int TAbstractList::indexOfId(int32_t id) const { return m_items.findByKey(id); }

TAbstractItem* TAbstractList::findById(int32_t id) const {
    auto g = m_items.lockList();
    const int i = m_items.findByKey(id);
    return i < 0 ? nullptr : m_items.at(i);
}

// The first duplicate check keeps the store from being called for an id already held. On every -1
// return the unique_ptr still owns the item and frees it. The notified text is taken after the
// store step, so it carries any id the store assigned.
int TAbstractList::add(const void* originator, std::unique_ptr<TAbstractItem> item) {
    if (!item) return -1;
    auto g = m_items.lockList();
    if (m_items.findByKey(item->id()) >= 0) return -1;
    if (!storeSuppressed() && !storeInsert(*item)) return -1;
    // The store may have assigned an id that is already taken (a stale client copy): refuse rather than
    // hold two items with one id.
    if (m_items.findByKey(item->id()) >= 0) return -1;
    TAbstractItem* raw = item.release();
    m_items.add(raw);
    if (!notifySuppressed()) notify(originator, raw->toText(), loAdded);
    return raw->id();
}

int TAbstractList::addFromText(const void* originator, const std::string& text) {
    auto item = newItem();
    item->fromText(text);
    return add(originator, std::move(item));
}

// The store is asked first; if it refuses, the held item is untouched. The held object is refilled
// in place through its text rather than replaced, so pointers already handed out by itemAt() or
// findById() stay valid.
bool TAbstractList::update(const void* originator, const TAbstractItem& item) {
    auto g = m_items.lockList();
    const int i = m_items.findByKey(item.id());
    if (i < 0) return false;
    if (!storeSuppressed() && !storeUpdate(item)) return false;
    const std::string text = item.toText();
    m_items.at(i)->fromText(text);
    if (!notifySuppressed()) notify(originator, text, loChanged);
    return true;
}

bool TAbstractList::updateFromText(const void* originator, const std::string& text) {
    auto item = newItem();
    item->fromText(text);
    return update(originator, *item);
}

// The text is captured before deleteAndFreeAt(), which frees the item, so observers receive the
// deleted item's last text.
bool TAbstractList::remove(const void* originator, int32_t id) {
    auto g = m_items.lockList();
    const int i = m_items.findByKey(id);
    if (i < 0) return false;
    TAbstractItem* existing = m_items.at(i);
    if (!storeSuppressed() && !storeDelete(*existing)) return false;
    const std::string text = existing->toText();
    m_items.deleteAndFreeAt(i);
    if (!notifySuppressed()) notify(originator, text, loDeleted);
    return true;
}

bool TAbstractList::removeFromText(const void* originator, const std::string& text) {
    auto item = newItem();
    item->fromText(text);
    // Only the id parsed from the text is used.
    return remove(originator, item->id());
}

std::string TAbstractList::toText() const {
    auto g = m_items.lockList();
    TLargeItemStreamer w(kFieldSep);
    for (const TAbstractItem* item : m_items.items()) w.addItem(item->toText());
    return w.result();
}

// Both suppressions stay on while the store refills the list. The catch restores the counters if
// load() throws; without it, later changes would skip the store and observers. On false the list
// may hold part of the data.
bool TAbstractList::reload() {
    auto g = m_items.lockList();
    beginSuppression(smBoth);
    m_items.clearAndFree();
    bool ok = false;
    try {
        ok = load();
    } catch (...) {
        endSuppression(smBoth);
        throw;
    }
    endSuppression(smBoth);
    return ok;
}

// lockList() returns a recursive lock, so each add() can lock again. Ids already added from the
// text are refused by add(), so a duplicate keeps its first copy.
void TAbstractList::loadFromText(const std::string& text) {
    auto g = m_items.lockList();
    m_items.clearAndFree();
    TItemParser p(text, kFieldSep);
    while (p.hasMore()) addFromText(this, p.nextItem());
}

// m_stale starts true, so the first call loads. It stays true after a failed reload, so the next
// call retries.
bool TAbstractList::reloadIfStale() {
    if (!m_stale) return true;
    const bool ok = reload();
    if (ok) m_stale = false;
    return ok;
}

// The counters nest. For example, begin(smBoth) then begin(smStore) gives store 2 and notify 1.
// After end(smBoth), store calls remain suppressed until end(smStore).
void TAbstractList::beginSuppression(SuppressMode mode) {
    if (mode == smStore || mode == smBoth) ++m_storeSuppress;
    if (mode == smNotify || mode == smBoth) ++m_notifySuppress;
}

void TAbstractList::endSuppression(SuppressMode mode) {
    if (mode == smStore || mode == smBoth) --m_storeSuppress;
    if (mode == smNotify || mode == smBoth) --m_notifySuppress;
}

void TAbstractList::addObserver(ObserverFn fn, const void* owner) {
    int n;
    {
        auto g = m_items.lockList();
        m_observers.push_back({std::move(fn), owner});
        n = static_cast<int>(m_observers.size());
    }
    // The hook runs after the lock is released, with the new count. For example, a third observer
    // gives (list, kind, 1, 3).
    if (m_countHook) m_countHook(*this, m_kind, 1, n);
}

void TAbstractList::removeObserver(const void* owner) {
    auto g = m_items.lockList();
    std::erase_if(m_observers, [owner](const Observer& o) { return o.owner == owner; });
}

// Called by add, update and remove while they hold the list lock, so observers run under it, in
// registration order.
void TAbstractList::notify(const void* originator, const std::string& text, int operation) {
    for (const Observer& o : m_observers) o.fn(originator, m_kind, text, operation);
}

// Call resetIteration() first. With two items, m_iter goes from -1 to 0, then to 1, and the third
// call returns null.
TAbstractItem* TAbstractList::next() {
    auto g = m_items.lockList();
    if (m_iter + 1 >= count()) return nullptr;
    return m_items.at(++m_iter);
}

// Bypasses the store and observers. A null item or a duplicate id returns false, and the duplicate
// is freed.
bool TAbstractList::addLoaded(std::unique_ptr<TAbstractItem> item) {
    auto g = m_items.lockList();
    if (!item || m_items.findByKey(item->id()) >= 0) return false;
    m_items.add(item.release());
    return true;
}

}  // namespace kovan
