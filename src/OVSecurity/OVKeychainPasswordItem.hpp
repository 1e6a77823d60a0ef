/*
 * Reads and writes a generic-password entry, converting between its account and secret bytes and a
 * typed credentials value. Reads extend the item's base query, run one copy search and unpack the
 * bytes or dictionary it gives. Writes start in setCredentials, which looks the entry up and then
 * goes to update or add. Failing statuses pass through reportStatus, while exceptions thrown by
 * the credentials type are caught and become error results. The item caches nothing from the
 * keychain, so each read queries it again.
 */
#pragma once
// Typed generic-password items: one keychain entry per item value, generic over the
// credentials it stores. Every operation runs one Security call (or a few), returns a result
// and never throws; failures are logged as the module logs them, successes at verbose level.

#include "OVSecurity/OVKeychainItem.hpp"
#include "OVSecurity/OVSecurityAccess.hpp"

#include "Support/Reactive/Result.hpp"

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

namespace OVSecurity {

template <typename V>
using SecurityResult = Support::Reactive::Result<V, OVSecurityError>;
using Nothing = std::monostate;

// What a credentials type throws when it cannot be built or cannot give its secret.
class CredentialsError : public std::exception {
public:
    explicit CredentialsError(Platform::Error error) : error_(std::move(error)), what_(error_.localizedDescription()) {}
    const Platform::Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    // Must stay declared before what_: members are initialized in declaration order, and what_
    // takes its text from error_ after the argument has been moved into it.
    Platform::Error error_;
    std::string what_;
};

// What a password item stores: an account, a secret in bytes and the applications to trust.
template <typename C>
concept OVCredentialsProtocol = requires(const C& credentials, const std::string& account, const Platform::Keychain::Bytes& secret) {
    { credentials.account() } -> std::convertible_to<std::string>;
    { C::make(account, secret) } -> std::same_as<C>;
    { credentials.encodedSecret() } -> std::same_as<Platform::Keychain::Bytes>;
    { credentials.trustedApplicationsPaths() } -> std::same_as<std::vector<std::optional<std::string>>>;
};

namespace detail {

// Keeps the Platform::Error that a CredentialsError carries. Any other exception is reduced to its
// dynamic type's name as the domain and code 0, so its what() text is not passed on.
inline Platform::Error errorOf(const std::exception& exception)
{
    if (const auto* credentials = dynamic_cast<const CredentialsError*>(&exception)) {
        return credentials->error();
    }
    return Platform::Error(typeid(exception).name(), 0);
}

inline void logError(const OVSecurityError& error, const SourcePosition& position)
{
    const auto text = error.description();
    securityLogger()->error(text, 0, position.file, position.function, position.line, {}, std::nullopt, false);
}

inline void logSuccess(const char* text, const SourcePosition& position)
{
    securityLogger()->verbose(text, 0, position.file, position.function, position.line, {}, std::nullopt, true);
}

// An empty any means the key is absent; otherwise the value is wrapped as it is. The error built
// from it can thus tell a missing value from one of the wrong type.
inline std::any found(const Platform::Keychain::Dictionary& dictionary, std::string_view key)
{
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? std::any{} : std::any(it->second);
}

} // namespace detail

// Describes an entry by service and label and works on it through the shared keychain. The account
// is not part of the item: it is read from the entry or taken from the credentials, so searches
// here match whatever account the entry has. Copies are cheap descriptions of the same entry, not
// new entries.
template <OVCredentialsProtocol Credentials>
class OVKeychainPasswordItem final : public OVKeychainItem {
public:
    using Dictionary = Platform::Keychain::Dictionary;
    using Bytes = Platform::Keychain::Bytes;

    // The label comes before the service and both are strings, so swapped arguments compile and
    // then describe a different entry.
    OVKeychainPasswordItem(std::string label, std::string service, OVKeychainItemAccessibility accessibility,
                           std::optional<std::string> accessGroup, std::optional<std::string> authenticationPrompt,
                           std::shared_ptr<LAContext> authenticationContext)
        : service_(std::move(service)),
          accessGroup_(std::move(accessGroup)),
          accessibility_(accessibility),
          label_(std::move(label)),
          authenticationPrompt_(std::move(authenticationPrompt)),
          authenticationContext_(std::move(authenticationContext))
    {
    }

