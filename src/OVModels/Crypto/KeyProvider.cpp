/*
 * Derives the keychain pass phrase, the token wrapping key and the database keys from one stored
 * secret. The providers differ in where the secret comes from: FileKeyProvider loads or creates it
 * in a file and caches it under a mutex, FakeKeyProvider is handed it. Both then call the same
 * static derivations, which run HKDF with a different label for each purpose, so nothing derived
 * needs to be stored.
 */
#include "OVModels/Crypto/KeyProvider.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <string_view>

namespace fs = std::filesystem;

namespace OVModels {
namespace {

// Changing a label changes the secret it gives: stored data would no longer open.
constexpr std::string_view passphraseLabel = "orvanta key provider: private keychain pass phrase v1";
constexpr std::string_view wrappingLabel = "orvanta key provider: token key wrapping key+iv v1";
// The trailing space is part of the label and parts it from the identifier text that follows.
constexpr std::string_view databaseLabel = "orvanta key provider: database key v1 ";

// The label goes in as the HKDF info input, so one secret gives unrelated outputs per label. No
// salt is passed, and the same secret, label and size give the same bytes again.
Platform::SecretBytes hkdfSha256(const Platform::SecretBytes& secret, std::string_view label, std::size_t size)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf) {
        throw KeyProviderError("key provider: HKDF is unavailable");
    }
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context) {
        throw KeyProviderError("key provider: HKDF is unavailable");
    }
    char digest[] = "SHA256";
    // The entries only point at `secret` and `label`; both must stay alive until the derivation is
    // done.
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    Platform::SecretBytes output(size);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), parameters) != 1) {
        throw KeyProviderError("key provider: HKDF failed");
    }
    return output;
}

} // namespace

SecretString KeyProvider::passphraseFrom(const Platform::SecretBytes& secret)
{
    const auto bytes = hkdfSha256(secret, passphraseLabel, 32);
    static constexpr char digits[] = "0123456789abcdef";
    SecretString text;
    // 32 bytes become 64 digits. Reserving them up front keeps the text from being copied between
    // buffers while it grows.
    text.reserve(64);
    for (auto byte : bytes) {
        // High half first: 0xa7 becomes "a7".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

Platform::SecretBytes KeyProvider::wrappingKeyIvFrom(const Platform::SecretBytes& secret)
{
    return hkdfSha256(secret, wrappingLabel, wrappingKeyIvSize);
}

Platform::SecretBytes KeyProvider::databaseKeyFrom(const Platform::SecretBytes& secret, const Support::UUID& identifier)
{
    // The identifier's text form is an input to the key, so a change in its spelling, even in
    // letter case, would give another key.
    const std::string info = std::string(databaseLabel) + identifier.uuidString();
    return hkdfSha256(secret, info, 32);
}

// The default for a provider without database keys; a provider that has them overrides it.
Platform::SecretBytes KeyProvider::databaseKey(const Support::UUID&)
{
    throw KeyProviderError("key provider: this provider keeps no database keys");
}

fs::path FileKeyProvider::defaultPath()
{
    return Platform::FileSystemLayout::userData() / "orvanta" / "key-provider.secret";
}

FileKeyProvider::FileKeyProvider(fs::path path) : path_(std::move(path)) {}

// Returns the cached secret, or reads or creates the file. The caller must hold mutex_, as nothing
// is locked here. A failure leaves secret_ empty, so the next call tries again.
const Platform::SecretBytes& FileKeyProvider::secret()
{
    if (secret_) {
        return *secret_;
    }
    try {
        auto stored = Platform::SecretFile::read(path_);
        if (!stored) {
            Platform::SecretFile::preparePrivateFolder(path_.parent_path());
            Platform::SecretBytes fresh(secretSize);
            // Drawn from OpenSSL's generator for private values. The KeyProviderError thrown here
            // is not a SecretFileError, so it passes the handler below unchanged.
            if (RAND_priv_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
                throw KeyProviderError("key provider: no random bytes for " + path_.string());
            }
            // The fresh bytes count only if this call stored them. Using them after losing the
            // race would derive keys that no other process, nor the next launch, could reproduce.
            if (Platform::SecretFile::create(path_, fresh)) {
                stored = std::move(fresh);
            } else {
                // Another process made it first: use theirs.
                stored = Platform::SecretFile::read(path_);
            }
        }
        // Checks the secret from whichever path supplied it, and also catches a second read that
        // found nothing.
        if (!stored || stored->size() != secretSize) {
            throw KeyProviderError("key provider: " + path_.string() + " is damaged (not a " +
                                   std::to_string(secretSize) + "-byte secret); it is left as it is");
        }
        // Cached only after the size check, so a damaged secret is never kept.
        secret_ = std::move(stored);
    } catch (const Platform::SecretFileError& error) {
        throw KeyProviderError(std::string("key provider: ") + error.what());
    }
    return *secret_;
}

SecretString FileKeyProvider::privateKeychainPassphrase()
{
    // Covers both the first load and the derivation. std::mutex is not recursive, so secret() must
    // not take it again.
    std::lock_guard lock(mutex_);
    return passphraseFrom(secret());
}

Platform::SecretBytes FileKeyProvider::tokenKeyWrappingKeyIv()
{
    std::lock_guard lock(mutex_);
    return wrappingKeyIvFrom(secret());
}

Platform::SecretBytes FileKeyProvider::databaseKey(const Support::UUID& identifier)
{
    std::lock_guard lock(mutex_);
    return databaseKeyFrom(secret(), identifier);
}

// The array type fixes the size at compile time, so no length check is needed.
FakeKeyProvider::FakeKeyProvider(const std::array<std::uint8_t, secretSize>& secret)
    : secret_(secret.begin(), secret.end())
{
}

SecretString FakeKeyProvider::privateKeychainPassphrase()
{
    // Counted before deriving, so a request that throws is counted too. The counter is atomic and
    // the secret does not change after construction, so no lock is taken.
    ++requests_;
    return passphraseFrom(secret_);
}

Platform::SecretBytes FakeKeyProvider::tokenKeyWrappingKeyIv()
{
    ++requests_;
    return wrappingKeyIvFrom(secret_);
}

Platform::SecretBytes FakeKeyProvider::databaseKey(const Support::UUID& identifier)
{
    ++requests_;
    return databaseKeyFrom(secret_, identifier);
}

} // namespace OVModels
