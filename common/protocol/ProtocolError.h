#pragma once

#include <string>

#include "common/log/KytException.h"

namespace kovan {

// A failure of the packet layer that ends the connection it happened on ("Unknown packet Id.",
// "Buffer Overrun", "Data exceeded buffer !", a refused long string). Inside a connection loop it ends the
// loop; an encoder called by another thread throws it to that caller.
class ProtocolError : public KytException {
public:
    explicit ProtocolError(const std::string& text) : KytException(text) {}
};

}  // namespace kovan
