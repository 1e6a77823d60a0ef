#pragma once
// The main application's keychain facade (the token pair and its older item, the VPN service
// account and its password reference, the dedicated-IP and user credentials), the custom
// locations' configurations, and the assembly that registers the keychain types.
//
// Where a store error is dropped, one error line names the status, service and key.

#include "OVSecurity/KeychainManager.hpp"
#include "OVSecurity/OVAPIDedicatedIPVPNCredentials.hpp"
#include "OVSecurity/PrivateKeychain.hpp"

#include "OVModels/Account/OVAPIUser.hpp"
#include "OVModels/Concurrency/UnfairLock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/Container/Container.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace OVSecurity {

class AppKeychainError : public std::exception {
public:
    enum class Case {
        tokensIsBlank,
        tokensItemNotFound,
        refreshTokenIsBlank,
        protectedDataIsNotAvailable,
        createTokensJsonDataError,
        tokenNotFound,
        passwordStringIsNotFound,
        passwordRefIsNotFound,
        passwordRefIsBlank,
        accountIsNotFound,
        accountRefIsBlank,
    };
    explicit AppKeychainError(Case kind) : case_(kind) {}
    Case kind() const noexcept { return case_; }
    const char* what() const noexcept override;
    friend bool operator==(const AppKeychainError& a, const AppKeychainError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

namespace Constants {
inline constexpr std::string_view mTLSKeychainName = ".mmm";
}

class AppKeychainManager {
public:
    explicit AppKeychainManager(std::shared_ptr<KeychainManager> keychainManager);
    virtual ~AppKeychainManager() = default;

    // "keychain_access_queue", concurrent, made on first use.
    static Platform::DispatchQueue& accessQueue();

    virtual void cleanVpnService();
    virtual void cleanUserCredentials();
    virtual void cleanDedicatedIpCredentials();
    virtual void removeUserCredentials();
    virtual void removeDedicatedIpVpnCredentials();
    virtual void cleanTokens();
    // Throws KeychainWrapperError.
    virtual void removeTokens();
    // Throw AppKeychainError.
    virtual Platform::Keychain::Bytes getVpnServicePswRef();
    virtual Platform::Keychain::Bytes getDedicatedIpCredentialsPswRef(const std::string& userName);
    virtual std::optional<std::pair<std::string, std::string>> getVpnServiceAccount();
    virtual std::optional<std::string> getVpnServiceAccountUsername();
    // Throws AppKeychainError or KeychainWrapperError.
    virtual std::optional<Platform::Keychain::Bytes> getVpnServiceAccountRef();
    // Throws AppKeychainError, KeychainWrapperError or the decoder's error.
    virtual OVModels::OVAPITokens getTokens();
    virtual void saveTokens(const OVModels::OVAPITokens& tokens);
    virtual void save(const OVAPIDedicatedIPVPNCredentials& dedicatedIpVpnCredentials);
    std::optional<OVModels::OVAPITokens> getOldTokens();
    void saveOldTokens(const OVModels::OVAPITokens& tokens);

    const std::shared_ptr<KeychainManager>& keychainManager() const noexcept { return keychainManager_; }

private:
    KeychainWrapper store(Service::Kind kind) const;

    OVModels::UnfairLock saveTokensLock_;
    std::shared_ptr<KeychainManager> keychainManager_;
};

class CustomLocationKeychainManager {
public:
    explicit CustomLocationKeychainManager(std::shared_ptr<KeychainManager> keychainManager);
    virtual ~CustomLocationKeychainManager() = default;

    virtual void saveCustomLocation(const std::string& name, const std::string& config);
    virtual void removeCustomLocation(const std::string& name);
    virtual std::optional<std::string> getCustomLocationConfig(const std::string& name);

private:
    std::shared_ptr<KeychainManager> keychainManager_;
};

class SecurityAssembly {
public:
    SecurityAssembly() = default;
    virtual ~SecurityAssembly() = default;
    // KeychainManager, AppKeychainManager, CustomLocationKeychainManager and MTLSKeychain (a
    // PrivateKeychain named ".mmm"), each one instance per container.
    virtual void assemble(Support::Container& container);
};

} // namespace OVSecurity
