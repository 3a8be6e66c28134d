#pragma once
// The client side of logging in, shared by the desktop client, kovanctl and the tests: the
// challenge-response login whenever the service offers it, the older password login otherwise.
//
//   -> cmdLoginBegin (user name, "r=<nonce>")
//   <- cmdLoginBegin (the offer)         no reply in time: a service from before the challenge login
//   -> cmdLoginProof ("r=...,p=<proof>")   or, for the offer "legacy", rCmdLogin with the password
//   <- rRspLogin (reserved1 "v=<signature>" when accepted)
//
// An accepted challenge login whose signature does not check out is reported as refused: the peer does
// not hold the user's verifier, so it is not the service it claims to be.
//
// Threads: run() belongs to the caller's thread and blocks in the Io functions (and for one Argon2id
// derivation).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/protocol/Packets.h"

namespace kovan {

class TLoginExchange {
public:
    struct Io {
        std::function<bool(const rCmdCommonMsg&)> sendCommand;
        std::function<bool(const rCmdLogin&)> sendLogin;
        // The reply with this code, or nullopt when none came in time (or the connection ended).
        std::function<std::optional<rRspCommonMsg>(std::uint16_t code)> awaitCommand;
        std::function<std::optional<rRspLogin>()> awaitLogin;
    };
    enum class Method { kChallenge, kLegacy, kNone };
    struct Result {
        std::optional<rRspLogin> reply;  // none: no answer in time
        Method method = Method::kNone;
        // A challenge login the service accepted but could not sign: treat as refused, close.
        bool forged = false;
        bool accepted() const { return reply && reply->result == 1 && !forged; }
    };

    // `allowLegacy` false: never send the password itself (a service that only offers the older login
    // is refused here).
    static Result run(const Io& io, const std::string& userName, const std::string& password,
                      bool allowLegacy = true);

    // The offer a service makes for a user only the older login can check.
    static constexpr const char* kLegacyOffer = "legacy";
};

}  // namespace kovan
