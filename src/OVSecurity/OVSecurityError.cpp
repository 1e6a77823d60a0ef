/*
 * Builds, prints and compares the module's error, which is one case tag plus the fields that case
 * uses. Each factory sets the tag and its own fields and leaves the others at their defaults, so
 * the switches below read a field only under a tag whose factory filled it. Messages for people
 * come from the wrapped or status error where there is one, while the short form names the case
 * with its codes or type names. A new case has to be considered in every switch and in the table
 * of names.
 */
#include "OVSecurity/OVSecurityError.hpp"

#include "OVModels/Extensions/Error+OSStatus.hpp"

#include <array>

namespace OVSecurity {

using Platform::Keychain::OSStatus;
namespace Status = Platform::Keychain::Status;

std::string unqualifiedTypeName(const std::string& name)
{
    // Only separators before the first template bracket qualify the name itself.
    const auto bracket = name.find('<');
    // Without a bracket, find() gives npos and substr() takes the whole name. For
    // "std::vector<A::B>" the head is "std::vector", start becomes 5 and the result is
    // "vector<A::B>", with the argument still qualified.
    const auto head = name.substr(0, bracket);
    std::size_t start = 0;
    if (auto colons = head.rfind("::"); colons != std::string::npos) {
        start = colons + 2;
    }
    // The dot counts only when it lies after the last "::". In "A::B.C" start moves from 3 to 5
    // and leaves "C"; in "M.N::Foo" the dot would give 2, so start stays at 5 and leaves "Foo".
    if (auto dot = head.rfind('.'); dot != std::string::npos && dot + 1 > start) {
        start = dot + 1;
    }
    return name.substr(start);
}

OVSecurityError OVSecurityError::unexpectedQueryResultType(std::string expected, std::string got, std::any value)
{
    OVSecurityError error(Case::unexpectedQueryResultType);
    error.expected_ = std::move(expected);
    error.got_ = std::move(got);
    error.value_ = std::move(value);
    return error;
}

OVSecurityError OVSecurityError::unexpectedPasswordData(std::any value)
{
    OVSecurityError error(Case::unexpectedPasswordData);
    error.value_ = std::move(value);
    return error;
}

OVSecurityError OVSecurityError::unexpectedAccountData(std::any value)
{
    OVSecurityError error(Case::unexpectedAccountData);
    error.value_ = std::move(value);
    return error;
}

// The item may be null, as it is when a keychain call fails with no item at hand.
OVSecurityError OVSecurityError::unhandledError(OSStatus status, std::shared_ptr<const OVKeychainItem> item)
{
    OVSecurityError error(Case::unhandledError);
    error.status_ = status;
    error.item_ = std::move(item);
    return error;
}

OVSecurityError OVSecurityError::credentialsInitError(Platform::Error wrapped, std::type_index credentialsType)
{
    OVSecurityError error(Case::credentialsInitError);
    // Both credentials factories must fill wrapped_ and credentialsType_, because description()
    // and operator== dereference wrapped_ for these cases without testing it.
    error.wrapped_ = std::move(wrapped);
    error.credentialsType_ = credentialsType;
    return error;
}

OVSecurityError OVSecurityError::credentialsFetchEncodedSecret(Platform::Error wrapped, std::type_index credentialsType)
{
    OVSecurityError error(Case::credentialsFetchEncodedSecret);
    error.wrapped_ = std::move(wrapped);
    error.credentialsType_ = credentialsType;
    return error;
}

OVSecurityError OVSecurityError::itemNotFound()
{
    return OVSecurityError(Case::itemNotFound);
}

OVSecurityError OVSecurityError::authenticationFailed()
{
    return OVSecurityError(Case::authenticationFailed);
}

std::optional<Platform::Error> OVSecurityError::underlyingError() const
{
    switch (case_) {
    case Case::unhandledError:
        return OVModels::osstatusError(status_);
    // These two cases store no status of their own, so the matching one is supplied here and
    // status() stays 0 for them.
    case Case::itemNotFound:
        return OVModels::osstatusError(Status::itemNotFound);
    case Case::authenticationFailed:
        return OVModels::osstatusError(Status::authFailed);
    case Case::credentialsInitError:
    case Case::credentialsFetchEncodedSecret:
        return wrapped_;
    default:
        return std::nullopt;
    }
}

std::string OVSecurityError::localizedDescription() const
{
    switch (case_) {
    case Case::unexpectedQueryResultType:
        return "Unexpected result type. Got: " + unqualifiedTypeName(got_) + ". Expected: " + unqualifiedTypeName(expected_);
    case Case::unexpectedPasswordData:
        return "Unexpected password data";
    case Case::unexpectedAccountData:
        return "Unexpected account data";
    default:
        // The three cases handled above have no underlying error. A new case like them needs its
        // own branch, or this would dereference an empty optional.
        return underlyingError()->localizedDescription();
    }
}

std::string OVSecurityError::description() const
{
    // Indexed by the enum's numeric value, so the order and length must follow Case: itemNotFound
    // is 6 and picks names[6]. A case inserted in the middle of the enum shifts all later names.
    static constexpr std::array<const char*, 8> names = {
        "unexpectedQueryResultType", "unexpectedPasswordData", "unexpectedAccountData",  "unhandledError",
        "credentialsInitError",      "credentialsFetchEncodedSecret", "itemNotFound", "authenticationFailed"};
    std::string text = std::string("OVSecurityError.") + names[static_cast<std::size_t>(case_)];
    switch (case_) {
    case Case::unexpectedQueryResultType:
        return text + "(expected: " + unqualifiedTypeName(expected_) + ", got: " + unqualifiedTypeName(got_) + ")";
    case Case::unhandledError:
        return text + "(status: " + std::to_string(status_) + ")";
    case Case::credentialsInitError:
    case Case::credentialsFetchEncodedSecret:
        // Only the domain and code of the wrapped error are printed, not its message.
        return text + "(" + wrapped_->domain() + " " + std::to_string(wrapped_->code()) + ")";
    default:
        return text;
    }
}

// Equality covers the tag and the fields compared below. The kept value is left out, as std::any
// has no comparison, so two unexpectedPasswordData errors are equal whatever they hold. The item
// of an unhandledError is left out too, and only its status counts.
bool operator==(const OVSecurityError& a, const OVSecurityError& b)
{
    if (a.case_ != b.case_) {
        return false;
    }
    using Case = OVSecurityError::Case;
    switch (a.case_) {
    case Case::unexpectedQueryResultType:
        return a.expected_ == b.expected_ && a.got_ == b.got_;
    case Case::unhandledError:
        return a.status_ == b.status_;
    case Case::credentialsInitError:
    case Case::credentialsFetchEncodedSecret:
        return a.credentialsType_ == b.credentialsType_ && a.wrapped_->domain() == b.wrapped_->domain() &&
               a.wrapped_->code() == b.wrapped_->code();
    default:
        return true;
    }
}

} // namespace OVSecurity
