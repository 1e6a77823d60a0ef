#pragma once
// The names of the keychain items (service = main application identifier + suffix, account
// key, shared access group) and the stateless item store over them.
//
// Where an operation drops a store error it still returns normally, but logs one error line
// with the status, the service and the key (never the value).

#include "OVSecurity/KeychainWrapper.hpp"

#include <optional>
#include <string>
#include <utility>

namespace OVSecurity {

namespace AccessGroups {
// The team identifier prefix followed by the application group; fixed at first use.
const std::string& applicationGroup();
} // namespace AccessGroups

struct Service {
    enum class Kind {
        customLocation,
        tokens,
        tokensKey,
        vpnCrediantials,
        dedicatedIpCredentials,
        manualConnectionInfo,
        userCredentials,
        wgClientKey,
        dedicatedIpWgClientKey,
        virIDPhoneToken,
    };
    Kind kind;
    // The location's name for customLocation.
    std::string value;

    static Service customLocation(std::string name) { return {Kind::customLocation, std::move(name)}; }
    static Service of(Kind kind) { return {kind, {}}; }

    std::string name() const;
};

struct KeychainItem {
    enum class Kind {
        tokens,
        tokensKey,
        vpnCrediantials,
        manualConnectionInfo,
        userCredentials,
        customLocation,
        wgClientKey,
        dedicatedIpWgClientKey,
        virIDPhoneToken,
    };
    Kind kind;
    // serviceName for tokens and tokensKey, key for vpnCrediantials, manualConnectionInfo and
    // userCredentials, name for customLocation.
    std::optional<std::string> value;

    static KeychainItem tokens(std::optional<std::string> serviceName = std::nullopt) { return {Kind::tokens, std::move(serviceName)}; }
    static KeychainItem tokensKey(std::optional<std::string> serviceName = std::nullopt) { return {Kind::tokensKey, std::move(serviceName)}; }
    static KeychainItem vpnCrediantials(std::string key) { return {Kind::vpnCrediantials, std::move(key)}; }
    static KeychainItem manualConnectionInfo(std::string key) { return {Kind::manualConnectionInfo, std::move(key)}; }
    static KeychainItem userCredentials(std::string key) { return {Kind::userCredentials, std::move(key)}; }
    static KeychainItem customLocation(std::string name) { return {Kind::customLocation, std::move(name)}; }
    static KeychainItem of(Kind kind) { return {kind, std::nullopt}; }

    // The account key.
    std::string key() const;
    std::string service() const;
    std::optional<std::string> accessGroup() const;
};

// A value found through a persistent reference.
struct KeychainKeyValue {
    std::string key;
    std::string value;
};

class KeychainManager {
public:
    KeychainManager() = default;
    virtual ~KeychainManager() = default;

    // Throws KeychainWrapperError.
    virtual bool contains(const KeychainItem& item);
    virtual void setString(const std::string& value, const KeychainItem& item);
    // Throws KeychainWrapperError.
    virtual void setData(const Platform::Keychain::Bytes& value, const KeychainItem& item);
    virtual std::optional<std::string> getString(const KeychainItem& item);
    virtual std::optional<Platform::Keychain::Bytes> getData(const KeychainItem& item);
    virtual std::optional<Platform::Keychain::Bytes> persistentRef(const KeychainItem& item);
    virtual std::optional<KeychainKeyValue> getKeychainItem(const Platform::Keychain::Bytes& persistentReference);
    virtual void removeValue(const KeychainItem& item);
    // Every item's value becomes " ", or, with none or at the first failing write, all go.
    virtual void clean(const KeychainWrapper& store);
    virtual void remove(const KeychainWrapper& store);
    virtual KeychainWrapper createKeychain(const KeychainItem& item);
    virtual KeychainWrapper createKeychain(const std::string& service, const std::optional<std::string>& accessGroup);
    // The store itself when kDIRECT is set or anything fails, else a copy whose writes carry
    // the application-and-extension access list.
    virtual KeychainWrapper setupAppAndExtensionPermissions(const KeychainWrapper& store);
};

// One error line for a dropped store error: the operation, status, service and key.
void logDroppedError(const char* operation, const std::exception& error, const std::string& service,
                     const std::optional<std::string>& key);

} // namespace OVSecurity
