#pragma once
// One generic-password keychain entry as the module describes it, its class and accessibility
// values, the query builders over it, the error object logged for a failing Security call, and
// the one way a failing status is logged and mapped to an OVSecurityError.

#include "OVSecurity/OVSecurityError.hpp"

#include "OVLog/OVLogger.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace OVSecurity {

enum class OVKeychainItemClass { password };
std::string_view rawValue(OVKeychainItemClass itemClass) noexcept;
// Exactly "password".
std::optional<OVKeychainItemClass> keychainItemClass(std::string_view rawValue) noexcept;

enum class OVKeychainItemAccessibility : std::uint8_t {
    always,
    alwaysThisDeviceOnly,
    afterFirstUnlock,
    afterFirstUnlockThisDeviceOnly,
    whenUnlocked,
    whenUnlockedThisDeviceOnly,
    whenPasscodeSetThisDeviceOnly,
};
std::string_view securityConstant(OVKeychainItemAccessibility accessibility) noexcept;
std::string_view description(OVKeychainItemAccessibility accessibility) noexcept;

// The authentication context items carry; no query reads it.
struct LAContext {};

// The caller's source position, as log lines carry it.
struct SourcePosition {
    const char* file = __builtin_FILE();
    const char* function = __builtin_FUNCTION();
    long line = static_cast<long>(__builtin_LINE());
};

class OVKeychainItem {
public:
    virtual ~OVKeychainItem() = default;

    virtual OVKeychainItemClass itemClass() const = 0;
    virtual std::string service() const = 0;
    virtual std::optional<std::string> accessGroup() const = 0;
    virtual OVKeychainItemAccessibility accessibility() const = 0;
    virtual std::string label() const = 0;
    virtual bool synchronizable() const = 0;
    virtual std::optional<std::string> authenticationPrompt() const = 0;
    virtual std::shared_ptr<LAContext> authenticationContext() const = 0;

    // Class, service, label, any synchronizable state; the group only for synchronizable items.
    Platform::Keychain::Dictionary baseQuery() const;
};

enum class SearchOption { matchOne, noAuthenticationUI };
enum class ReturnFlag { returnData, returnAttributes, returnReference, returnPersistentReference };

// The query extended by search options, return flags and an account (none removes it).
Platform::Keychain::Dictionary searchQuery(Platform::Keychain::Dictionary query, const std::set<SearchOption>& options,
                                           const std::set<ReturnFlag>& returning,
                                           const std::optional<std::string>& account);

// The key under which an item is kept in a status error's details.
inline constexpr std::string_view keychainItemUserInfoKey = "com.orvanta.fmwk.ovsecurity.Error.KeychainItemKey";
inline constexpr std::string_view NSLocalizedRecoveryOptionsErrorKey = "NSLocalizedRecoveryOptions";

// The error object of a failing status: the item's label as recovery options and the item
// itself under keychainItemUserInfoKey, or neither without an item.
Platform::Error keychainError(Platform::Keychain::OSStatus status, Platform::Error::UserInfo userInfo,
                              const std::shared_ptr<const OVKeychainItem>& item);
// The error object's printable form: domain, code, description and the item's label.
std::string describe(const Platform::Error& error);

// OVLogger.security: made once, on first use.
std::shared_ptr<OVLog::OVLogger> securityLogger();
// Installs the logger for a test; null makes the next use build the module's own again.
void setSecurityLoggerForTesting(std::shared_ptr<OVLog::OVLogger> logger);

// Logs a non-zero status (unless `log` is false, or it is -25300 and `logNotFound` is false)
// as the error object and the platform's text, then maps it.
OVSecurityError reportStatus(Platform::Keychain::OSStatus status, const std::shared_ptr<const OVKeychainItem>& item,
                             bool log, bool logNotFound, SourcePosition position);

} // namespace OVSecurity
