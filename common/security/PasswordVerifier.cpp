/*
 * Derives and checks stored password verifiers with libsodium. saltedPassword runs Argon2id,
 * verifierFromSalted turns its 32 bytes into StoredKey and ServerKey, and formatVerifier and
 * parseVerifier move a Verifier to and from its '$'-separated text. makeVerifier and
 * passwordMatches derive through saltedPasswordSerialised, which shares one process-wide slot
 * count with every other caller. Each libsodium entry point calls cryptoReady first, so
 * sodium_init has run before any other libsodium call. The base64 helpers use the padded original
 * alphabet and refuse text with anything after the encoded part.
 */
#include "common/security/PasswordVerifier.h"

#include <sodium.h>

#include <charconv>
#include <condition_variable>
#include <mutex>

namespace kovan::security {

namespace {

// A third caller of saltedPasswordSerialised waits until one of the two running derivations gives
// its slot back.
constexpr int kMaxConcurrentDerivations = 2;

std::mutex g_slotLock;
std::condition_variable g_slotFree;
int g_slotsUsed = 0;  // guarded by g_slotLock

// Accepts only a whole run of decimal digits that fits uint32. from_chars reports values past
// 4294967295 as out of range, so "4294967295" passes and "4294967296" fails. A sign, a blank or
// trailing text fails the end check.
bool readNumber(std::string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Exactly 32 decoded bytes are required. Valid base64 of 31 or 33 bytes gives nullopt rather than
// a short or cut key.
std::optional<Key> keyFromBase64(std::string_view text) {
    const std::optional<std::string> bytes = fromBase64(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace

bool cryptoReady() {
    // The function-local static runs sodium_init once, even when several threads arrive together.
    // A failed init stays false for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool costAllowed(const KdfCost& cost) {
    return cost.memoryKiB >= kMinMemoryKiB && cost.memoryKiB <= kMaxMemoryKiB && cost.passes >= kMinPasses &&
           cost.passes <= kMaxPasses;
}

std::optional<Key> saltedPassword(std::string_view password, std::string_view salt, const KdfCost& cost) {
    if (!cryptoReady() || !costAllowed(cost) || salt.size() != crypto_pwhash_SALTBYTES) return std::nullopt;
    Key out{};
    // Memory is widened to size_t before it is multiplied, so the largest allowed 1048576 KiB
    // becomes 1073741824 bytes. Any nonzero return, for example when that memory is not available,
    // gives nullopt.
    if (crypto_pwhash(out.data(), out.size(), password.data(), password.size(),
                      reinterpret_cast<const unsigned char*>(salt.data()), cost.passes,
                      static_cast<std::size_t>(cost.memoryKiB) * 1024u, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    return out;
}

std::optional<Key> saltedPasswordSerialised(std::string_view password, std::string_view salt,
                                            const KdfCost& cost) {
    {
        std::unique_lock lock(g_slotLock);
        g_slotFree.wait(lock, [] { return g_slotsUsed < kMaxConcurrentDerivations; });
        ++g_slotsUsed;
    }
    std::optional<Key> out = saltedPassword(password, salt, cost);
    {
        std::lock_guard lock(g_slotLock);
        --g_slotsUsed;
    }
    // Each release frees one slot, so waking one waiter is enough. That waiter rechecks the count
    // under the lock before it takes the slot.
    g_slotFree.notify_one();
    return out;
}

Key hmacSha256(const Key& key, std::string_view message) {
    cryptoReady();
    Key out{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, out.data());
    return out;
}

Key sha256(std::string_view message) {
    cryptoReady();
    Key out{};
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return out;
}

Key clientKeyOf(const Key& salted) {
    return hmacSha256(salted, "Client Key");
}

Key serverKeyOf(const Key& salted) {
    return hmacSha256(salted, "Server Key");
}

Verifier verifierFromSalted(const Key& salted, std::string salt, const KdfCost& cost) {
    Verifier v;
    v.salt = std::move(salt);
    v.cost = cost;
    const Key clientKey = clientKeyOf(salted);
    v.storedKey = sha256(std::string_view(reinterpret_cast<const char*>(clientKey.data()), clientKey.size()));
    v.serverKey = serverKeyOf(salted);
    return v;
}

std::string makeVerifier(std::string_view password, const KdfCost& cost) {
    std::string salt = randomBytes(kSaltBytes);
    const std::optional<Key> salted = saltedPasswordSerialised(password, salt, cost);
    if (!salted) return {};
    return formatVerifier(verifierFromSalted(*salted, std::move(salt), cost));
}

std::string formatVerifier(const Verifier& v) {
    std::string out(kVerifierPrefix);
    // With the default cost this writes "v=1$m=19456,t=2$" after the prefix. The 16-byte salt
    // follows as 24 base64 characters, then each 32-byte key as 44.
    out += "v=1$m=" + std::to_string(v.cost.memoryKiB) + ",t=" + std::to_string(v.cost.passes) + "$";
    out += toBase64(v.salt) + "$" + toBase64(v.storedKey) + "$" + toBase64(v.serverKey);
    return out;
}

std::optional<Verifier> parseVerifier(std::string_view text) {
    if (!text.starts_with(kVerifierPrefix)) return std::nullopt;
    text.remove_prefix(kVerifierPrefix.size());
    // The first four parts must end at a '$' and the fifth must not. A missing '$' and an extra
    // '$' both give nullopt.
    std::string_view parts[5];
    for (int i = 0; i < 5; ++i) {
        const std::size_t end = text.find('$');
        if ((end == std::string_view::npos) != (i == 4)) return std::nullopt;
        parts[i] = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (parts[0] != "v=1") return std::nullopt;
    const std::string_view cost = parts[1];
    const std::size_t comma = cost.find(',');
    if (!cost.starts_with("m=") || comma == std::string_view::npos || cost.substr(comma + 1, 2) != "t=")
        return std::nullopt;
    Verifier v;
    if (!readNumber(cost.substr(2, comma - 2), v.cost.memoryKiB) ||
        !readNumber(cost.substr(comma + 3), v.cost.passes) || !costAllowed(v.cost))
        return std::nullopt;
    const std::optional<std::string> salt = fromBase64(parts[2]);
    const std::optional<Key> stored = keyFromBase64(parts[3]);
    const std::optional<Key> server = keyFromBase64(parts[4]);
    if (!salt || salt->size() != kSaltBytes || !stored || !server) return std::nullopt;
    v.salt = *salt;
    v.storedKey = *stored;
    v.serverKey = *server;
    return v;
}

bool isVerifierText(std::string_view text) {
    return parseVerifier(text).has_value();
}

bool isLegacyDigest(std::string_view text) {
    if (text.size() != 8) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool passwordMatches(const Verifier& verifier, std::string_view password) {
    // Derives again with the verifier's own salt and cost, then compares only StoredKey. ServerKey
    // plays no part in accepting a password.
    const std::optional<Key> salted = saltedPasswordSerialised(password, verifier.salt, verifier.cost);
    if (!salted) return false;
    const Verifier computed = verifierFromSalted(*salted, verifier.salt, verifier.cost);
    return equalKeys(computed.storedKey, verifier.storedKey);
}

std::string toBase64(std::string_view bytes) {
    cryptoReady();
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::string toBase64(const Key& key) {
    return toBase64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<std::string> fromBase64(std::string_view text) {
    cryptoReady();
    if (text.size() > 4096) return std::nullopt;
    // Three bytes per four characters plus three spare covers a last partial group. Text over 4096
    // characters is refused before this buffer is made.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string randomBytes(std::size_t n) {
    cryptoReady();
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

bool equalKeys(const Key& a, const Key& b) {
    // sodium_memcmp takes the same time wherever the keys differ, so the timing does not show how
    // many leading bytes matched.
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kovan::security
