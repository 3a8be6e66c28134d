/*
 * Runs the client side of one login. The constructor draws an 18-byte random nonce. respond()
 * checks the service's offer, derives the keys with Argon2id and returns the proof. verifyServer()
 * checks the service's signature. respond() must succeed first: it sets m_authMessage and
 * m_serverKey, and until then verifyServer() returns false.
 */
#include "common/security/ScramClient.h"

#include <charconv>
#include <vector>

#include "common/security/ScramServer.h"

namespace kovan::security {

namespace {

// Empty parts are kept, so "a,,b" gives three parts and a trailing comma gives an empty last part.
// respond() relies on the exact count of four.
std::vector<std::string_view> splitCommas(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t comma = text.find(',');
        out.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

bool readNumber(std::string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

ScramClient::ScramClient(std::string userName, std::string password)
    : m_userName(std::move(userName)), m_password(std::move(password)),
      m_clientNonce(toBase64(randomBytes(kNonceBytes))) {}

std::optional<std::string> ScramClient::respond(std::string_view serverFirst) {
    const std::vector<std::string_view> parts = splitCommas(serverFirst);
    if (parts.size() != 4) return std::nullopt;
    const std::string_view nonce = nonceOf(parts[0]);
    // The combined nonce must start with ours and add at least one character. An offer that only
    // echoes our nonce is refused.
    if (nonce.size() <= m_clientNonce.size() || !nonce.starts_with(m_clientNonce)) return std::nullopt;
    if (!parts[1].starts_with("s=") || !parts[2].starts_with("m=") || !parts[3].starts_with("t="))
        return std::nullopt;
    const std::optional<std::string> salt = fromBase64(parts[1].substr(2));
    KdfCost cost;
    if (!salt || salt->size() != kSaltBytes || !readNumber(parts[2].substr(2), cost.memoryKiB) ||
        !readNumber(parts[3].substr(2), cost.passes) || !costAllowed(cost))
        return std::nullopt;
    const std::optional<Key> salted = saltedPassword(m_password, *salt, cost);
    if (!salted) return std::nullopt;
    const std::string finalWithoutProof = "r=" + std::string(nonce);
    // Built from the offer text exactly as it arrived, so it matches the service's AuthMessage
    // byte for byte.
    m_authMessage = "n=" + m_userName + ",r=" + m_clientNonce + "," + std::string(serverFirst) + "," +
                    finalWithoutProof;
    const Key clientKey = clientKeyOf(*salted);
    const Key storedKey =
        sha256(std::string_view(reinterpret_cast<const char*>(clientKey.data()), clientKey.size()));
    const Key signature = hmacSha256(storedKey, m_authMessage);
    std::string proof(32, '\0');
    // The service XORs the proof with the same signature to get ClientKey back. It then accepts
    // when the SHA-256 of that ClientKey equals StoredKey.
    for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(clientKey[i] ^ signature[i]);
    m_serverKey = serverKeyOf(*salted);
    return finalWithoutProof + ",p=" + toBase64(proof);
}

bool ScramClient::verifyServer(std::string_view serverFinal) const {
    if (m_authMessage.empty() || !serverFinal.starts_with("v=")) return false;
    const std::optional<std::string> signature = fromBase64(serverFinal.substr(2));
    if (!signature || signature->size() != 32) return false;
    const Key expected = hmacSha256(m_serverKey, m_authMessage);
    Key got{};
    std::copy(signature->begin(), signature->end(), got.begin());
    return equalKeys(expected, got);
}

}  // namespace kovan::security
