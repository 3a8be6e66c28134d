#pragma once
// A user account. PASSWORD holds the password digest, never the password.

#include <atomic>
#include <mutex>
#include <string>

#include "common/model/TAbstractItem.h"

namespace kovan {

class TUser : public TAbstractItem {
public:
    std::string toText() const override;
    void fromText(const std::string& text) override;
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TUser>(); }

    std::string NAME;
    std::string PASSWORD;
    bool DISABLED = false;
    std::string CLUE;
};

}  // namespace kovan
