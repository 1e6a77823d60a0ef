/*
 * Reads, writes and clears the keychain entries for VPN and dedicated-IP credentials, API tokens
 * and custom location configurations, and registers the services that do so. AppKeychainManager
 * holds no open store: each call builds a KeychainWrapper for one service through store() and
 * either works on it directly or hands it to KeychainManager. Password lookups return persistent
 * references instead of the password text. Tokens are kept as JSON under one fixed key per
 * service. Failed lookups surface as AppKeychainError, except where a method turns them into an
 * empty optional.
 */
#include "OVSecurity/AppKeychainManager.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/DirectBuild.hpp"
#include "Support/Coding/JSON.hpp"

#include <array>
#include <mutex>

namespace OVSecurity {

namespace K = Platform::Keychain;

namespace {

// Each key belongs to its own service: tokensKey to Service::Kind::tokensKey, oldTokensKey to
// Service::Kind::tokens. Changing either text would leave entries already saved under it
// unreachable.
constexpr const char* tokensKey = "TokensKey";
constexpr const char* oldTokensKey = "Tokens";

// String.isNotBlank: something besides spaces and tabs (newlines count as text).
bool isNotBlank(const std::string& text)
{
    // An empty string is blank too, since the search finds nothing in it.
    return text.find_first_not_of(" \t") != std::string::npos;
}

void info(const std::string& text, OVLog::DiagSource source)
{
    OVLog::DiagLog::shared()->logInfo(text, std::optional<OVLog::DiagValue>{}, std::move(source));
}

// Absent attributes give an absent reference, so callers have a single case to check.
std::optional<K::Bytes> persistentReferenceOf(const std::optional<K::Dictionary>& attributes)
{
    if (!attributes) {
        return std::nullopt;
    }
    return K::bytesValue(*attributes, K::kSecValuePersistentRef);
}

// Steps 2 and 3 of the password reference reads.
K::Bytes passwordReference(const KeychainWrapper& store, const std::string& key)
{
    // The value is read only to prove that it exists and isn't blank; what goes back is the
    // reference. The order of the checks decides the error: no value gives
    // passwordStringIsNotFound, a blank one passwordRefIsBlank, and a usable value without a
    // reference passwordRefIsNotFound.
    const auto value = store[key];
    if (!value) {
        throw AppKeychainError(AppKeychainError::Case::passwordStringIsNotFound);
    }
    if (!isNotBlank(*value)) {
        throw AppKeychainError(AppKeychainError::Case::passwordRefIsBlank);
    }
    auto reference = persistentReferenceOf(store.attributes(key));
    if (!reference) {
        throw AppKeychainError(AppKeychainError::Case::passwordRefIsNotFound);
    }
    return *reference;
}

} // namespace

const char* AppKeychainError::what() const noexcept
{
    // Indexed by the numeric value of the case, so the order must match the enum's declaration. A
    // new case needs its name at the same position and a larger array size.
    static constexpr std::array<const char*, 11> names = {
        "tokensIsBlank",          "tokensItemNotFound",      "refreshTokenIsBlank", "protectedDataIsNotAvailable",
        "createTokensJsonDataError", "tokenNotFound",         "passwordStringIsNotFound", "passwordRefIsNotFound",
        "passwordRefIsBlank",     "accountIsNotFound",       "accountRefIsBlank"};
    return names[static_cast<std::size_t>(case_)];
}

AppKeychainManager::AppKeychainManager(std::shared_ptr<KeychainManager> keychainManager)
    : keychainManager_(std::move(keychainManager))
{
}

// A function-local static, so all instances share one queue and its first use is thread-safe.
// Being concurrent, it lets several reads run at once.
Platform::DispatchQueue& AppKeychainManager::accessQueue()
{
    static Platform::DispatchQueue queue("keychain_access_queue", Platform::DispatchQoS::unspecified,
                                         Platform::DispatchQueue::Attributes::concurrent);
    return queue;
}

// Makes a new wrapper on each call, in the application's access group, so callers may replace or
// drop theirs freely.
KeychainWrapper AppKeychainManager::store(Service::Kind kind) const
{
    return keychainManager_->createKeychain(Service::of(kind).name(), AccessGroups::applicationGroup());
}

void AppKeychainManager::cleanVpnService()
{
    keychainManager_->clean(store(Service::Kind::vpnCrediantials));
}

void AppKeychainManager::cleanUserCredentials()
{
    keychainManager_->clean(store(Service::Kind::userCredentials));
}

void AppKeychainManager::cleanDedicatedIpCredentials()
{
    keychainManager_->clean(store(Service::Kind::dedicatedIpCredentials));
}

void AppKeychainManager::removeUserCredentials()
{
    keychainManager_->remove(store(Service::Kind::userCredentials));
}

void AppKeychainManager::removeDedicatedIpVpnCredentials()
{
    keychainManager_->remove(store(Service::Kind::dedicatedIpCredentials));
}

void AppKeychainManager::cleanTokens()
{
    keychainManager_->clean(store(Service::Kind::tokensKey));
}

void AppKeychainManager::removeTokens()
{
    // Empties the store through the wrapper itself, whereas the credential removals above go
    // through KeychainManager::remove.
    store(Service::Kind::tokensKey).removeAll();
}

// Takes the first key the store lists, without knowing the account name. If the service held
// several accounts, the order of allKeys() would decide which password is referenced.
K::Bytes AppKeychainManager::getVpnServicePswRef()
{
    const auto vpn = store(Service::Kind::vpnCrediantials);
    const auto keys = vpn.allKeys();
    if (keys.empty()) {
        throw AppKeychainError(AppKeychainError::Case::passwordStringIsNotFound);
    }
    return passwordReference(vpn, keys.front());
}

K::Bytes AppKeychainManager::getDedicatedIpCredentialsPswRef(const std::string& userName)
{
    const auto dedicated = store(Service::Kind::dedicatedIpCredentials);
    const auto keys = dedicated.allKeys();
    // Looks for an exact match of the name first, so an unknown user gets passwordStringIsNotFound
    // before any value is read.
    if (std::find(keys.begin(), keys.end(), userName) == keys.end()) {
        throw AppKeychainError(AppKeychainError::Case::passwordStringIsNotFound);
    }
    return passwordReference(dedicated, userName);
}

// Reports problems in two ways: no account or a blank account name throws, while an account whose
// attributes carry no reference gives an empty optional.
std::optional<K::Bytes> AppKeychainManager::getVpnServiceAccountRef()
{
    const auto vpn = store(Service::Kind::vpnCrediantials);
    const auto keys = vpn.allKeys();
    if (keys.empty()) {
        throw AppKeychainError(AppKeychainError::Case::accountIsNotFound);
    }
    if (!isNotBlank(keys.front())) {
        throw AppKeychainError(AppKeychainError::Case::accountRefIsBlank);
    }
    return vpn.get(keys.front(), [](const std::optional<K::Dictionary>& attributes) { return persistentReferenceOf(attributes); });
}

std::optional<std::pair<std::string, std::string>> AppKeychainManager::getVpnServiceAccount()
{
    std::optional<K::Bytes> reference;
    // Any failure to get the reference is treated like a missing one, so callers see only an empty
    // optional and a log line. Errors from getKeychainItem below are outside this block and still
    // reach the caller.
    try {
        reference = getVpnServiceAccountRef();
    } catch (const std::exception&) {
    }
    if (reference) {
        if (auto item = keychainManager_->getKeychainItem(*reference)) {
            return std::make_pair(std::move(item->key), std::move(item->value));
        }
    }
    info("[AppKeychainManager] vpn service item key not exist", {});
    return std::nullopt;
}

// Answers from the key list alone, without reading the value or the reference, and picks the same
// first key as the lookups above.
std::optional<std::string> AppKeychainManager::getVpnServiceAccountUsername()
{
    const auto keys = store(Service::Kind::vpnCrediantials).allKeys();
    if (keys.empty()) {
        info("[AppKeychainManager] vpn service item key not exist", {});
        return std::nullopt;
    }
    return keys.front();
}

OVModels::OVAPITokens AppKeychainManager::getTokens()
{
    const auto tokens = store(Service::Kind::tokensKey);
    // Blocks the caller until the read has run on the shared queue, which is what allows the
    // lambda to capture the local wrapper by reference.
    const auto text = accessQueue().sync([&] { return tokens.getString(tokensKey); });
    if (!text) {
        throw AppKeychainError(AppKeychainError::Case::tokensItemNotFound);
    }
    // A missing entry and a blank one have separate errors, so callers can tell them apart. Text
    // that isn't valid token JSON gets past this check and fails with the decoder's own error.
    if (!isNotBlank(*text)) {
        info("[AppKeychainManager] apiTokens is blank", {});
        throw AppKeychainError(AppKeychainError::Case::tokensIsBlank);
    }
    // The decoder's error names the place and the reason, never the text itself.
    return Support::Coding::decode<OVModels::OVAPITokens>(*text);
}

void AppKeychainManager::saveTokens(const OVModels::OVAPITokens& tokens)
{
    // Makes the existence check, the permission setup and the write one step for this instance, so
    // two saves can't both find the entry missing and run the setup.
    std::lock_guard lock(saveTokensLock_);
    // Encoded before the store is touched, so tokens that fail to encode leave the saved entry as
    // it was.
    const auto encoded = Support::Coding::encode(tokens);
    auto target = store(Service::Kind::tokensKey);
    if (!OVModels::kDIRECT) {
        try {
            // The permission setup runs only while there is no entry yet. It returns the wrapper
            // to write with, so target must be replaced or the write below would go through the
            // old one.
            if (!target.contains(tokensKey, false)) {
                target = keychainManager_->setupAppAndExtensionPermissions(target);
            }
        } catch (const std::exception&) {
        }
    }
    target.set(K::bytes(encoded), tokensKey);
}

void AppKeychainManager::save(const OVAPIDedicatedIPVPNCredentials& credentials)
{
    // The user name serves as the key, which is how getDedicatedIpCredentialsPswRef finds the
    // password again.
    store(Service::Kind::dedicatedIpCredentials).set(credentials.password, credentials.userName);
}

std::optional<OVModels::OVAPITokens> AppKeychainManager::getOldTokens()
{
    const auto text = store(Service::Kind::tokens).getString(oldTokensKey);
    // Unlike getTokens, missing and blank entries both mean that there are no tokens. Text that is
    // present but malformed still throws from the decoder.
    if (!text || !isNotBlank(*text)) {
        return std::nullopt;
    }
    return Support::Coding::decode<OVModels::OVAPITokens>(*text);
}

void AppKeychainManager::saveOldTokens(const OVModels::OVAPITokens& tokens)
{
    const auto encoded = Support::Coding::encode(tokens);
    // Uses the same service and key that getOldTokens reads, apart from the entry written by
    // saveTokens.
    store(Service::Kind::tokens).set(K::bytes(encoded), oldTokensKey);
    info("🪵 saved old token item to blank", {});
}

CustomLocationKeychainManager::CustomLocationKeychainManager(std::shared_ptr<KeychainManager> keychainManager)
    : keychainManager_(std::move(keychainManager))
{
}

// A failure to open or write the keychain is logged and not passed on, so the caller can't tell
// from the call whether the configuration was stored. The log call is given the service and key
// but not the configuration.
void CustomLocationKeychainManager::saveCustomLocation(const std::string& name, const std::string& config)
{
    const auto item = KeychainItem::customLocation(name);
    try {
        keychainManager_->createKeychain(item).set(config, item.key());
    } catch (const std::exception& error) {
        logDroppedError("saveCustomLocation", error, item.service(), item.key());
    }
}

void CustomLocationKeychainManager::removeCustomLocation(const std::string& name)
{
    // The keychain is built from the item for this name, and errors are not caught here, in
    // contrast to saving.
    keychainManager_->remove(keychainManager_->createKeychain(KeychainItem::customLocation(name)));
}

std::optional<std::string> CustomLocationKeychainManager::getCustomLocationConfig(const std::string& name)
{
    const auto item = KeychainItem::customLocation(name);
    // Derives service and key from the name just as saving does, so the name must be identical to
    // find the configuration.
    return keychainManager_->createKeychain(item)[item.key()];
}

// The two managers get their KeychainManager from the resolver when their factories run, so
// resolving either one also needs the KeychainManager registration made first here.
void SecurityAssembly::assemble(Support::Container& container)
{
    container.registerService<KeychainManager>([](Support::ServiceResolver&) { return std::make_shared<KeychainManager>(); })
        .container();
    container
        .registerService<AppKeychainManager>([](Support::ServiceResolver& resolver) {
            return std::make_shared<AppKeychainManager>(resolver.resolve<KeychainManager>());
        })
        .container();
    container
        .registerService<CustomLocationKeychainManager>([](Support::ServiceResolver& resolver) {
            return std::make_shared<CustomLocationKeychainManager>(resolver.resolve<KeychainManager>());
        })
        .container();
    // Registered under the MTLSKeychain interface. The spelled-out return type converts the
    // pointer, so users of the service don't depend on PrivateKeychain.
    container
        .registerService<MTLSKeychain>([](Support::ServiceResolver&) -> std::shared_ptr<MTLSKeychain> {
            return std::make_shared<PrivateKeychain>(std::string(Constants::mTLSKeychainName));
        })
        .container();
}

} // namespace OVSecurity
