/*
 * Maps each kind of keychain item to a service name, account key and access group, and runs reads,
 * writes and removals on the store those three select. An item operation builds a short-lived
 * KeychainWrapper from the item and passes on the key, so the manager itself holds no state
 * between calls. Failures take one of three routes: thrown to the caller, turned into an empty
 * result, or logged through logDroppedError and dropped. Lookup by persistent reference bypasses
 * the wrapper and queries the keychain directly.
 */
#include "OVSecurity/KeychainManager.hpp"

#include "OVSecurity/OVKeychainItem.hpp"
#include "OVSecurity/OVSecurityAccess.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/DirectBuild.hpp"
#include "Platform/Text/Utf8.hpp"

namespace OVSecurity {

namespace K = Platform::Keychain;

const std::string& AccessGroups::applicationGroup()
{
    static const std::string group = OVModels::Constants::teamIdentifierPrefix() + OVModels::Constants::applicationGroup();
    return group;
}

std::string Service::name() const
{
    // The names share the main application's identifier as prefix, so they depend on that
    // identifier staying the same. A custom location called "Home" gives the identifier followed
    // by ".custom.Home", which puts each location in a service of its own.
    const auto identifier = BundleUtils::mainAppBundleIdentifier();
    switch (kind) {
    case Kind::customLocation:
        return identifier + ".custom" + "." + value;
    case Kind::tokens:
        return identifier + ".tokens";
    case Kind::tokensKey:
        return identifier + ".tokensKey";
    case Kind::vpnCrediantials:
        return identifier + ".vpnservice.credentials";
    case Kind::dedicatedIpCredentials:
        return identifier + ".dedicatedIp.credentials";
    case Kind::manualConnectionInfo:
        return identifier + ".manualConnection";
    case Kind::userCredentials:
        return identifier + ".credentials";
    case Kind::wgClientKey:
        return identifier + ".vpnservice.wgkey";
    case Kind::dedicatedIpWgClientKey:
        return identifier + ".vpnservice.dedicatedIp.wgKey";
    case Kind::virIDPhoneToken:
        return identifier + ".virID.phoneToken";
    }
    // Reached only when kind holds a value outside the enumerators.
    return identifier;
}

std::string KeychainItem::key() const
{
    // Kinds with a fixed key are told apart by their service, so one constant is enough: two
    // custom locations both use "config" under different services. The remaining kinds keep
    // several entries in one service and take the key from value, with a missing value giving an
    // empty key.
    switch (kind) {
    case Kind::tokens:
        return "Tokens";
    case Kind::tokensKey:
        return "TokensKey";
    case Kind::customLocation:
        return "config";
    case Kind::wgClientKey:
        return "wgClientKey";
    case Kind::dedicatedIpWgClientKey:
        return "dedicatedIpWgClientKey";
    case Kind::virIDPhoneToken:
        return "virIDPhoneToken";
    default:
        return value.value_or("");
    }
}

std::string KeychainItem::service() const
{
    using S = Service::Kind;
    switch (kind) {
    case Kind::tokens:
        // A given value replaces the whole service name; the application identifier is not put in
        // front of it.
        return value ? *value : Service::of(S::tokens).name();
    case Kind::tokensKey:
        return value ? *value : Service::of(S::tokensKey).name();
    case Kind::vpnCrediantials:
        return Service::of(S::vpnCrediantials).name();
    case Kind::manualConnectionInfo:
        return Service::of(S::manualConnectionInfo).name();
    case Kind::userCredentials:
        return Service::of(S::userCredentials).name();
    case Kind::customLocation:
        return Service::customLocation(value.value_or("")).name();
    case Kind::wgClientKey:
        return Service::of(S::wgClientKey).name();
    case Kind::dedicatedIpWgClientKey:
        return Service::of(S::dedicatedIpWgClientKey).name();
    case Kind::virIDPhoneToken:
        return Service::of(S::virIDPhoneToken).name();
    }
    return {};
}

std::optional<std::string> KeychainItem::accessGroup() const
{
    // Without a group the wrapper leaves the access group attribute out of its queries, while the
    // other kinds are stored under the shared application group.
    if (kind == Kind::manualConnectionInfo) {
        return std::nullopt;
    }
    return AccessGroups::applicationGroup();
}

void logDroppedError(const char* operation, const std::exception& error, const std::string& service,
                     const std::optional<std::string>& key)
{
    std::string status = "unknown";
    // Only KeychainWrapperError carries a status; other exceptions are logged as "unknown".
    if (const auto* wrapper = dynamic_cast<const KeychainWrapperError*>(&error)) {
        status = std::to_string(wrapper->status());
    }
    std::string line = std::string(operation) + " failed: status " + status + ", service " + service;
    if (key) {
        line += ", key " + *key;
    }
    securityLogger()->error(line);
}

bool KeychainManager::contains(const KeychainItem& item)
{
    // Passing true asks the keychain to fail instead of prompting, and an item that would need a
    // prompt still counts as present.
    return createKeychain(item).contains(item.key(), true);
}

void KeychainManager::setString(const std::string& value, const KeychainItem& item)
{
    // A caller cannot tell from the return whether the value was stored; setData lets the error
    // through instead.
    try {
        createKeychain(item).set(value, item.key());
    } catch (const std::exception& error) {
        logDroppedError("setString", error, item.service(), item.key());
    }
}

void KeychainManager::setData(const K::Bytes& value, const KeychainItem& item)
{
    createKeychain(item).set(value, item.key());
}

std::optional<std::string> KeychainManager::getString(const KeychainItem& item)
{
    // The subscript operator gives nullopt for a missing item, a failed read and bytes that are
    // not UTF-8 alike.
    return createKeychain(item)[item.key()];
}

std::optional<K::Bytes> KeychainManager::getData(const KeychainItem& item)
{
    try {
        return createKeychain(item).getData(item.key());
    } catch (const KeychainWrapperError&) {
        return std::nullopt;
    }
}

std::optional<K::Bytes> KeychainManager::persistentRef(const KeychainItem& item)
{
    // The wrapper's attribute lookup also requests the persistent reference, which is why it can
    // be picked out of the dictionary here. A failed lookup looks the same as a missing item.
    const auto attributes = createKeychain(item).attributes(item.key());
    if (!attributes) {
        return std::nullopt;
    }
    return K::bytesValue(*attributes, K::kSecValuePersistentRef);
}

std::optional<KeychainKeyValue> KeychainManager::getKeychainItem(const K::Bytes& persistentReference)
{
    // The reference alone identifies the item, so no service, key or group is set. Asking for
    // attributes and data together makes the result a dictionary holding both, from which the
    // account name becomes the key.
    K::Dictionary query;
    query[std::string(K::kSecValuePersistentRef)] = persistentReference;
    query[std::string(K::kSecReturnAttributes)] = true;
    query[std::string(K::kSecReturnData)] = true;
    K::Result result;
    if (K::Keychain::shared()->itemCopyMatching(query, &result) != K::Status::success) {
        return std::nullopt;
    }
    const auto* dictionary = std::get_if<K::Dictionary>(&result);
    if (dictionary == nullptr) {
        return std::nullopt;
    }
    auto key = K::textValue(*dictionary, K::kSecAttrAccount);
    auto data = K::bytesValue(*dictionary, K::kSecValueData);
    if (!key || !data) {
        return std::nullopt;
    }
    std::string value(data->begin(), data->end());
    if (!Platform::Utf8::isValid(value)) {
        return std::nullopt;
    }
    return KeychainKeyValue{std::move(*key), std::move(value)};
}

void KeychainManager::removeValue(const KeychainItem& item)
{
    try {
        createKeychain(item).remove(item.key());
    } catch (const std::exception& error) {
        logDroppedError("removeValue", error, item.service(), item.key());
    }
}

void KeychainManager::clean(const KeychainWrapper& store)
{
    // allKeys is also empty when its lookup fails, so removal of the whole service is attempted in
    // that case too.
    if (store.allKeys().empty()) {
        remove(store);
        return;
    }
    // The loop walks a list of keys taken beforehand, so writing to the store does not disturb it.
    // Each write finds an existing item and updates its data in place, keeping the item and its
    // other attributes. After one failure the remaining keys are not tried, because remove covers
    // the whole service.
    for (const auto& key : store.allKeys()) {
        try {
            store.set(std::string(" "), key);
        } catch (const std::exception& error) {
            logDroppedError("clean", error, store.service(), key);
            remove(store);
            return;
        }
    }
}

void KeychainManager::remove(const KeychainWrapper& store)
{
    try {
        store.removeAll();
    } catch (const std::exception& error) {
        // No key is passed because the removal concerns the service as a whole.
        logDroppedError("remove", error, store.service(), std::nullopt);
    }
}

KeychainWrapper KeychainManager::createKeychain(const KeychainItem& item)
{
    return KeychainWrapper(item.service(), item.accessGroup());
}

KeychainWrapper KeychainManager::createKeychain(const std::string& service, const std::optional<std::string>& accessGroup)
{
    return KeychainWrapper(service, accessGroup);
}

KeychainWrapper KeychainManager::setupAppAndExtensionPermissions(const KeychainWrapper& store)
{
    if (OVModels::kDIRECT) {
        return store;
    }
    try {
        std::vector<OVSecurityTrustedApplication> applications;
        for (const auto& path : appAndExtensionPaths()) {
            // Paths that yield no trusted application are skipped, so the access list may cover
            // fewer entries than there are paths.
            if (auto application = OVSecurityTrustedApplication::make(path)) {
                applications.push_back(std::move(*application));
            }
        }
        const auto access = OVSecurityAccess::make(applications, store.label().value_or(store.service()));
        if (!access) {
            return store;
        }
        // The access reference travels as an extra attribute, which the wrapper applies only when
        // it adds an item; items already stored keep the access they have.
        return store.withAttributes({{std::string(K::kSecAttrAccess), access->reference}});
    } catch (const OVSecurityException&) {
        return store;
    }
}

} // namespace OVSecurity
