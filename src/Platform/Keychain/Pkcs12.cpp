/*
 * Turns the bytes of a PKCS#12 bundle into identities and certificates held as DER. parse moves
 * the calling thread to a separate OpenSSL library context, decodes the bundle, checks its MAC
 * against the password and then has OpenSSL decrypt the contents, which the two DER helpers encode
 * again. The context is shared by all calls and built by the first one. The thread's former
 * context comes back when parse returns.
 */
#include "Platform/Keychain/Pkcs12.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

namespace Platform::Keychain::Pkcs12 {

namespace {

struct LegacyContext {
    OSSL_LIB_CTX* context = nullptr;
    LegacyContext()
    {
        context = OSSL_LIB_CTX_new();
        if (context != nullptr) {
            // Loading a provider by name turns off OpenSSL's automatic fallback to the default
            // one, so it has to be named here as well.
            OSSL_PROVIDER_load(context, "default");
            // Missing on a system without it: modern bundles still open.
            OSSL_PROVIDER_load(context, "legacy");
        }
        // A failed load leaves entries in the thread's error queue, where a later OpenSSL caller
        // could take them for its own.
        ERR_clear_error();
    }
};

OSSL_LIB_CTX* legacyContext()
{
    static LegacyContext instance;
    return instance.context;
}

// The thread's default library context for one scope.
class ScopedDefaultContext {
public:
    // The setter acts on the calling thread only and returns the context it replaces, which the
    // destructor puts back.
    explicit ScopedDefaultContext(OSSL_LIB_CTX* context) : previous_(OSSL_LIB_CTX_set0_default(context)) {}
    ~ScopedDefaultContext() { OSSL_LIB_CTX_set0_default(previous_); }
    ScopedDefaultContext(const ScopedDefaultContext&) = delete;
    ScopedDefaultContext& operator=(const ScopedDefaultContext&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

Bytes derOf(X509* certificate)
{
    unsigned char* out = nullptr;
    // Given a null pointer, i2d allocates the buffer itself and the caller must free it.
    const int length = i2d_X509(certificate, &out);
    if (length <= 0) {
        return {};
    }
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

Bytes privateKeyDer(EVP_PKEY* key)
{
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                     PKCS8_PRIV_KEY_INFO_free);
    if (!info) {
        return {};
    }
    unsigned char* out = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    if (length <= 0) {
        return {};
    }
    Bytes der(out, out + length);
    // The buffer held the unencrypted key, so it is wiped before it is released.
    OPENSSL_clear_free(out, static_cast<std::size_t>(length));
    return der;
}

} // namespace

OSStatus parse(const Bytes& data, const std::string& password, std::vector<ImportedItem>* items)
{
    OSSL_LIB_CTX* context = legacyContext();
    if (context == nullptr) {
        return Status::allocate;
    }
    ScopedDefaultContext scope(context);
    const unsigned char* cursor = data.data();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())),
                                                           PKCS12_free);
    // d2i moves the cursor past what it read; bytes left over after the bundle count as malformed.
    if (!bundle || cursor != data.data() + data.size()) {
        ERR_clear_error();
        return Status::decode;
    }
    // PKCS12_parse reports a wrong password and broken contents alike, so the MAC is checked first
    // to tell authFailed from decode. A bundle without a MAC skips this step.
    if (PKCS12_mac_present(bundle.get()) &&
        PKCS12_verify_mac(bundle.get(), password.c_str(), static_cast<int>(password.size())) != 1) {
        ERR_clear_error();
        return Status::authFailed;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(bundle.get(), password.c_str(), &key, &certificate, &chain) != 1) {
        ERR_clear_error();
        return Status::decode;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyOwner(key, EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificateOwner(certificate, X509_free);
    auto chainFree = [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); };
    std::unique_ptr<STACK_OF(X509), decltype(chainFree)> chainOwner(chain, chainFree);

    // Filled locally, so a failing return leaves the caller's items as they were.
    std::vector<ImportedItem> found;
    if (key != nullptr && certificate != nullptr) {
        if (X509_check_private_key(certificate, key) != 1) {
            ERR_clear_error();
            return Status::decode;
        }
        auto der = privateKeyDer(key);
        if (der.empty()) {
            return Status::decode;
        }
        auto cert = std::make_shared<const Certificate>(Certificate{derOf(certificate)});
        found.emplace_back(std::make_shared<const Identity>(Identity{cert, std::move(der)}));
    } else if (certificate != nullptr) {
        found.emplace_back(std::make_shared<const Certificate>(Certificate{derOf(certificate)}));
    }
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        found.emplace_back(std::make_shared<const Certificate>(Certificate{derOf(sk_X509_value(chain, i))}));
    }
    ERR_clear_error();
    *items = std::move(found);
    return Status::success;
}

} // namespace Platform::Keychain::Pkcs12
