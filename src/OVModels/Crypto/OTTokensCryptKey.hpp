#pragma once
// The token key: a random AES-256 key and IV (48 bytes) that encrypt the token pair. It is never
// kept in the clear: the store holds it encrypted (64 bytes, AES-256-CBC under the wrapping
// key+IV from the key provider), and one process-wide copy of that encrypted form is cached so
// the store is read at most once per process.
//
// Unlike the first design, deleting the key also empties the cache, a save that the store
// refuses leaves the cache as it was, saves are serialised (so cache and store always end on the
// same key), and an empty stored value counts as missing, so checkKeyInStorage() repairs it.
// Failures go to the diagnostics log (never the key); plain key material is wiped after use.

#include "OVModels/Crypto/AESSimpleEncryptor.hpp"
#include "OVModels/Crypto/KeyProvider.hpp"
#include "OVModels/Crypto/SecretStore.hpp"
#include "OVModels/Crypto/TokenCryptKeyError.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace OVModels {

// The caller's persistent store of the encrypted key+IV. getTokensKey() must not call back into
// OTTokensCryptKey: it runs under the cache's lock.
class OTTokensCryptKeyStorage {
public:
    virtual ~OTTokensCryptKeyStorage() = default;
    virtual std::optional<Bytes> getTokensKey() = 0;
    virtual void saveTokensKey(std::span<const std::uint8_t> encryptedKeyIv) = 0;
    virtual void deleteTokensKey() = 0;
};

// The token key's store over a store of named secrets (the keychain, which seals it there).
class SecretStoreTokensKeyStorage final : public OTTokensCryptKeyStorage {
public:
    static constexpr const char* defaultName = "tokensCryptKey";

    explicit SecretStoreTokensKeyStorage(std::shared_ptr<SecretStore> store, std::string name = defaultName);

    std::optional<Bytes> getTokensKey() override;
    void saveTokensKey(std::span<const std::uint8_t> encryptedKeyIv) override;
    void deleteTokensKey() override;

private:
    std::shared_ptr<SecretStore> store_;
    std::string name_;
};

class OTTokensCryptKey {
public:
    static constexpr std::size_t plainSize = 48;
    static constexpr std::size_t encryptedSize = 64;

    OTTokensCryptKey(std::shared_ptr<OTTokensCryptKeyStorage> storage, std::shared_ptr<KeyProvider> keyProvider);

    // The plain key+IV. Throws the store's error, TokenCryptKeyFailure(keyIsEmptyInStorage) when
    // none is stored, (cryptError) when it does not decrypt, (badKey) when it is not 48 bytes.
    Platform::SecretBytes get();
    // The encrypted key+IV, from the cache or (once) from the store.
    Bytes getEncrypted();
    // Stores a key wrapped elsewhere, unchanged, once it is known to decrypt to 48 bytes
    // (TokenCryptKeyFailure(badKey) otherwise, and nothing changes).
    void save(std::span<const std::uint8_t> encryptedKeyIv);
    // Removes the stored key, then forgets the cached one.
    void deleteKey();
    // Writes the cached key back when the store has none (or an empty one). Never throws.
    void checkKeyInStorage() noexcept;
    // A new random key, encrypted and stored.
    void generateAndSaveNewKey();

    // The plain key+IV of an encrypted one; TokenCryptKeyFailure(badKey) on any failure. Neither
    // the cache nor a store is used.
    static Platform::SecretBytes decryptedKeyFrom(std::span<const std::uint8_t> encryptedKeyIv, KeyProvider& keyProvider);

    // Forgets the process-wide copy, as a new process would start (tests).
    static void resetProcessCache();

private:
    const AESSimpleEncryptor& keyCryptor();
    void savePlain(std::span<const std::uint8_t> keyIv);
    void saveEncrypted(std::span<const std::uint8_t> encryptedKeyIv);

    std::shared_ptr<OTTokensCryptKeyStorage> storage_;
    std::shared_ptr<KeyProvider> keyProvider_;
    // The wrapping encryptor, made on first use (the provider's value never changes).
    std::mutex cryptorMutex_;
    std::optional<AESSimpleEncryptor> cryptor_;
};

} // namespace OVModels