    OVKeychainItemClass itemClass() const override { return OVKeychainItemClass::password; }
    std::string service() const override { return service_; }
    std::optional<std::string> accessGroup() const override { return accessGroup_; }
    OVKeychainItemAccessibility accessibility() const override { return accessibility_; }
    // Takes effect in the attributes of a later add or update. The base query leaves accessibility
    // out, so the entry is still found after a change.
    void setAccessibility(OVKeychainItemAccessibility accessibility) { accessibility_ = accessibility; }
    std::string label() const override { return label_; }
    // Fixed at false, which makes baseQuery match any synchronizable state and leave the access
    // group out.
    bool synchronizable() const override { return false; }
    std::optional<std::string> authenticationPrompt() const override { return authenticationPrompt_; }
    std::shared_ptr<LAContext> authenticationContext() const override { return authenticationContext_; }

    // SecItemDelete of the base query; a missing entry is not logged.
    SecurityResult<Nothing> deleteItem(SourcePosition position = {}) const
    {
        const auto status = keychain().itemDelete(baseQuery());
        if (status != 0) {
            // The false argument silences only the log line: the caller still gets itemNotFound as
            // a failure when there was nothing to delete.
            return SecurityResult<Nothing>::failure(reportStatus(status, self(), true, false, position));
        }
        detail::logSuccess("Password has been deleted", position);
        return SecurityResult<Nothing>::success({});
    }

    SecurityResult<Bytes> persistentReference(SourcePosition position = {}) const
    {
        auto result = searchBytes(ReturnFlag::returnPersistentReference, position);
        if (result.isSuccess()) {
            detail::logSuccess("Password's persistent reference has been successfully extracted", position);
        }
        return result;
    }

    SecurityResult<Bytes> secretData(SourcePosition position = {}) const
    {
        auto result = searchBytes(ReturnFlag::returnData, position);
        if (result.isSuccess()) {
            detail::logSuccess("Password's secret has been successfully extracted", position);
        }
        return result;
    }

    SecurityResult<std::string> account(SourcePosition position = {}) const
    {
        // Attributes alone are asked for and prompts are suppressed, so an entry that would need
        // the user fails here instead of interrupting them.
        auto attributes = searchAttributes({SearchOption::matchOne, SearchOption::noAuthenticationUI},
                                           {ReturnFlag::returnAttributes}, true, position);
        if (!attributes.isSuccess()) {
            return SecurityResult<std::string>::failure(*attributes.errorPointer());
        }
        return extractAccount(*attributes.valuePointer(), position);
    }

    // `position` is the caller's: the failure lines of the search carry it.
    SecurityResult<Credentials> credentials(bool logIfNotFound, SourcePosition position = {}) const
    {
        // Both flags in one search bring the account and the secret from the same entry in one
        // dictionary. Prompts are not suppressed, unlike in account(), because reading the secret
        // may need the user's consent.
        auto attributes = searchAttributes({SearchOption::matchOne}, {ReturnFlag::returnData, ReturnFlag::returnAttributes},
                                           logIfNotFound, position);
        if (!attributes.isSuccess()) {
            return SecurityResult<Credentials>::failure(*attributes.errorPointer());
        }
        const auto& dictionary = *attributes.valuePointer();
        auto account = extractAccount(dictionary, position);
        if (!account.isSuccess()) {
            return SecurityResult<Credentials>::failure(*account.errorPointer());
        }
        auto secret = extractSecret(dictionary, position);
        if (!secret.isSuccess()) {
            return SecurityResult<Credentials>::failure(*secret.errorPointer());
        }
        // The credentials type may refuse what the keychain held, for example an empty secret.
        // Catching std::exception here keeps the promise that operations return a result; the
        // error also records which credentials type failed.
        try {
            return SecurityResult<Credentials>::success(Credentials::make(*account.valuePointer(), *secret.valuePointer()));
        } catch (const std::exception& exception) {
            auto error = OVSecurityError::credentialsInitError(detail::errorOf(exception), typeid(Credentials));
            detail::logError(error, position);
            return SecurityResult<Credentials>::failure(std::move(error));
        }
    }

