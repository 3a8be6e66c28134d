#pragma once

// The service's half of the challenge-response login (SCRAM-SHA-256 with Argon2id as its key derivation;
// see PasswordVerifier.h for the keys). Four texts cross the wire, nothing of them password-equivalent:
//   client first   user name, and "r=<client nonce>"
//   server first   "r=<client nonce><server nonce>,s=<salt>,m=<memory KiB>,t=<passes>"
//   client final   "r=<both nonces>,p=<ClientProof>"
//   server final   "v=<ServerSignature>"
// AuthMessage = "n=" user ",r=" client nonce "," server first ",r=" both nonces.
// ClientProof = ClientKey XOR HMAC(StoredKey, AuthMessage); the service recomputes ClientKey from the
// proof, and accepts when its SHA-256 is StoredKey. ServerSignature = HMAC(ServerKey, AuthMessage) shows
// the client that the service knows the verifier, so a fake service is found out.
//
// The service does no Argon2id here: the client pays for the derivation, and a flood of logins costs the
// service a few hashes each. For a user it does not know, the service offers a salt made from a secret of
// its own and the name, so the reply looks like any other and is the same every time.
//
// Threads: one object per login attempt, used by one thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/security/PasswordVerifier.h"

namespace kovan::security {

inline constexpr std::size_t kNonceBytes = 18;  // 24 base64 characters

class ScramServer {
public:
    // Parses the client's nonce ("r=..."); the server first text, or empty when the client's text is
    // malformed. `verifier` is the user's; without one (unknown user) a stand-in is used whose proof no
    // password meets. `secret` keeps the stand-in's salt stable for one name.
    std::string begin(std::string_view userName, std::string_view clientNonceText,
                      const std::optional<Verifier>& verifier, std::string_view secret);
    // Checks the client final text; on success the server final text.
    std::optional<std::string> finish(std::string_view clientFinal);

    bool started() const { return !m_nonce.empty(); }

private:
    Verifier m_verifier;
    bool m_known = false;
    std::string m_authPrefix;  // AuthMessage without the client final part
    std::string m_nonce;       // both nonces
};

// A well-formed nonce text "r=<base64>" with 16 to 88 characters of base64: the nonce, or empty.
std::string_view nonceOf(std::string_view attribute);

}  // namespace kovan::security
