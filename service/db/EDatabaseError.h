#pragma once

#include <string>

#include "common/log/KytException.h"

namespace kovan {

// A database failure that leaves TDatabase: the database cannot be opened (start-up fails with it), or a
// read whose failure belongs to the caller (GetRecord, ExecuteStatement). The text is the failure's own
// message, for the caller to log in its own words.
class EDatabaseError : public KytException {
public:
    explicit EDatabaseError(const std::string& text) : KytException(text) {}
};

}  // namespace kovan
