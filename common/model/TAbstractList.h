#pragma once
// A list of items sorted by id that stores every change in a backing store and tells its observers.
// On the service the store is the database and the observer the listener's broadcast; on the client the
// store is the service (through commands) and the observers are the screens.
//
// Threads: every changing operation and the list text run under the items' lock (the TQuickList lock).
// Items handed out by itemAt() are used by their readers without that lock; the item classes make their
// shared fields safe for that.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/TAbstractItem.h"
#include "common/text/TQuickList.h"

namespace kovan {

class TAbstractList;

// Change kinds (also the subscription kinds of client connections).
enum TListKind : int {
    lkLiveChannels = 0,
    lkChannelProperties = 1,
    lkUsers = 3,
};

enum TListOperation : int {
    loAdded = 1,
    loChanged = 2,
    loDeleted = 3,
    loWholeList = 4,
};

// What a list stores its changes in. Implemented by the service database and the client's proxy.
class TListStore {
public:
    virtual ~TListStore() = default;
    // Fills the list (through TAbstractList::addLoaded) from the store.
    virtual bool loadList(TAbstractList& list) = 0;
    // May assign the item's id.
    virtual bool insertItem(TAbstractList& list, TAbstractItem& item) = 0;
    virtual bool updateItem(TAbstractList& list, const TAbstractItem& item) = 0;
    virtual bool deleteItem(TAbstractList& list, const TAbstractItem& item) = 0;
};

class TAbstractList {
public:
    // (originator, kind, item text, operation)
    using ObserverFn = std::function<void(const void* originator, int kind, const std::string& text, int operation)>;
    // (list, kind, 1, observer count)
    using ObserverCountHook = std::function<void(TAbstractList& list, int kind, int added, int count)>;

    enum SuppressMode { smStore = 0, smNotify = 1, smBoth = 2 };

    // Throws std::invalid_argument("Database object parameter mandatory.") without a store.
    TAbstractList(TListStore* store, int kind, ObserverCountHook countHook = nullptr);
    virtual ~TAbstractList();
    TAbstractList(const TAbstractList&) = delete;
    TAbstractList& operator=(const TAbstractList&) = delete;

    int kind() const { return m_kind; }
    TListStore& store() const { return *m_store; }

    // Takes ownership; returns the id or -1 (the item is freed on failure).
    int add(const void* originator, std::unique_ptr<TAbstractItem> item);
    int addFromText(const void* originator, const std::string& text);
    bool update(const void* originator, const TAbstractItem& item);
    bool updateFromText(const void* originator, const std::string& text);
    bool remove(const void* originator, int32_t id);
    bool removeFromText(const void* originator, const std::string& text);

    std::string toText() const;
    bool reload();
    // Client: replace every item by those of a list text, stores suppressed by the caller when needed.
    void loadFromText(const std::string& text);
    bool reloadIfStale();
    void markStale() { m_stale = true; }
    bool stale() const { return m_stale; }

    void beginSuppression(SuppressMode mode);
    void endSuppression(SuppressMode mode);
    bool storeSuppressed() const { return m_storeSuppress > 0; }
    bool notifySuppressed() const { return m_notifySuppress > 0; }

    void addObserver(ObserverFn fn, const void* owner);
    void removeObserver(const void* owner);

    int count() const { return m_items.count(); }
    TAbstractItem* itemAt(int index) const { return m_items.at(index); }
    int indexOfId(int32_t id) const;
    TAbstractItem* findById(int32_t id) const;
    std::vector<TAbstractItem*> snapshot() const { return m_items.items(); }
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lockList() const { return m_items.lockList(); }

    void resetIteration() { m_iter = -1; }
    bool hasNext() const { return m_iter + 1 < count(); }
    virtual TAbstractItem* next();

    // Used by stores while loading: inserts in id order without store calls or notifications.
    bool addLoaded(std::unique_ptr<TAbstractItem> item);

    virtual std::unique_ptr<TAbstractItem> newItem() const = 0;

protected:
    virtual bool load() { return m_store->loadList(*this); }
    virtual bool storeInsert(TAbstractItem& item) { return m_store->insertItem(*this, item); }
    virtual bool storeUpdate(const TAbstractItem& item) { return m_store->updateItem(*this, item); }
    virtual bool storeDelete(const TAbstractItem& item) { return m_store->deleteItem(*this, item); }

    void notify(const void* originator, const std::string& text, int operation);

private:
    struct Observer {
        ObserverFn fn;
        const void* owner;
    };

    mutable TQuickList<TAbstractItem> m_items;  // owned items, sorted by id; its lock guards the list
    std::vector<Observer> m_observers;           // guarded by m_items' lock
    TListStore* m_store;
    int m_kind;
    ObserverCountHook m_countHook;
    std::atomic<int> m_storeSuppress{0};
    std::atomic<int> m_notifySuppress{0};
    int m_iter = -1;
    std::atomic<bool> m_stale{true};
};

}  // namespace kovan
