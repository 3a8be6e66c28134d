#pragma once
// The server's TLS certificate: a self-signed one (P-256, ten years, the host's name and the loopback
// addresses as subject names) made on the first start when none exists, key file readable by its owner
// only.
//
// Threads: start-up only.

#include <filesystem>
#include <string>

namespace kovan::web {

class Certificate {
public:
    // True when both files exist or were made; `made` tells which. error set on failure.
    static bool ensure(const std::filesystem::path& certificate, const std::filesystem::path& key, bool& made,
                       std::string& error);
};

}  // namespace kovan::web
