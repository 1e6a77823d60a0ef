/*
 * Copies what the keychain's access handles hold into plain structs, keeping each handle beside
 * its values. Reading goes downwards: an item gives its access object, that gives its ACLs, and
 * each ACL gives its trusted applications. Building goes the other way, from application paths to
 * trusted applications to a new access object, which is then read back by the same route. A status
 * refused by check() at one level abandons the whole result, so callers get no half-filled struct
 * from it.
 */
#include "OVSecurity/OVSecurityAccess.hpp"

#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "Platform/Text/Utf8.hpp"

namespace OVSecurity {

namespace Keychain = Platform::Keychain;

namespace {

// A non-zero status: logged (a missing item too) and thrown.
void check(Keychain::OSStatus status, const SourcePosition& position)
{
    if (status != Keychain::Status::success) {
        throw OVSecurityException(reportStatus(status, nullptr, true, true, position));
    }
}

// Absent data and bytes that are not UTF-8 both give nothing, while present but empty data gives
// an empty string.
std::optional<std::string> utf8(const std::optional<Keychain::Bytes>& data)
{
    if (!data) {
        return std::nullopt;
    }
    std::string text(data->begin(), data->end());
    if (!Platform::Utf8::isValid(text)) {
        return std::nullopt;
    }
    return text;
}

std::vector<OVSecurityACL> aclsOf(const Keychain::AccessRef& access, const SourcePosition& position)
{
    std::optional<std::vector<Keychain::ACLRef>> list;
    check(Keychain::Keychain::shared()->accessCopyACLList(access, &list), position);
    std::vector<OVSecurityACL> acls;
    // An access object without a list is treated like one with an empty list; neither is an error.
    if (list) {
        for (const auto& acl : *list) {
            acls.push_back(OVSecurityACL::make(acl, position));
        }
    }
    return acls;
}

} // namespace

OVSecurityTrustedApplication OVSecurityTrustedApplication::make(Keychain::TrustedApplicationRef appRef,
                                                                SourcePosition position)
{
    std::optional<Keychain::Bytes> data;
    check(Keychain::Keychain::shared()->trustedApplicationCopyData(appRef, &data), position);
    // The text is made while data still holds the bytes, because the next line moves them into the
    // struct.
    auto text = utf8(data);
    return OVSecurityTrustedApplication{std::move(appRef), std::move(data), std::move(text)};
}

std::optional<OVSecurityTrustedApplication> OVSecurityTrustedApplication::make(const std::optional<std::string>& appPath,
                                                                               SourcePosition position)
{
    Keychain::TrustedApplicationRef application;
    check(Keychain::Keychain::shared()->trustedApplicationCreateFromPath(appPath, &application), position);
    // A successful status with no object is a separate outcome from a failure: it gives nothing
    // instead of throwing.
    if (!application) {
        return std::nullopt;
    }
    return make(std::move(application), position);
}

std::string OVSecurityTrustedApplication::description() const
{
    return (reference ? reference->description() : std::string("<SecTrustedApplication>")) + ": " +
           dataString.value_or("Unknown");
}

OVSecurityACL OVSecurityACL::make(Keychain::ACLRef acl, SourcePosition position)
{
    auto& keychain = *Keychain::Keychain::shared();
    std::optional<std::vector<Keychain::TrustedApplicationRef>> applications;
    std::optional<std::string> aclDescription;
    std::uint16_t promptSelector = 0;
    check(keychain.aclCopyContents(acl, &applications, &aclDescription, &promptSelector), position);
    OVSecurityACL result;
    result.reference = acl;
    result.promptSelector = promptSelector;
    // The struct keeps no difference between an ACL without an application list and one whose list
    // is empty: both leave applicationList empty. Code that needs to tell them apart has to ask
    // the keychain through reference.
    if (applications) {
        for (const auto& application : *applications) {
            result.applicationList.push_back(OVSecurityTrustedApplication::make(application, position));
        }
    }
    result.aclDescription = aclDescription.value_or("");
    // This call hands back an optional list, not a status, so an absent list becomes an empty one
    // and check() is not involved.
    result.authorizations = keychain.aclCopyAuthorizations(acl).value_or(std::vector<std::string>{});
    return result;
}

std::optional<OVSecurityAccess> OVSecurityAccess::make(const Keychain::KeychainItemRef& itemRef, SourcePosition position)
{
    Keychain::AccessRef access;
    check(Keychain::Keychain::shared()->keychainItemCopyAccess(itemRef, &access), position);
    if (!access) {
        return std::nullopt;
    }
    // The ACLs are read before access is moved. Braced initialisers run from left to right, so
    // calling aclsOf() inside the braces would give it a handle that had already been moved from.
    auto acls = aclsOf(access, position);
    return OVSecurityAccess{std::move(access), std::move(acls)};
}

std::optional<OVSecurityAccess> OVSecurityAccess::make(const std::vector<OVSecurityTrustedApplication>& trustedApplications,
                                                       const std::string& keychainItemDescriptor, SourcePosition position)
{
    // An empty list stops here, before the keychain is asked to create anything.
    if (trustedApplications.empty()) {
        return std::nullopt;
    }
    std::vector<Keychain::TrustedApplicationRef> references;
    for (const auto& application : trustedApplications) {
        references.push_back(application.reference);
    }
    Keychain::AccessRef access;
    check(Keychain::Keychain::shared()->accessCreate(keychainItemDescriptor, references, &access), position);
    if (!access) {
        return std::nullopt;
    }
    // The ACLs are read back from the new object, so aclsList shows what the keychain made and not
    // just what was passed in.
    auto acls = aclsOf(access, position);
    return OVSecurityAccess{std::move(access), std::move(acls)};
}

OVSecurityKeychainItem OVSecurityKeychainItem::make(const Keychain::Dictionary& baseQuery, SourcePosition position)
{
    // The search options and return flag are added here, so baseQuery needs to say only which item
    // is wanted.
    const auto query = searchQuery(baseQuery, {SearchOption::matchOne, SearchOption::noAuthenticationUI},
                                   {ReturnFlag::returnReference}, std::nullopt);
    Keychain::Result result;
    check(Keychain::Keychain::shared()->itemCopyMatching(query, &result), position);
    const auto* item = std::get_if<Keychain::KeychainItemRef>(&result);
    // An item that is not found has already thrown in check(). This covers a successful search
    // whose result holds another type or an empty reference.
    if (item == nullptr || !*item) {
        throw OVSecurityException(OVSecurityError::unhandledError(Keychain::Status::noResult, nullptr));
    }
    return OVSecurityKeychainItem{*item, OVSecurityAccess::make(*item, position)};
}

std::vector<std::optional<std::string>> appAndExtensionPaths()
{
    std::vector<std::optional<std::string>> paths{std::nullopt};
    for (const auto protocol : OVModels::allVPNProtocols) {
        if (protocol == OVModels::OVVPNProtocol::ike) {
            continue;
        }
        // A protocol without a path must add no entry, since an empty entry stands for the calling
        // application, which is already first in the list.
        if (auto path = OVModels::pluginPath(protocol)) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

} // namespace OVSecurity
