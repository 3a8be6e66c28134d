/*
 * Creates a self-signed TLS certificate and its private key as PEM files when either file is
 * missing. ensure generates a P-256 key and fills an X.509 certificate whose subject and issuer
 * are the same name. It adds extensions through addExtension, signs the certificate with that same
 * key, and then writes the key and the certificate through createFile. PKeyPtr and X509Ptr free
 * the OpenSSL objects on every return path.
 */
#include "web/Certificate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace kovan::web {

namespace {

// Adapts an OpenSSL free function to the deleter shape unique_ptr expects, so PKeyPtr and X509Ptr
// release their objects on each early return in ensure.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

std::string hostName() {
    // The buffer is zeroed and gethostname is given one byte less than its size, so the last byte
    // stays a terminator even when the name is cut short; a failure or an empty name gives
    // localhost.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

bool addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Subject and issuer context are both the certificate itself because it is self-signed; no
    // request or revocation list is involved.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    // X509_add_ext stores its own copy, so the local extension is freed whether or not adding
    // worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Opens a new file for writing with the given mode whatever the umask.
FILE* createFile(const std::filesystem::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    ::fchmod(fd, mode);
    FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

bool Certificate::ensure(const std::filesystem::path& certificate, const std::filesystem::path& key, bool& made,
                         std::string& error) {
    made = false;
    std::error_code ec;
    // Generation is skipped only when both files exist; if just one is there, both are made anew
    // and the existing one is overwritten. An error from exists counts as absent.
    if (std::filesystem::exists(certificate, ec) && std::filesystem::exists(key, ec)) return true;

    PKeyPtr pkey(EVP_EC_gen("P-256"));
    if (!pkey) {
        error = "key generation failed";
        return false;
    }
    X509Ptr cert(X509_new());
    // The version field is zero-based: 2 means an X.509 v3 certificate, which the extensions added
    // below need.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte big-endian serial a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Validity starts one hour in the past, so clients whose clocks run slightly behind still
    // accept it, and lasts ten years from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), pkey.get());
    const std::string host = hostName();
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Kovan"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    std::string san = "DNS:" + host + ",DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!addExtension(cert.get(), NID_subject_alt_name, san) ||
        !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        X509_sign(cert.get(), pkey.get(), EVP_sha256()) == 0) {
        error = "signing failed";
        return false;
    }
    // Only the key's directory is created; an error here surfaces as a failed open below.
    std::filesystem::create_directories(key.parent_path(), ec);
    FILE* k = createFile(key, 0600);
    if (!k) {
        error = "cannot write " + key.string();
        return false;
    }
    // No cipher and no passphrase are given, so the key is written unencrypted and can be loaded
    // at start without input.
    const bool keyOk = PEM_write_PrivateKey(k, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(k);
    FILE* c = createFile(certificate, 0644);
    if (!c) {
        error = "cannot write " + certificate.string();
        return false;
    }
    const bool certOk = PEM_write_X509(c, cert.get()) == 1;
    std::fclose(c);
    if (!keyOk || !certOk) {
        error = "cannot write the PEM files";
        return false;
    }
    made = true;
    return true;
}

}  // namespace kovan::web
