#pragma once
// The private file keychain that holds the client identity of mutual-TLS connections:
// <XDG data>/<main application identifier>/.mmm, unlocked with the key provider's pass phrase
// (fetched afresh on every use). Only a refused pass phrase (or damage that looks the same)
// deletes the file to make a new one; a file that cannot be read stays and yields no keychain.

#include "AsyncPelko/Atomic.hpp"
#include "OVModels/Crypto/KeyProvider.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace OVSecurity {

class PrivateKeychainError : public std::exception {
public:
    enum class Case { secPKCS12ImportError, pkcs12NotFound, keychainError };

    static PrivateKeychainError secPKCS12ImportError(Platform::Keychain::OSStatus status)
    {
        return PrivateKeychainError(Case::secPKCS12ImportError, status);
    }
    static PrivateKeychainError pkcs12NotFound() { return PrivateKeychainError(Case::pkcs12NotFound, 0); }
    static PrivateKeychainError keychainError() { return PrivateKeychainError(Case::keychainError, 0); }

    Case kind() const noexcept { return case_; }
    Platform::Keychain::OSStatus status() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const PrivateKeychainError& a, const PrivateKeychainError& b)
    {
        return a.case_ == b.case_ && (a.case_ != Case::secPKCS12ImportError || a.status_ == b.status_);
    }

private:
    PrivateKeychainError(Case kind, Platform::Keychain::OSStatus status);
    Case case_;
    Platform::Keychain::OSStatus status_;
    std::string text_;
};

class PrivateKeychainProtocol {
public:
    virtual ~PrivateKeychainProtocol() = default;
    virtual void lockKeychain() = 0;
    virtual void resetKeychainFile() = 0;
};

class IdentityKeychain {
public:
    virtual ~IdentityKeychain() = default;
    virtual Platform::Keychain::IdentityRef getIdentity(const Platform::Keychain::CertificateRef& certificate) = 0;
    // Throws PrivateKeychainError, or the error of reading the resource.
    virtual Platform::Keychain::IdentityRef importIdentity(const std::string& pkcs12Named, const std::string& password,
                                                           const Platform::Bundle& fromBundle) = 0;
};

class MTLSKeychain : public IdentityKeychain, public PrivateKeychainProtocol {};

class PrivateKeychain : public MTLSKeychain {
public:
    // The key provider of the user by default.
    explicit PrivateKeychain(std::string named, std::shared_ptr<OVModels::KeyProvider> keyProvider = nullptr);
    // Waits for the queued lock and reset blocks, which use this object.
    ~PrivateKeychain() override;

    // Returns at once; the work runs later on the queue, alone.
    void lockKeychain() override;
    void resetKeychainFile() override;
    // Blocks until done.
    Platform::Keychain::IdentityRef getIdentity(const Platform::Keychain::CertificateRef& certificate) override;
    Platform::Keychain::IdentityRef importIdentity(const std::string& pkcs12Named, const std::string& password,
                                                   const Platform::Bundle& fromBundle) override;

    virtual std::uint32_t getKeychainStatus();
    virtual Platform::Keychain::FileKeychainRef getKeychain();

    const std::string& named() const noexcept { return named_; }
    const std::optional<std::filesystem::path>& keychainPath() const noexcept { return keychainPath_; }

private:
    // Throws PrivateKeychainError::keychainError when the file refuses the pass phrase.
    Platform::Keychain::FileKeychainRef createKeychain(const std::string& path, const Platform::Keychain::Bytes& password);

    std::string named_;
    Platform::DispatchQueue parallel_;
    AsyncPelko::Atomic<Platform::Keychain::FileKeychainRef> keychain_{nullptr};
    std::optional<std::filesystem::path> keychainPath_;
    std::shared_ptr<OVModels::KeyProvider> keyProvider_;
};

} // namespace OVSecurity
