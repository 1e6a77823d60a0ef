#pragma once
// The keychain module's error. Values it was given (what a search found under the secret or
// account key) are kept for callers but never appear in a printable form or a message.

#include "Platform/Foundation/Error.hpp"
#include "Platform/Keychain/KeychainTypes.hpp"

#include <any>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

namespace OVSecurity {

class OVKeychainItem;

class OVSecurityError {
public:
    enum class Case {
        unexpectedQueryResultType,
        unexpectedPasswordData,
        unexpectedAccountData,
        unhandledError,
        credentialsInitError,
        credentialsFetchEncodedSecret,
        itemNotFound,
        authenticationFailed,
    };

    // `expected` and `got` are type names, qualified or not.
    static OVSecurityError unexpectedQueryResultType(std::string expected, std::string got, std::any value);
    static OVSecurityError unexpectedPasswordData(std::any value);
    static OVSecurityError unexpectedAccountData(std::any value);
    static OVSecurityError unhandledError(Platform::Keychain::OSStatus status, std::shared_ptr<const OVKeychainItem> item);
    static OVSecurityError credentialsInitError(Platform::Error error, std::type_index credentialsType);
    static OVSecurityError credentialsFetchEncodedSecret(Platform::Error error, std::type_index credentialsType);
    static OVSecurityError itemNotFound();
    static OVSecurityError authenticationFailed();

    Case kind() const noexcept { return case_; }
    // unhandledError's status (0 for the other cases).
    Platform::Keychain::OSStatus status() const noexcept { return status_; }
    const std::shared_ptr<const OVKeychainItem>& item() const noexcept { return item_; }
    const std::any& value() const noexcept { return value_; }
    const std::string& expectedType() const noexcept { return expected_; }
    const std::string& gotType() const noexcept { return got_; }
    const std::optional<std::type_index>& credentialsType() const noexcept { return credentialsType_; }

    std::optional<Platform::Error> underlyingError() const;
    std::string localizedDescription() const;
    // Always absent.
    std::optional<std::string> errorDescription() const { return std::nullopt; }
    // The case and its status or type names; never a found value.
    std::string description() const;

    friend bool operator==(const OVSecurityError& a, const OVSecurityError& b);

private:
    explicit OVSecurityError(Case kind) : case_(kind) {}

    Case case_;
    Platform::Keychain::OSStatus status_ = 0;
    std::shared_ptr<const OVKeychainItem> item_;
    std::any value_;
    std::string expected_;
    std::string got_;
    std::optional<Platform::Error> wrapped_;
    std::optional<std::type_index> credentialsType_;
};

// The error as thrown by the operations that throw.
class OVSecurityException : public std::exception {
public:
    explicit OVSecurityException(OVSecurityError error) : error_(std::move(error)), what_(error_.localizedDescription()) {}
    const OVSecurityError& error() const noexcept { return error_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    OVSecurityError error_;
    std::string what_;
};

// A type name without its namespaces or module ("OVSecurity::Foo" -> "Foo", "A.B" -> "B");
// template arguments are kept as written.
std::string unqualifiedTypeName(const std::string& name);

} // namespace OVSecurity
