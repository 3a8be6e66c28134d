#pragma once

// The client's half of the challenge-response login (the texts are described in ScramServer.h). The
// client derives the keys from the password with the salt and cost the service offers (Argon2id), sends
// only the proof, and checks the service's signature before it trusts the login.
//
// Threads: one object per login, used by one thread. respond() takes as long as one Argon2id derivation.

#include <optional>
#include <string>
#include <string_view>

#include "common/security/PasswordVerifier.h"

namespace kovan::security {

class ScramClient {
public:
    ScramClient(std::string userName, std::string password);

    const std::string& userName() const { return m_userName; }
    // "r=<client nonce>", the second text of the client first message.
    std::string firstText() const { return "r=" + m_clientNonce; }
    // The client final text for the service's offer, or nullopt when the offer is malformed, does not
    // carry our nonce, or asks for a cost outside the allowed range.
    std::optional<std::string> respond(std::string_view serverFirst);
    // True when the server final text carries the signature only the holder of the verifier can make.
    bool verifyServer(std::string_view serverFinal) const;

private:
    std::string m_userName;
    std::string m_password;
    std::string m_clientNonce;
    Key m_serverKey{};
    std::string m_authMessage;
};

}  // namespace kovan::security
