#pragma once

// Stored password verifiers and the key derivation behind them.
//
// A verifier is what the service keeps of a password: a random salt, the Argon2id cost, and two keys
// derived the way SCRAM-SHA-256 derives them, with Argon2id in place of PBKDF2:
//   SaltedPassword = Argon2id(password, salt, passes, memory), 32 bytes
//   ClientKey = HMAC-SHA-256(SaltedPassword, "Client Key");  StoredKey = SHA-256(ClientKey)
//   ServerKey = HMAC-SHA-256(SaltedPassword, "Server Key")
// Its text form is self-describing, so it sits in the same column as the 8-hex-digit digests of older
// databases:
//   $scram-argon2id$v=1$m=<memory KiB>,t=<passes>$<salt>$<StoredKey>$<ServerKey>   (base64, padded)
// Neither key lets anyone log in: a login proves knowledge of ClientKey, which only the password gives.
//
// Threads: every function is safe from any thread. Argon2id takes tens of milliseconds and the memory
// it is given; the service runs at most a few at once (see deriveSerialised).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovan::security {

using Key = std::array<std::uint8_t, 32>;

struct KdfCost {
    std::uint32_t memoryKiB = 19456;  // 19 MiB, two passes: the usual interactive choice for Argon2id
    std::uint32_t passes = 2;
    bool operator==(const KdfCost&) const = default;
};

// What a peer may ask of us: outside these a verifier or a login offer is refused, so a hostile service
// cannot make a client spend a gigabyte, and a typing error in a file cannot make a hash worthless.
inline constexpr std::uint32_t kMinMemoryKiB = 8;
inline constexpr std::uint32_t kMaxMemoryKiB = 1024 * 1024;
inline constexpr std::uint32_t kMinPasses = 1;
inline constexpr std::uint32_t kMaxPasses = 16;
inline constexpr std::size_t kSaltBytes = 16;

inline constexpr std::string_view kVerifierPrefix = "$scram-argon2id$";

struct Verifier {
    std::string salt;  // raw bytes
    KdfCost cost;
    Key storedKey{};
    Key serverKey{};
};

// False when libsodium cannot be initialised (then nothing here works). Called by every function below;
// cheap after the first time.
bool cryptoReady();

bool costAllowed(const KdfCost& cost);

// Argon2id of the password; nullopt when the cost is not allowed or memory runs out.
std::optional<Key> saltedPassword(std::string_view password, std::string_view salt, const KdfCost& cost);
// The same, but at most two derivations run at once in this process: a burst of logins cannot take the
// service's memory.
std::optional<Key> saltedPasswordSerialised(std::string_view password, std::string_view salt,
                                            const KdfCost& cost);

Key hmacSha256(const Key& key, std::string_view message);
Key sha256(std::string_view message);
Key clientKeyOf(const Key& salted);
Key serverKeyOf(const Key& salted);

// A new verifier with a fresh random salt; empty text when the cost is not allowed.
std::string makeVerifier(std::string_view password, const KdfCost& cost = {});
Verifier verifierFromSalted(const Key& salted, std::string salt, const KdfCost& cost);
std::string formatVerifier(const Verifier& verifier);
// nullopt for anything that is not a well-formed verifier within the allowed cost.
std::optional<Verifier> parseVerifier(std::string_view text);
bool isVerifierText(std::string_view text);
// The older stored form: exactly 8 uppercase hexadecimal digits (PasswordDigest).
bool isLegacyDigest(std::string_view text);
// Checks a clear password against a verifier (Argon2id, serialised); constant-time comparison.
bool passwordMatches(const Verifier& verifier, std::string_view password);

std::string toBase64(std::string_view bytes);
std::string toBase64(const Key& key);
std::optional<std::string> fromBase64(std::string_view text);
std::string randomBytes(std::size_t n);
bool equalKeys(const Key& a, const Key& b);

}  // namespace kovan::security
