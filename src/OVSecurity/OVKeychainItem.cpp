/*
 * Turns a keychain item's description into query dictionaries, and a failing status into log lines
 * and an OVSecurityError. The query begins in baseQuery, and searchQuery extends a copy of it with
 * a limit, return flags and an account. On failure reportStatus has keychainError build an error
 * object, prints it through describe, sends it to the module's logger and then maps the status.
 * That logger is shared by all callers, built on first use and guarded by a mutex.
 */
#include "OVSecurity/OVKeychainItem.hpp"

#include "OVModels/Extensions/Error+OSStatus.hpp"
#include "OVModels/Logging/OVLoggerExtensions.hpp"

#include <array>
#include <mutex>

namespace OVSecurity {

namespace Keychain = Platform::Keychain;

std::string_view rawValue(OVKeychainItemClass) noexcept
{
    return "password";
}

std::optional<OVKeychainItemClass> keychainItemClass(std::string_view rawValue) noexcept
{
    if (rawValue == "password") {
        return OVKeychainItemClass::password;
    }
    return std::nullopt;
}

namespace {

struct AccessibilityEntry {
    std::string_view constant;
    std::string_view description;
};

// Rows stand in the order of OVKeychainItemAccessibility, because the enum's value is the index:
// afterFirstUnlock is 2 and reads the third row. A new enumerator needs its row at the same place
// and a larger array size.
constexpr std::array<AccessibilityEntry, 7> accessibilityTable = {{
    {Keychain::kSecAttrAccessibleAlways, "Always"},
    {Keychain::kSecAttrAccessibleAlwaysThisDeviceOnly, "Always (this device only)"},
    {Keychain::kSecAttrAccessibleAfterFirstUnlock, "After first unlock"},
    {Keychain::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, "After first unlock (this device only)"},
    {Keychain::kSecAttrAccessibleWhenUnlocked, "When unlocked"},
    {Keychain::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, "When unlocked (this device only)"},
    {Keychain::kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, "When passcode is set (this device only)"},
}};

std::mutex loggerMutex;
// Read and written only under loggerMutex; null means that the next securityLogger call builds it.
std::shared_ptr<OVLog::OVLogger> loggerInstance;

} // namespace

std::string_view securityConstant(OVKeychainItemAccessibility accessibility) noexcept
{
    return accessibilityTable[static_cast<std::size_t>(accessibility)].constant;
}

std::string_view description(OVKeychainItemAccessibility accessibility) noexcept
{
    return accessibilityTable[static_cast<std::size_t>(accessibility)].description;
}

Keychain::Dictionary OVKeychainItem::baseQuery() const
{
    Keychain::Dictionary query;
    query[std::string(Keychain::kSecClass)] = std::string(Keychain::kSecClassGenericPassword);
    query[std::string(Keychain::kSecAttrService)] = service();
    query[std::string(Keychain::kSecAttrLabel)] = label();
    query[std::string(Keychain::kSecAttrSynchronizable)] = std::string(Keychain::kSecAttrSynchronizableAny);
    // The access group enters the query only here, so an item that has a group but is not
    // synchronizable is searched without it. The value true replaces the wildcard set above.
    if (synchronizable()) {
        if (auto group = accessGroup()) {
            query[std::string(Keychain::kSecAttrAccessGroup)] = *group;
        }
        query[std::string(Keychain::kSecAttrSynchronizable)] = true;
    }
    return query;
}

Keychain::Dictionary searchQuery(Keychain::Dictionary query, const std::set<SearchOption>& options,
                                 const std::set<ReturnFlag>& returning, const std::optional<std::string>& account)
{
    query[std::string(Keychain::kSecMatchLimit)] =
        std::string(options.count(SearchOption::matchOne) ? Keychain::kSecMatchLimitOne : Keychain::kSecMatchLimitAll);
    // With this set, an entry that needs the user's consent makes the call fail with a status
    // instead of showing a prompt.
    if (options.count(SearchOption::noAuthenticationUI)) {
        query[std::string(Keychain::kSecUseAuthenticationUI)] = std::string(Keychain::kSecUseAuthenticationUIFail);
    }
    const std::pair<ReturnFlag, std::string_view> flags[] = {
        {ReturnFlag::returnData, Keychain::kSecReturnData},
        {ReturnFlag::returnAttributes, Keychain::kSecReturnAttributes},
        {ReturnFlag::returnReference, Keychain::kSecReturnRef},
        {ReturnFlag::returnPersistentReference, Keychain::kSecReturnPersistentRef},
    };
    for (const auto& [flag, key] : flags) {
        if (returning.count(flag)) {
            query[std::string(key)] = true;
        }
    }
    if (account) {
        query[std::string(Keychain::kSecAttrAccount)] = *account;
    } else {
        // Without an account the search must match entries of any account, so one left in the
        // incoming query is dropped.
        query.erase(std::string(Keychain::kSecAttrAccount));
    }
    return query;
}

Platform::Error keychainError(Keychain::OSStatus status, Platform::Error::UserInfo userInfo,
                              const std::shared_ptr<const OVKeychainItem>& item)
{
    const std::string recovery(NSLocalizedRecoveryOptionsErrorKey);
    const std::string itemKey(keychainItemUserInfoKey);
    if (item) {
        userInfo.insert_or_assign(recovery, item->label());
        // The shared pointer keeps the item alive as long as the error. Its stored type is
        // shared_ptr to const OVKeychainItem, and an any_cast has to name exactly that type.
        userInfo.insert_or_assign(itemKey, item);
    } else {
        userInfo.erase(recovery);
        userInfo.erase(itemKey);
    }
    return OVModels::osstatusError(status, std::move(userInfo));
}

std::string describe(const Platform::Error& error)
{
    std::string text = "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" +
                       error.localizedDescription() + "\"";
    const auto& info = error.userInfo();
    if (auto it = info.find(NSLocalizedRecoveryOptionsErrorKey); it != info.end()) {
        // The pointer form of any_cast gives null for another type instead of throwing, and the
        // UserInfo part is then left out.
        if (const auto* label = std::any_cast<std::string>(&it->second)) {
            text += " UserInfo={" + std::string(NSLocalizedRecoveryOptionsErrorKey) + "=" + *label + "}";
        }
    }
    return text;
}

std::shared_ptr<OVLog::OVLogger> securityLogger()
{
    // Held while the logger is built, so that two first callers cannot make two. The mutex is not
    // recursive: makeLogger must not come back here.
    std::lock_guard lock(loggerMutex);
    if (!loggerInstance) {
        loggerInstance = OVModels::makeLogger(Platform::Bundle::module("OVSecurity"));
    }
    return loggerInstance;
}

void setSecurityLoggerForTesting(std::shared_ptr<OVLog::OVLogger> logger)
{
    std::lock_guard lock(loggerMutex);
    loggerInstance = std::move(logger);
}

OVSecurityError reportStatus(Keychain::OSStatus status, const std::shared_ptr<const OVKeychainItem>& item, bool log,
                             bool logNotFound, SourcePosition position)
{
    // Only logging depends on the flags; the mapping below runs either way. A missing entry with
    // logNotFound false still returns itemNotFound, just silently. Callers test for zero first,
    // since a zero status would be logged and mapped as a failure.
    if (log && !(status == Keychain::Status::itemNotFound && !logNotFound)) {
        const auto logger = securityLogger();
        const auto object = describe(keychainError(status, {}, item));
        logger->error(object, 0, position.file, position.function, position.line, {}, std::nullopt, false);
        if (auto text = Keychain::Keychain::shared()->copyErrorMessageString(status)) {
            const auto line = "Error description:\n" + *text;
            logger->error(line, 0, position.file, position.function, position.line, {}, std::nullopt, false);
        }
    }
    switch (status) {
    case Keychain::Status::authFailed:
        return OVSecurityError::authenticationFailed();
    case Keychain::Status::itemNotFound:
        return OVSecurityError::itemNotFound();
    default:
        return OVSecurityError::unhandledError(status, item);
    }
}

} // namespace OVSecurity
