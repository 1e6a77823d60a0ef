#pragma once
// The two secrets the system builds at run time instead of carrying them in its code:
//   - the private keychain's pass phrase: 64 lower-case hex digits whose UTF-8 bytes unlock it;
//   - the token key's wrapping key+IV: 48 bytes, an AES-256 key (first 32) then the IV (last 16).
// Both are derived with HKDF-SHA256, each under a label of its own, from one 32-byte random
// secret of the user, so they stay the same across launches and in every process of the user.
//
// `FileKeyProvider` keeps that secret in <XDG data>/orvanta/key-provider.secret (under OV_ROOT
// when set), a 0600 file in a 0700 folder. A missing secret is made on first use; a damaged one
// (wrong size, wrong owner or mode, a link) is an error and is never replaced, since replacing
// it would lose everything sealed under the old one. `FakeKeyProvider` derives the same way
// from a secret given to it, for tests.

#include "Platform/FileSystem/SecretFile.hpp"
#include "Support/UUID.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace OVModels {

// A text that is wiped when freed (the pass phrase).
using SecretString = std::basic_string<char, std::char_traits<char>, Platform::WipingAllocator<char>>;

// The secret could not be read or made; the text names the file and the reason, never bytes.
class KeyProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeyProvider {
public:
    static constexpr std::size_t secretSize = 32;
    static constexpr std::size_t wrappingKeyIvSize = 48;

    virtual ~KeyProvider() = default;

    // 64 lower-case hex digits. Throws KeyProviderError when the secret is unavailable.
    virtual SecretString privateKeychainPassphrase() = 0;
    // 48 bytes: AES-256 key, then IV. Throws KeyProviderError when the secret is unavailable.
    virtual Platform::SecretBytes tokenKeyWrappingKeyIv() = 0;
    // 32 bytes: the key of the encrypted database file of `identifier`, HKDF-SHA256 of the secret
    // and the identifier's text, so each identifier has its own. Throws KeyProviderError when
    // the secret is unavailable (and from a provider that keeps no database keys).
    virtual Platform::SecretBytes databaseKey(const Support::UUID& identifier);

protected:
    // The derivations both implementations share.
    static SecretString passphraseFrom(const Platform::SecretBytes& secret);
    static Platform::SecretBytes wrappingKeyIvFrom(const Platform::SecretBytes& secret);
    static Platform::SecretBytes databaseKeyFrom(const Platform::SecretBytes& secret, const Support::UUID& identifier);
};

class FileKeyProvider final : public KeyProvider {
public:
    // <XDG data>/orvanta/key-provider.secret.
    static std::filesystem::path defaultPath();

    explicit FileKeyProvider(std::filesystem::path path = defaultPath());

    SecretString privateKeychainPassphrase() override;
    Platform::SecretBytes tokenKeyWrappingKeyIv() override;
    Platform::SecretBytes databaseKey(const Support::UUID& identifier) override;

    const std::filesystem::path& path() const { return path_; }

private:
    // Read (or made) once, then kept for the provider's lifetime.
    const Platform::SecretBytes& secret();

    std::filesystem::path path_;
    std::mutex mutex_;
    std::optional<Platform::SecretBytes> secret_;
};

class FakeKeyProvider final : public KeyProvider {
public:
    explicit FakeKeyProvider(const std::array<std::uint8_t, secretSize>& secret);

    SecretString privateKeychainPassphrase() override;
    Platform::SecretBytes tokenKeyWrappingKeyIv() override;
    Platform::SecretBytes databaseKey(const Support::UUID& identifier) override;

    // How often a secret was asked for.
    int requests() const { return requests_.load(); }

private:
    Platform::SecretBytes secret_;
    std::atomic<int> requests_ = 0;
};

} // namespace OVModels