    SecurityResult<Nothing> setCredentials(const Credentials& credentials, SourcePosition position = {}) const
    {
        // Finds out whether the entry exists without prompting. Not found is the normal case for a
        // first save, hence the false that keeps it out of the log.
        auto lookup = searchAttributes({SearchOption::matchOne, SearchOption::noAuthenticationUI},
                                       {ReturnFlag::returnAttributes}, false, position);
        if (lookup.isSuccess()) {
            return update(credentials, *lookup.valuePointer(), position);
        }
        const auto& error = *lookup.errorPointer();
        // The entry exists but may not be read without the user, so it is updated without its old
        // attributes. The reported error carries a copy of this item and the one compared here
        // carries null, so this branch depends on an equality that ignores the item.
        if (error == OVSecurityError::unhandledError(Platform::Keychain::Status::interactionNotAllowed, nullptr)) {
            return update(credentials, std::nullopt, position);
        }
        if (error == OVSecurityError::itemNotFound()) {
            return add(credentials, 0, position);
        }
        // Any other failure, such as authenticationFailed, ends the call before anything is
        // written.
        return SecurityResult<Nothing>::failure(error);
    }

    // Whether the entry's access lists trust an application whose text begins with `path`,
    // or any whose text contains "Orvanta.app". Every failure reads as false.
    bool isAccessAllowed(const std::string& path) const
    {
        std::optional<OVSecurityKeychainItem> item;
        try {
            item = OVSecurityKeychainItem::make(baseQuery());
        } catch (const OVSecurityException&) {
            return false;
        }
        if (!item->access) {
            return false;
        }
        for (const auto& acl : item->access->aclsList) {
            for (const auto& application : acl.applicationList) {
                // An application without text cannot be compared with the path, so the search
                // moves on to the next one.
                if (!application.dataString) {
                    continue;
                }
                const auto& text = *application.dataString;
                if (text.rfind(path, 0) == 0 || text.find("Orvanta.app") != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

    bool isAccessAllowedForNEAgent() const { return isAccessAllowed("/usr/libexec/neagent"); }

private:
    static Platform::Keychain::Keychain& keychain() { return *Platform::Keychain::Keychain::shared(); }

    // Errors may outlive this item, and it need not be owned by a shared pointer, so they get a
    // copy of their own. A later setAccessibility does not show in an error already made.
    std::shared_ptr<const OVKeychainItem> self() const { return std::make_shared<OVKeychainPasswordItem>(*this); }

    // Asks for a single return flag, for which the keychain gives bare bytes rather than a
    // dictionary. Passing several flags would change the result's shape and end in the type error
    // below.
    SecurityResult<Bytes> searchBytes(ReturnFlag flag, const SourcePosition& position) const
    {
        const auto query = searchQuery(baseQuery(), {SearchOption::matchOne}, {flag}, std::nullopt);
        Platform::Keychain::Result result;
        const auto status = keychain().itemCopyMatching(query, &result);
        if (status != 0) {
            return SecurityResult<Bytes>::failure(reportStatus(status, self(), true, true, position));
        }
        if (const auto* data = std::get_if<Bytes>(&result)) {
            return SecurityResult<Bytes>::success(*data);
        }
        // A zero status with a result of another type is still a failure; it is returned without a
        // log line, as there is no status to report.
        return SecurityResult<Bytes>::failure(
            OVSecurityError::unexpectedQueryResultType("Foundation.Data", "Swift.Optional<AnyObject>", result));
    }

    // Callers pass matchOne because the platform answers an unlimited search with an array, not
    // with one dictionary. logNotFound affects missing entries alone; other failing statuses are
    // logged in any case.
    SecurityResult<Dictionary> searchAttributes(const std::set<SearchOption>& options, const std::set<ReturnFlag>& flags,
                                                bool logNotFound, const SourcePosition& position) const
    {
        const auto query = searchQuery(baseQuery(), options, flags, std::nullopt);
        Platform::Keychain::Result result;
        const auto status = keychain().itemCopyMatching(query, &result);
        if (status != 0) {
            return SecurityResult<Dictionary>::failure(reportStatus(status, self(), true, logNotFound, position));
        }
        if (const auto* dictionary = std::get_if<Dictionary>(&result)) {
            return SecurityResult<Dictionary>::success(*dictionary);
        }
        return SecurityResult<Dictionary>::failure(OVSecurityError::unexpectedQueryResultType(
            "Swift.Dictionary<Swift.String, Any>", "Swift.Optional<AnyObject>", result));
    }

    // Covers both an absent account and one that is not text; detail::found puts into the error
    // whatever the dictionary held.
    static SecurityResult<std::string> extractAccount(const Dictionary& dictionary, const SourcePosition& position)
    {
        if (auto account = Platform::Keychain::textValue(dictionary, Platform::Keychain::kSecAttrAccount)) {
            return SecurityResult<std::string>::success(*account);
        }
        auto error = OVSecurityError::unexpectedAccountData(detail::found(dictionary, Platform::Keychain::kSecAttrAccount));
        detail::logError(error, position);
        return SecurityResult<std::string>::failure(std::move(error));
    }

    static SecurityResult<Bytes> extractSecret(const Dictionary& dictionary, const SourcePosition& position)
    {
        if (auto secret = Platform::Keychain::bytesValue(dictionary, Platform::Keychain::kSecValueData)) {
            return SecurityResult<Bytes>::success(*secret);
        }
        auto error = OVSecurityError::unexpectedPasswordData(detail::found(dictionary, Platform::Keychain::kSecValueData));
        detail::logError(error, position);
        return SecurityResult<Bytes>::failure(std::move(error));
    }

    // Lets update and add get the secret before their keychain write, so a credentials type that
    // throws leaves that write undone.
    static SecurityResult<Bytes> extractSecretFromCredentials(const Credentials& credentials, const SourcePosition& position)
    {
        try {
            return SecurityResult<Bytes>::success(credentials.encodedSecret());
        } catch (const std::exception& exception) {
            auto error = OVSecurityError::credentialsFetchEncodedSecret(detail::errorOf(exception), typeid(Credentials));
            detail::logError(error, position);
            return SecurityResult<Bytes>::failure(std::move(error));
        }
    }

    // Rewrites account, secret and accessibility of the entry. originalAttributes is what the
    // lookup returned, or nothing when the entry could not be read without the user; the base
    // query then stands in, and as it has no account the comparison with the stored secret is
    // skipped.
    SecurityResult<Nothing> update(const Credentials& credentials, const std::optional<Dictionary>& originalAttributes,
                                   const SourcePosition& position) const
    {
        namespace K = Platform::Keychain;
        const auto base = baseQuery();
        const Dictionary& existing = originalAttributes ? *originalAttributes : base;
        const auto existingAccount = K::textValue(existing, K::kSecAttrAccount);
        if (!existing.empty() && existingAccount && *existingAccount == credentials.account()) {
            Bytes wanted;
            try {
                wanted = credentials.encodedSecret();
            } catch (const std::exception&) {
            }
            auto stored = secretData(position);
            // Same account and same bytes: nothing is written, the accessibility included. If the
            // stored secret cannot be read, the code goes on to the update.
            if (stored.isSuccess() && *stored.valuePointer() == wanted) {
                return SecurityResult<Nothing>::success({});
            }
        }
        auto query = base;
        // Selects the entry by its old account while the new one goes into the attributes. With
        // "user1" stored and "user2" in the credentials, the query says "user1", the attributes
        // say "user2", and the same entry is renamed.
        if (existingAccount) {
            query[std::string(K::kSecAttrAccount)] = *existingAccount;
        }
        // Match limits and return flags belong to copy searches; an update query should hold only
        // what selects the entry.
        for (const auto key : {K::kSecMatchLimit, K::kSecReturnRef, K::kSecReturnData, K::kSecReturnAttributes,
                               K::kSecReturnPersistentRef}) {
            query.erase(std::string(key));
        }
        auto secret = extractSecretFromCredentials(credentials, position);
        if (!secret.isSuccess()) {
            return SecurityResult<Nothing>::failure(*secret.errorPointer());
        }
        // Lists just the values to change. Service and label stay out because they are what later
        // lookups find the entry by.
        Dictionary attributes;
        attributes[std::string(K::kSecAttrAccount)] = credentials.account();
        attributes[std::string(K::kSecValueData)] = *secret.valuePointer();
        attributes[std::string(K::kSecAttrAccessible)] = std::string(securityConstant(accessibility_));
        const auto status = keychain().itemUpdate(query, attributes);
        if (status != 0) {
            return SecurityResult<Nothing>::failure(reportStatus(status, self(), true, true, position));
        }
        detail::logSuccess("Password has been successfully updated", position);
        return SecurityResult<Nothing>::success({});
    }

    // Creates the entry, replacing a duplicate at most once. attempt is 0 on the first call and 1
    // after a duplicate was deleted, so a second duplicate status is returned as a failure instead
    // of recursing again.
    SecurityResult<Nothing> add(const Credentials& credentials, int attempt, const SourcePosition& position) const
    {
        namespace K = Platform::Keychain;
        auto query = baseQuery();
        query[std::string(K::kSecAttrAccessible)] = std::string(securityConstant(accessibility_));
        // The access object is optional: if making an application or the access throws
        // OVSecurityException, the add goes on without kSecAttrAccess.
        try {
            std::vector<OVSecurityTrustedApplication> applications;
            for (const auto& path : credentials.trustedApplicationsPaths()) {
                // A path for which no application can be made is left out, and the remaining ones
                // are still used.
                if (auto application = OVSecurityTrustedApplication::make(path, position)) {
                    applications.push_back(std::move(*application));
                }
            }
            auto access = OVSecurityAccess::make(applications, label_, position);
            if (access) {
                query[std::string(K::kSecAttrAccess)] = access->reference;
            } else {
                query.erase(std::string(K::kSecAttrAccess));
            }
            // The base query's wildcard serves searches; a new entry needs a definite state, and
            // false agrees with synchronizable().
            query[std::string(K::kSecAttrSynchronizable)] = false;
        } catch (const OVSecurityException&) {
        }
        auto secret = extractSecretFromCredentials(credentials, position);
        if (!secret.isSuccess()) {
            return SecurityResult<Nothing>::failure(*secret.errorPointer());
        }
        query[std::string(K::kSecAttrAccount)] = credentials.account();
        query[std::string(K::kSecValueData)] = *secret.valuePointer();
        const auto status = keychain().itemAdd(query, nullptr);
        if (status != 0) {
            auto error = reportStatus(status, self(), true, true, position);
            // As in setCredentials, the comparison must ignore the item for this to match. The
            // duplicate has already been logged by reportStatus, and if the deletion fails, its
            // error is returned in place of the duplicate one.
            if (attempt == 0 && error == OVSecurityError::unhandledError(K::Status::duplicateItem, nullptr)) {
                auto removed = deleteItem(position);
                if (!removed.isSuccess()) {
                    return removed;
                }
                return add(credentials, 1, position);
            }
            return SecurityResult<Nothing>::failure(std::move(error));
        }
        detail::logSuccess("Password has been successfully saved", position);
        return SecurityResult<Nothing>::success({});
    }

    std::string service_;
    std::optional<std::string> accessGroup_;
    OVKeychainItemAccessibility accessibility_;
    // Has three uses: it selects the entry in the base query, names the access object in add, and
    // appears as recovery options in logged errors. Entries saved under one label are not found
    // under another.
    std::string label_;
    std::optional<std::string> authenticationPrompt_;
    std::shared_ptr<LAContext> authenticationContext_;
};

// An account and its password. Its printable form never shows the password.
class OVPasswordItemCredentials {
public:
    // The order matters, since a case's index becomes the code of its bridged error:
    // accountIsEmpty is 0 and passswordIsEmpty is 1.
    enum class Error { accountIsEmpty, passswordIsEmpty };

    // An empty or absent account first, then an empty or absent password.
    static Support::Reactive::Result<OVPasswordItemCredentials, Error> create(const std::optional<std::string>& account,
                                                                             const std::optional<std::string>& password);
    // The secret read as UTF-8 (invalid UTF-8 is an absent password); throws CredentialsError.
    static OVPasswordItemCredentials make(const std::string& account, const Platform::Keychain::Bytes& secretData);

    const std::string& account() const noexcept { return account_; }
    const std::string& password() const noexcept { return password_; }
    // The counterpart of make. update compares these bytes with the stored ones to decide whether
    // a write is needed, so the encoding has to stay stable.
    Platform::Keychain::Bytes encodedSecret() const { return Platform::Keychain::bytes(password_); }
    // An empty list makes add create the access object with no trusted applications.
    std::vector<std::optional<std::string>> trustedApplicationsPaths() const { return {}; }

    std::string description() const;
    friend bool operator==(const OVPasswordItemCredentials&, const OVPasswordItemCredentials&) = default;

private:
    // Checks nothing itself. Being private, it leaves create and make, which do check for empty
    // values, as the ways to build credentials from parts.
    OVPasswordItemCredentials(std::string account, std::string password)
        : account_(std::move(account)), password_(std::move(password))
    {
    }

    std::string account_;
    std::string password_;
};

// The bridged error of a credentials failure: its type's domain and the case's index.
Platform::Error credentialsError(OVPasswordItemCredentials::Error error);

} // namespace OVSecurity
