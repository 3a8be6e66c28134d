/*
 * Exercises the list base class through TUserList, TLiveChannelList and TChannelPropertyList.
 * RecordingStore implements TListStore in memory: it logs every insert, update and delete it
 * receives, hands out ids from 100 upward and can be switched to fail. Each test can therefore
 * check both what reached the store and what observers were told. The tests cover the null-store
 * check, add/update/delete with notifications, and duplicate ids and store failures leaving the
 * list and its observers untouched. They also cover nesting of the suppression counters, loading
 * and id order, the observer-count hook and the find helpers.
 */
#include <gtest/gtest.h>

#include "common/model/TItemLists.h"
#include "common/text/TItemStreamer.h"

namespace kovan {
namespace {

// A store that records calls and hands out increasing ids; it can be told to fail.
class RecordingStore : public TListStore {
public:
    // Adds one item per id in loadIds through newItem and addLoaded and counts the call. The items
    // are handed to the list before fail is checked.
    bool loadList(TAbstractList& list) override {
        ++loads;
        for (int id : loadIds) {
            auto item = list.newItem();
            item->setId(id);
            list.addLoaded(std::move(item));
        }
        return !fail;
    }
    // Logs the call before checking fail, so a refused insert still shows in calls. On success the
    // item gets the next id: 100, then 101, and so on.
    bool insertItem(TAbstractList&, TAbstractItem& item) override {
        calls.push_back("insert");
        if (fail) return false;
        item.setId(nextId++);
        return true;
    }
    // Update and delete log the item's id, so a test can compare the exact sequence of store
    // calls.
    bool updateItem(TAbstractList&, const TAbstractItem& item) override {
        calls.push_back("update " + std::to_string(item.id()));
        return !fail;
    }
    bool deleteItem(TAbstractList&, const TAbstractItem& item) override {
        calls.push_back("delete " + std::to_string(item.id()));
        return !fail;
    }
    std::vector<std::string> calls;
    std::vector<int> loadIds;
    int nextId = 100;
    int loads = 0;
    bool fail = false;
};

// One notification as an observer received it: the originator pointer, the list kind, the item
// text and the operation code.
struct Seen {
    const void* originator;
    int kind;
    std::string text;
    int op;
};

// Id 0 is passed where the store is expected to assign the id.
std::unique_ptr<TUser> user(int id, const std::string& name) {
    auto u = std::make_unique<TUser>();
    u->setId(id);
    u->NAME = name;
    return u;
}

// Reaching FAIL() means the constructor accepted a null store instead of throwing this exact
// message.
TEST(AbstractList, MissingStoreIsRefused) {
    try {
        TUserList l(nullptr);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Database object parameter mandatory.");
    }
}

TEST(AbstractList, AddUpdateDeleteStoreAndNotify) {
    RecordingStore store;
    TUserList list(&store);
    std::vector<Seen> seen;
    list.addObserver([&](const void* o, int k, const std::string& t, int op) { seen.push_back({o, k, t, op}); },
                     this);
    const int originator = 0;

    // add returns the id set by the store, not the 0 the item carried. The notification passes the
    // caller's originator pointer through unchanged.
    const int id = list.add(&originator, user(0, "ali"));
    EXPECT_EQ(id, 100);  // the store's id
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].originator, &originator);
    EXPECT_EQ(seen[0].kind, lkUsers);
    EXPECT_EQ(seen[0].op, loAdded);
    // Observers receive the stored item's full text, not just its id.
    EXPECT_EQ(seen[0].text, list.findById(100)->toText());

    auto changed = user(100, "veli");
    // update finds the item by id 100 and replaces its fields in the list.
    EXPECT_TRUE(list.update(&originator, *changed));
    EXPECT_EQ(static_cast<TUser*>(list.findById(100))->NAME, "veli");
    EXPECT_EQ(seen.back().op, loChanged);

    // delete from a text whose other fields differ: the id decides
    EXPECT_TRUE(list.removeFromText(&originator, user(100, "someone else")->toText()));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(seen.back().op, loDeleted);
    EXPECT_NE(seen.back().text.find("veli"), std::string::npos);  // the deleted item's own text
    // The store saw an insert without an id, then update and delete by the assigned id 100, in
    // that order.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"insert", "update 100", "delete 100"}));
}

TEST(AbstractList, DuplicateIdAndStoreFailuresChangeNothing) {
    RecordingStore store;
    TUserList list(&store);
    int notifications = 0;
    list.addObserver([&](const void*, int, const std::string&, int) { ++notifications; }, this);
    // With the store suppressed, add keeps the item's own id 5 rather than asking the store for
    // one.
    list.beginSuppression(TAbstractList::smStore);
    ASSERT_EQ(list.add(nullptr, user(5, "a")), 5);
    // A second item with id 5 is refused with -1 and sends no notification, so only one
    // notification is counted.
    EXPECT_EQ(list.add(nullptr, user(5, "b")), -1);
    list.endSuppression(TAbstractList::smStore);
    EXPECT_EQ(notifications, 1);

    // From here every store call fails. The list must still hold its single item named "a", and no
    // further notification may arrive.
    store.fail = true;
    EXPECT_EQ(list.add(nullptr, user(0, "c")), -1);
    EXPECT_FALSE(list.update(nullptr, *user(5, "changed")));
    EXPECT_FALSE(list.remove(nullptr, 5));
    EXPECT_FALSE(list.update(nullptr, *user(6, "absent")));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(static_cast<TUser*>(list.findById(5))->NAME, "a");
    EXPECT_EQ(notifications, 1);
}

