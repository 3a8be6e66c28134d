#pragma once
// A user account. PASSWORD holds what the service checks a password against, never the password: a
// verifier ("$scram-argon2id$...", see common/security/PasswordVerifier.h) or, in older databases, an
// 8-hex-digit digest. It never leaves the service: toPublicText() is what clients are sent.

#include <atomic>
#include <mutex>
#include <string>

#include "common/model/TAbstractItem.h"

namespace kovan {

class TUser : public TAbstractItem {
public:
    std::string toText() const override;
    void fromText(const std::string& text) override;
    // The item text with an empty PASSWORD field.
    std::string toPublicText() const;
    static std::string publicTextOf(const std::string& itemText);
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TUser>(); }

    std::string NAME;
    std::string PASSWORD;
    bool DISABLED = false;
    std::string CLUE;
};

}  // namespace kovan
