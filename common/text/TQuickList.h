#pragma once
// A locked list of object pointers, optionally kept sorted so that lookups are bisections. Used for the
// item lists, the channel list and the connection list. The lock is recursive: a holder of the list's lock
// may call any operation. Pointers are not owned unless a "free" operation is used; owners free the rest.

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kovan {

template <class T, class Key = int>
class TQuickList {
public:
    using ItemCompare = std::function<int(const T*, const T*)>;
    using KeyCompare = std::function<int(const T*, const Key&)>;

    TQuickList() = default;
    TQuickList(const TQuickList&) = delete;
    TQuickList& operator=(const TQuickList&) = delete;

    void setItemCompare(ItemCompare cmp) {
        std::lock_guard g(m_lock);
        m_itemCompare = std::move(cmp);
    }
    void setKeyCompare(KeyCompare cmp) {
        std::lock_guard g(m_lock);
        m_keyCompare = std::move(cmp);
    }

    void setSorted(bool on) {
        std::lock_guard g(m_lock);
        if (on && !m_sorted) sortLocked(nullptr);
        if (!on) m_sorted = false;
    }
    bool sorted() const { return m_sorted; }

    void sort(const ItemCompare& cmp = nullptr) {
        std::lock_guard g(m_lock);
        sortLocked(cmp);
    }

    int add(T* item) {
        std::lock_guard g(m_lock);
        if (!m_sorted) {
            m_items.push_back(item);
            return static_cast<int>(m_items.size()) - 1;
        }
        auto pos = std::upper_bound(m_items.begin(), m_items.end(), item,
                                    [this](const T* a, const T* b) { return compareItems(a, b) < 0; });
        return static_cast<int>(m_items.insert(pos, item) - m_items.begin());
    }

    // Sorted lists keep their order; unsorted ones fill the gap with the last item.
    void deleteAt(int index) {
        std::lock_guard g(m_lock);
        if (index < 0 || index >= count()) throw std::out_of_range("List index out of bounds");
        if (m_sorted) {
            m_items.erase(m_items.begin() + index);
        } else {
            m_items[index] = m_items.back();
            m_items.pop_back();
        }
    }

    int findByKey(const Key& key) {
        std::lock_guard g(m_lock);
        if (!m_keyCompare) throw std::logic_error("No function is set.");
        if (!m_sorted) sortLocked(nullptr);
        int lo = 0, hi = count() - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = m_keyCompare(m_items[mid], key);
            if (c == 0) return mid;
            if (c < 0) lo = mid + 1;
            else hi = mid - 1;
        }
        return -1;
    }

    // Position at which the item sorts (the first item not less than it).
    int findPosition(const T* item) {
        std::lock_guard g(m_lock);
        if (!m_sorted) sortLocked(nullptr);
        auto pos = std::lower_bound(m_items.begin(), m_items.end(), item,
                                    [this](const T* a, const T* b) { return compareItems(a, b) < 0; });
        return static_cast<int>(pos - m_items.begin());
    }

    int indexOf(const T* item) const {
        std::lock_guard g(m_lock);
        if (m_sorted) {
            auto pos = std::lower_bound(m_items.begin(), m_items.end(), item,
                                        [this](const T* a, const T* b) { return compareItems(a, b) < 0; });
            // Several items may compare equal; the one asked for is among them.
            for (auto it = pos; it != m_items.end() && compareItems(*it, item) == 0; ++it)
                if (*it == item) return static_cast<int>(it - m_items.begin());
            return -1;
        }
        auto it = std::find(m_items.begin(), m_items.end(), item);
        return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
    }

    int remove(const T* item) {
        std::lock_guard g(m_lock);
        const int index = indexOf(item);
        if (index >= 0) deleteAt(index);
        return index;
    }
    void removeAndFree(T* item) {
        std::lock_guard g(m_lock);
        if (remove(item) >= 0) delete item;
    }
    void deleteAndFreeAt(int index) {
        std::lock_guard g(m_lock);
        T* item = at(index);
        deleteAt(index);
        delete item;
    }
    void clear() {
        std::lock_guard g(m_lock);
        m_items.clear();
    }
    void clearAndFree() {
        std::lock_guard g(m_lock);
        for (T* item : m_items) delete item;
        m_items.clear();
    }

    int count() const { return static_cast<int>(m_items.size()); }
    T* at(int index) const {
        if (index < 0 || index >= count()) throw std::out_of_range("List index out of bounds");
        return m_items[index];
    }
    // Snapshot for iteration outside the lock.
    std::vector<T*> items() const {
        std::lock_guard g(m_lock);
        return m_items;
    }

    std::recursive_mutex& mutex() const { return m_lock; }
    void lock() const { m_lock.lock(); }
    void unlock() const { m_lock.unlock(); }
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lockList() const {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }

private:
    int compareItems(const T* a, const T* b) const {
        if (m_itemCompare) return m_itemCompare(a, b);
        return a < b ? -1 : (a > b ? 1 : 0);  // default: by address
    }
    void sortLocked(const ItemCompare& cmp) {
        const ItemCompare& use = cmp ? cmp : m_itemCompare;
        std::stable_sort(m_items.begin(), m_items.end(), [this, &use](const T* a, const T* b) {
            return (use ? use(a, b) : compareItems(a, b)) < 0;
        });
        m_sorted = true;
    }

    mutable std::recursive_mutex m_lock;
    std::vector<T*> m_items;  // guarded by m_lock
    ItemCompare m_itemCompare;
    KeyCompare m_keyCompare;
    bool m_sorted = false;
};

}  // namespace kovan
