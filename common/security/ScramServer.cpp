#include "common/security/ScramServer.h"

#include <algorithm>
#include <cctype>

namespace kovan::security {

namespace {

bool isBase64Char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string_view nonceOf(std::string_view attribute) {
    if (!attribute.starts_with("r=")) return {};
    const std::string_view nonce = attribute.substr(2);
    // A client nonce of 18 random bytes, as ScramClient draws, is 24 characters and falls inside
    // the 16..88 range.
    if (nonce.size() < 16 || nonce.size() > 88 || !std::all_of(nonce.begin(), nonce.end(), isBase64Char))
        return {};
    return nonce;
}

std::string ScramServer::begin(std::string_view userName, std::string_view clientNonceText,
                               const std::optional<Verifier>& verifier, std::string_view secret) {
    m_nonce.clear();
    const std::string_view clientNonce = nonceOf(clientNonceText);
    if (clientNonce.empty() || !cryptoReady()) return {};
    m_known = verifier.has_value();
    if (m_known) {
        m_verifier = *verifier;
    } else {
        Key secretKey = sha256(secret);
        const Key made = hmacSha256(secretKey, "salt:" + lowerAscii(userName));
        m_verifier = Verifier{};
        m_verifier.salt.assign(reinterpret_cast<const char*>(made.data()), kSaltBytes);
        const std::string noise = randomBytes(32);
        std::copy(noise.begin(), noise.end(), m_verifier.storedKey.begin());
    }
    m_nonce = std::string(clientNonce) + toBase64(randomBytes(kNonceBytes));
    const std::string serverFirst = "r=" + m_nonce + ",s=" + toBase64(m_verifier.salt) +
                                    ",m=" + std::to_string(m_verifier.cost.memoryKiB) +
                                    ",t=" + std::to_string(m_verifier.cost.passes);
    m_authPrefix = "n=" + std::string(userName) + ",r=" + std::string(clientNonce) + "," + serverFirst + ",";
    return serverFirst;
}

std::optional<std::string> ScramServer::finish(std::string_view clientFinal) {
    if (m_nonce.empty()) return std::nullopt;
    const std::size_t comma = clientFinal.find(",p=");
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view nonceText = clientFinal.substr(0, comma);
    if (nonceText != "r=" + m_nonce) return std::nullopt;
    const std::optional<std::string> proof = fromBase64(clientFinal.substr(comma + 3));
    const std::string authMessage = m_authPrefix + std::string(nonceText);
    // Cleared before the proof is checked, so a second finish() for the same challenge fails even
    // when the first answer was malformed.
    m_nonce.clear();  // one answer per challenge
    if (!proof || proof->size() != 32) return std::nullopt;
    const Key signature = hmacSha256(m_verifier.storedKey, authMessage);
    Key clientKey{};
    for (std::size_t i = 0; i < clientKey.size(); ++i)
        clientKey[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>((*proof)[i]) ^ signature[i]);
    const Key stored = sha256(std::string_view(reinterpret_cast<const char*>(clientKey.data()), clientKey.size()));
    // For an unknown user the proof is still unmasked, hashed and compared. The reply comes after
    // the same steps as for a wrong password.
    if (!equalKeys(stored, m_verifier.storedKey) || !m_known) return std::nullopt;
    return "v=" + toBase64(hmacSha256(m_verifier.serverKey, authMessage));
}

}  // namespace kovan::security