// Each kind has its own counter. smBoth raises both the store and notify counters and smNotify
// raises notify again. Ending smBoth therefore leaves notify at one: the store runs but observers
// stay silent until smNotify ends.
TEST(AbstractList, SuppressionCountersNest) {
    RecordingStore store;
    TUserList list(&store);
    int notifications = 0;
    list.addObserver([&](const void*, int, const std::string&, int) { ++notifications; }, this);
    list.beginSuppression(TAbstractList::smBoth);
    list.beginSuppression(TAbstractList::smNotify);
    list.endSuppression(TAbstractList::smBoth);
    list.add(nullptr, user(0, "x"));  // store runs again, notifications still suppressed
    EXPECT_EQ(store.calls.size(), 1u);
    EXPECT_EQ(notifications, 0);
    list.endSuppression(TAbstractList::smNotify);
    list.add(nullptr, user(0, "y"));
    EXPECT_EQ(notifications, 1);
}

// The live list refuses an add that would reach the store, but accepts the same id once the store
// is suppressed. The empty call log shows insertItem was never called.
TEST(AbstractList, LiveChannelListRefusesStoreChanges) {
    RecordingStore store;
    TLiveChannelList live(&store);
    auto ch = std::make_unique<TChannelProperties>();
    ch->setId(3);
    EXPECT_EQ(live.add(nullptr, std::move(ch)), -1);
    live.beginSuppression(TAbstractList::smStore);
    ch = std::make_unique<TChannelProperties>();
    ch->setId(3);
    EXPECT_EQ(live.add(nullptr, std::move(ch)), 3);
    EXPECT_TRUE(store.calls.empty());
}

TEST(AbstractList, TextReloadAndOrder) {
    RecordingStore store;
    store.loadIds = {9, 2, 5};
    TUserList list(&store);
    // A new list starts stale. The first reloadIfStale loads it; the second returns true without
    // calling loadList again, so loads stays 1.
    EXPECT_TRUE(list.stale());
    EXPECT_TRUE(list.reloadIfStale());
    EXPECT_FALSE(list.stale());
    EXPECT_TRUE(list.reloadIfStale());
    EXPECT_EQ(store.loads, 1);
    std::vector<int> ids;
    list.resetIteration();
    while (auto* i = list.next()) ids.push_back(i->id());
    // Iteration yields ids in ascending order whatever order the store loaded them in: 9, 2, 5
    // comes back as 2, 5, 9.
    EXPECT_EQ(ids, (std::vector<int>{2, 5, 9}));

    // list text → another list
    TUserList copy(&store);
    copy.beginSuppression(TAbstractList::smStore);
    copy.loadFromText(list.toText());
    copy.endSuppression(TAbstractList::smStore);
    // Text written by one list and loaded into another produces identical text and the same three
    // items.
    EXPECT_EQ(copy.toText(), list.toText());
    EXPECT_EQ(copy.count(), 3);
    TUserList empty(&store);
    // An empty text loads no items.
    empty.loadFromText("");
    EXPECT_EQ(empty.count(), 0);
}

TEST(AbstractList, ObserverCountHookSeesFirstObserver) {
    RecordingStore store;
    std::vector<int> counts;
    // The hook runs on every addObserver with the list kind, 1 for an addition and the resulting
    // observer count. Two observers registered with different second arguments therefore give 1,
    // then 2.
    TUserList list(&store, [&](TAbstractList&, int kind, int added, int count) {
        EXPECT_EQ(kind, lkUsers);
        EXPECT_EQ(added, 1);
        counts.push_back(count);
    });
    list.addObserver([](const void*, int, const std::string&, int) {}, this);
    list.addObserver([](const void*, int, const std::string&, int) {}, &store);
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
}

TEST(AbstractList, FindHelpers) {
    RecordingStore store;
    TUserList users(&store);
    users.beginSuppression(TAbstractList::smStore);
    users.add(nullptr, user(1, "Admin"));
    // findByName ignores case but needs the whole name, so "adm" finds nothing.
    EXPECT_EQ(users.findByName("ADMIN"), users.findById(1));
    EXPECT_EQ(users.findByName("adm"), nullptr);

    TChannelPropertyList channels(&store);
    channels.beginSuppression(TAbstractList::smStore);
    for (int n : {1, 2}) {
        auto ch = std::make_unique<TChannelProperties>();
        ch->setId(10 + n);
        ch->setDeviceId("123456");
        ch->CH_NUMBER = n;
        channels.add(nullptr, std::move(ch));
    }
    // findByDevice needs both the device id and the channel number. Channel 2 of device 123456 is
    // the item with id 12.
    ASSERT_NE(channels.findByDevice("123456", 2), nullptr);
    EXPECT_EQ(channels.findByDevice("123456", 2)->id(), 12);
    EXPECT_EQ(channels.findByDevice("654321", 1), nullptr);
}

}  // namespace
}  // namespace kovan
