/*
 * Fetches, creates, replaces and repairs the wrapped token key, and unwraps it on request. A read
 * turns to the store only when the process-wide cache is empty, then decrypts with a wrapping
 * encryptor that each instance builds once from its key provider. A save or delete changes the
 * store first and the cache second, both under one process-wide lock, so a store that refuses
 * leaves the cache as it was. Plain bytes are handed out only when they are exactly plainSize
 * long.
 */
#include "OVModels/Crypto/OTTokensCryptKey.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVLog/DiagLog.hpp"

#include <openssl/crypto.h>

namespace OVModels {
namespace {

constexpr const char* sourceFile = "OVModels/OTTokensCryptKey";

// The default argument is evaluated at the call site, so the log entry carries the caller's line,
// not this helper's.
void logError(const std::string& message, const char* function, std::uint32_t line = __builtin_LINE())
{
    OVLog::DiagLog::shared()->logError(message, std::optional<OVLog::DiagValue>{},
                                       OVLog::DiagSource(sourceFile, function, line));
}

void logInfo(const std::string& message, const char* function, std::uint32_t line = __builtin_LINE())
{
    OVLog::DiagLog::shared()->logInfo(message, std::optional<OVLog::DiagValue>{},
                                      OVLog::DiagSource(sourceFile, function, line));
}

// The encrypted key+IV last read from or written to a store, one for the whole process.
AsyncPelko::Atomic<std::optional<Bytes>>& encryptedKeyIvCache()
{
    static AsyncPelko::Atomic<std::optional<Bytes>> cache{std::nullopt};
    return cache;
}

// Saves, deletes and repairs run one at a time, so cache and store end on the same key.
std::mutex& writeMutex()
{
    // Not recursive: code that holds it must not call saveEncrypted() or deleteKey().
    // checkKeyInStorage() holds it and so writes to storage_ directly.
    static std::mutex mutex;
    return mutex;
}

Platform::SecretBytes secretCopy(Bytes& plain)
{
    Platform::SecretBytes copy(plain.begin(), plain.end());
    // Unlike a plain memset, OPENSSL_cleanse is not optimised away for a buffer that is about to
    // be freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return copy;
}

// A null cryptor gives the same empty result as bytes that do not decrypt, so callers whose
// encryptor could not be built share one failure path. The plain length is left for the callers to
// check.
std::optional<Platform::SecretBytes> decryptWith(const AESSimpleEncryptor* cryptor, std::span<const std::uint8_t> bytes)
{
    if (cryptor == nullptr) {
        return std::nullopt;
    }
    auto plain = cryptor->decrypt(bytes);
    if (!plain) {
        return std::nullopt;
    }
    return secretCopy(*plain);
}

AESSimpleEncryptor wrappingCryptor(KeyProvider& keyProvider)
{
    try {
        const auto keyIv = keyProvider.tokenKeyWrappingKeyIv();
        const std::span<const std::uint8_t> bytes(keyIv);
        // Of a 48-byte value, bytes 0 to 31 become the key and 32 to 47 the IV. The limits keep
        // first() and last() within the span, where a larger count is undefined: a 10-byte value
        // yields the same 10 bytes for both.
        return AESSimpleEncryptor(bytes.first(std::min<std::size_t>(bytes.size(), 32)),
                                  bytes.last(std::min<std::size_t>(bytes.size(), 16)));
    } catch (const std::exception&) {
        logError("TokenCryptKeyError: Failed to create encryptor!", "keyCryptor()");
        throw TokenCryptKeyFailure(TokenCryptKeyError::cryptError);
    }
}

} // namespace

SecretStoreTokensKeyStorage::SecretStoreTokensKeyStorage(std::shared_ptr<SecretStore> store, std::string name)
    : store_(std::move(store)), name_(std::move(name))
{
}

std::optional<Bytes> SecretStoreTokensKeyStorage::getTokensKey()
{
    auto secret = store_->secret(name_);
    if (!secret) {
        return std::nullopt;
    }
    return Bytes(secret->begin(), secret->end());
}

void SecretStoreTokensKeyStorage::saveTokensKey(std::span<const std::uint8_t> encryptedKeyIv)
{
    store_->setSecret(name_, encryptedKeyIv);
}

void SecretStoreTokensKeyStorage::deleteTokensKey()
{
    store_->removeSecret(name_);
}

OTTokensCryptKey::OTTokensCryptKey(std::shared_ptr<OTTokensCryptKeyStorage> storage,
                                   std::shared_ptr<KeyProvider> keyProvider)
    : storage_(std::move(storage)), keyProvider_(std::move(keyProvider))
{
}

// The returned reference stays valid after the lock is released because cryptor_ is never replaced
// once set. If building it throws, cryptor_ stays empty and the next call tries again.
const AESSimpleEncryptor& OTTokensCryptKey::keyCryptor()
{
    std::lock_guard lock(cryptorMutex_);
    if (!cryptor_) {
        cryptor_.emplace(wrappingCryptor(*keyProvider_));
    }
    return *cryptor_;
}

Bytes OTTokensCryptKey::getEncrypted()
{
    // The store is read inside modify(), so concurrent first callers wait for one read. A throw
    // leaves the cache empty, and the next call asks the store again.
    return encryptedKeyIvCache().modify([&](std::optional<Bytes>& cached) {
        if (cached) {
            return *cached;
        }
        auto stored = storage_->getTokensKey();
        if (!stored || stored->empty()) {
            logError("TokenCryptKeyError: getTokensKey error", "getEncrypted()");
            throw TokenCryptKeyFailure(TokenCryptKeyError::keyIsEmptyInStorage);
        }
        cached = *stored;
        return std::move(*stored);
    });
}

// Errors from getEncrypted() pass straight through, while a missing encryptor and bytes that do
// not decrypt both end as cryptError. badKey means decryption worked but gave another length, say
// 32 bytes.
Platform::SecretBytes OTTokensCryptKey::get()
{
    const auto encrypted = getEncrypted();
    const AESSimpleEncryptor* cryptor = nullptr;
    try {
        cryptor = &keyCryptor();
    } catch (const TokenCryptKeyFailure&) {
        // Logged by keyCryptor(); reported below as a failed decryption.
    }
    auto plain = decryptWith(cryptor, encrypted);
    if (!plain) {
        logError("TokenCryptKeyError: Failed to decrypt key!", "get()");
        throw TokenCryptKeyFailure(TokenCryptKeyError::cryptError);
    }
    if (plain->size() != plainSize) {
        throw TokenCryptKeyFailure(TokenCryptKeyError::badKey);
    }
    return std::move(*plain);
}

void OTTokensCryptKey::generateAndSaveNewKey()
{
    auto keyIv = AESSimpleEncryptor::randomKey();
    const auto iv = AESSimpleEncryptor::randomIv();
    // The key comes first and the IV after it, 32 + 16 = 48 bytes. savePlain() does not check the
    // length, so a wrong total would be stored and then refused by get().
    keyIv.insert(keyIv.end(), iv.begin(), iv.end());
    savePlain(keyIv);
}

void OTTokensCryptKey::savePlain(std::span<const std::uint8_t> keyIv)
{
    try {
        const auto& cryptor = keyCryptor();
        // 48 bytes fill three 16-byte blocks exactly, so CBC padding adds a whole fourth block and
        // the result has the 64 bytes of encryptedSize.
        auto encrypted = cryptor.encrypt(keyIv);
        if (!encrypted) {
            logError("TokenCryptKeyError: Failed to encrypt key!", "save(_:)");
            throw TokenCryptKeyFailure(TokenCryptKeyError::cryptError);
        }
        saveEncrypted(*encrypted);
    } catch (const std::exception& error) {
        logError(std::string("TokenCryptKeyError: saveTokensKey error ") + error.what(), "save(_:)");
        throw;
    }
}

// The decrypted copy serves only as a check. A provider failure is reported here as badKey, where
// get() would say cryptError.
void OTTokensCryptKey::save(std::span<const std::uint8_t> encryptedKeyIv)
{
    const AESSimpleEncryptor* cryptor = nullptr;
    try {
        cryptor = &keyCryptor();
    } catch (const TokenCryptKeyFailure&) {
        // Logged by keyCryptor(); the key cannot be checked, so it is refused below.
    }
    const auto plain = decryptWith(cryptor, encryptedKeyIv);
    if (!plain || plain->size() != plainSize) {
        logInfo("🪵 TokenCryptKeyError.badKey", "save(encryptedKeyIv:)");
        throw TokenCryptKeyFailure(TokenCryptKeyError::badKey);
    }
    saveEncrypted(encryptedKeyIv);
}

void OTTokensCryptKey::saveEncrypted(std::span<const std::uint8_t> encryptedKeyIv)
{
    std::lock_guard write(writeMutex());
    try {
        storage_->saveTokensKey(encryptedKeyIv);
    } catch (const std::exception& error) {
        logError(std::string("TokenCryptKeyError: saveTokensKey error ") + error.what(), "_save(encryptedKeyIv:)");
        throw;
    }
    // Only a key the store took is cached.
    encryptedKeyIvCache().setValue(Bytes(encryptedKeyIv.begin(), encryptedKeyIv.end()));
}

void OTTokensCryptKey::deleteKey()
{
    std::lock_guard write(writeMutex());
    try {
        // Were the cache emptied first, a getEncrypted() in between could read the old key from
        // the store and cache it again.
        storage_->deleteTokensKey();
    } catch (const std::exception& error) {
        logError(std::string("TokenCryptKeyError: deleteTokensKey error ") + error.what(), "delete()");
        throw;
    }
    encryptedKeyIvCache().setValue(std::nullopt);
}

void OTTokensCryptKey::checkKeyInStorage() noexcept
{
    try {
        // Held from the cache read to the write-back; otherwise a deleteKey() in between would be
        // undone by saving the key it had just removed.
        std::lock_guard write(writeMutex());
        const auto cached = encryptedKeyIvCache().value();
        if (!cached) {
            return;
        }
        std::optional<Bytes> stored;
        try {
            stored = storage_->getTokensKey();
        } catch (const std::exception&) {
            // Unreadable counts as missing.
        }
        // Only presence is tested: a stored value that differs from the cached one is left alone.
        if (stored && !stored->empty()) {
            logInfo("🪵 checkKeyInStorage - Key is in Ram and storage", "checkKeyInStorage()");
            return;
        }
        logInfo("🪵 we have key in RAM, but it's not in storage (KC) save key", "checkKeyInStorage()");
        try {
            storage_->saveTokensKey(*cached);
        } catch (const std::exception&) {
            // The next check tries again.
        }
    } catch (...) {
        // Never throws: a failure to log or allocate leaves things as they were.
    }
}

Platform::SecretBytes OTTokensCryptKey::decryptedKeyFrom(std::span<const std::uint8_t> encryptedKeyIv,
                                                         KeyProvider& keyProvider)
{
    std::optional<Platform::SecretBytes> plain;
    try {
        const auto cryptor = wrappingCryptor(keyProvider);
        plain = decryptWith(&cryptor, encryptedKeyIv);
    } catch (const TokenCryptKeyFailure&) {
    }
    if (!plain || plain->size() != plainSize) {
        throw TokenCryptKeyFailure(TokenCryptKeyError::badKey);
    }
    return std::move(*plain);
}

void OTTokensCryptKey::resetProcessCache()
{
    // The store and the instances' encryptors are untouched, so the next getEncrypted() reads the
    // store.
    encryptedKeyIvCache().setValue(std::nullopt);
}

} // namespace OVModels
