/*
 * Checks TQuickList, a list of pointers with caller-set compare functions. It covers unsorted
 * deletion, order kept while sorted, key lookup, pointer identity, freeing of owned items and a
 * recursive lock held across concurrent adds.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/text/TQuickList.h"

namespace kovan {
namespace {

struct Item {
    int id;
};

void useIds(TQuickList<Item>& l) {
    // Both compare functions return the id difference: negative, zero or positive as the item
    // sorts before, equal to or after the other.
    l.setItemCompare([](const Item* a, const Item* b) { return a->id - b->id; });
    l.setKeyCompare([](const Item* a, const int& key) { return a->id - key; });
}

std::vector<int> ids(const TQuickList<Item>& l) {
    std::vector<int> out;
    for (auto* i : l.items()) out.push_back(i->id);
    return out;
}

TEST(QuickList, UnsortedDeleteMovesLastIntoGap) {
    Item a{1}, b{2}, c{3}, d{4};
    TQuickList<Item> l;
    useIds(l);
    for (Item* i : {&a, &b, &c, &d}) l.add(i);
    l.deleteAt(1);
    // Deleting index 1 of 1, 2, 3, 4 moves the last item, 4, into the gap instead of shifting the
    // rest.
    EXPECT_EQ(ids(l), (std::vector<int>{1, 4, 3}));
}

TEST(QuickList, SortedAddAndDeleteKeepOrder) {
    Item items[] = {{5}, {1}, {9}, {3}, {7}};
    TQuickList<Item> l;
    useIds(l);
    l.setSorted(true);
    for (auto& i : items) l.add(&i);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 3, 5, 7, 9}));
    l.deleteAt(1);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 5, 7, 9}));
    EXPECT_EQ(l.indexOf(&items[2]), 3);
}

TEST(QuickList, FindByKeySortsFirst) {
    Item items[] = {{30}, {10}, {20}};
    TQuickList<Item> l;
    useIds(l);
    for (auto& i : items) l.add(&i);
    ASSERT_FALSE(l.sorted());
    // Lookup sorts the list first, so 1 is the index of 20 in the sorted order 10, 20, 30, not its
    // place when added.
    EXPECT_EQ(l.findByKey(20), 1);
    EXPECT_TRUE(l.sorted());
    EXPECT_EQ(ids(l), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(l.findByKey(25), -1);
}

TEST(QuickList, KeyLookupWithoutFunctionFails) {
    TQuickList<Item> l;
    Item a{1};
    l.add(&a);
    try {
        l.findByKey(1);
        FAIL() << "expected an error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No function is set.");
    }
}

TEST(QuickList, SetSortedOffKeepsOrderButAppends) {
    Item items[] = {{3}, {1}, {2}};
    TQuickList<Item> l;
    useIds(l);
    for (auto& i : items) l.add(&i);
    l.setSorted(true);
    l.setSorted(false);
    Item zero{0};
    l.add(&zero);
    // Turning sorted off keeps the order that sorting produced, and later adds go to the end.
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 3, 0}));
}

TEST(QuickList, RemoveAndFreeAndIndexOfAbsent) {
    TQuickList<Item> l;
    useIds(l);
    auto* a = new Item{1};
    auto* b = new Item{2};
    l.add(a);
    l.add(b);
    Item stranger{1};
    EXPECT_EQ(l.indexOf(&stranger), -1);  // same id, different object
    // removeAndFree and deleteAndFreeAt delete the item itself, which is why both items were made
    // with new.
    l.removeAndFree(a);
    EXPECT_EQ(ids(l), (std::vector<int>{2}));
    l.deleteAndFreeAt(0);
    EXPECT_EQ(l.count(), 0);
    EXPECT_THROW(l.deleteAt(0), std::out_of_range);
}

TEST(QuickList, LockIsRecursiveAndGuardsConcurrentAdds) {
    TQuickList<Item> l;
    useIds(l);
    l.setSorted(true);
    std::vector<Item> storage(2000);
    for (int i = 0; i < 2000; ++i) storage[i].id = i;
    std::thread t1([&] { for (int i = 0; i < 2000; i += 2) l.add(&storage[i]); });
    std::thread t2([&] {
        for (int i = 1; i < 2000; i += 2) {
            // This thread holds the list lock around each add, which takes the lock again; a
            // non-recursive lock would deadlock here.
            auto g = l.lockList();
            l.add(&storage[i]);  // add takes the lock again
        }
    });
    t1.join();
    t2.join();
    auto got = ids(l);
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

}  // namespace
}  // namespace kovan
