#pragma once
// Base of every object that travels as an item text: an id, a text form, and a virtual constructor so that
// lists can create items of their kind from texts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kovan {

class TAbstractItem {
public:
    virtual ~TAbstractItem() = default;

    virtual std::string toText() const = 0;
    virtual void fromText(const std::string& text) = 0;
    virtual std::unique_ptr<TAbstractItem> newItem() const = 0;

    int32_t id() const { return m_id.load(std::memory_order_relaxed); }
    void setId(int32_t id) { m_id.store(id, std::memory_order_relaxed); }

protected:
    TAbstractItem() = default;

private:
    std::atomic<int32_t> m_id{0};
};

}  // namespace kovan
