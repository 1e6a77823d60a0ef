/*
 * Pairs an account with a password and refuses the pair when either half is missing or empty.
 * Stored secret bytes are first turned into text and then pass through the same checks as plain
 * strings. The checks report failure as a result value, which the byte route turns into an
 * exception.
 */
#include "OVSecurity/OVKeychainPasswordItem.hpp"

#include "Platform/Text/Utf8.hpp"

namespace OVSecurity {

Platform::Error credentialsError(OVPasswordItemCredentials::Error error)
{
    return Platform::Error("OVSecurity.OVPasswordItemCredentials.Error", static_cast<std::int64_t>(error));
}

Support::Reactive::Result<OVPasswordItemCredentials, OVPasswordItemCredentials::Error>
OVPasswordItemCredentials::create(const std::optional<std::string>& account, const std::optional<std::string>& password)
{
    using R = Support::Reactive::Result<OVPasswordItemCredentials, Error>;
    if (!account || account->empty()) {
        return R::failure(Error::accountIsEmpty);
    }
    if (!password || password->empty()) {
        return R::failure(Error::passswordIsEmpty);
    }
    return R::success(OVPasswordItemCredentials(*account, *password));
}

OVPasswordItemCredentials OVPasswordItemCredentials::make(const std::string& account, const Platform::Keychain::Bytes& secretData)
{
    std::optional<std::string> password(std::in_place, secretData.begin(), secretData.end());
    // Bytes that are not UTF-8 count as no password: a lone 0xFF ends in passswordIsEmpty, unless
    // the account is empty, which create() tests first.
    if (!Platform::Utf8::isValid(*password)) {
        password.reset();
    }
    auto created = create(account, password);
    if (const auto* error = created.errorPointer()) {
        throw CredentialsError(credentialsError(*error));
    }
    return *created.valuePointer();
}

std::string OVPasswordItemCredentials::description() const
{
    return "OVPasswordItemCredentials(account: \"" + account_ + "\", password: <redacted>)";
}

} // namespace OVSecurity
