#pragma once
// Access objects, their lists and the applications they trust, read through the keychain
// layer; every failing call is logged and thrown as an OVSecurityException. Also the
// applications the keychain store trusts: the caller and the installed tunnel plug-ins.

#include "OVSecurity/OVKeychainItem.hpp"

#include "Platform/Keychain/Keychain.hpp"

#include <optional>
#include <string>
#include <vector>

namespace OVSecurity {

struct OVSecurityTrustedApplication {
    Platform::Keychain::TrustedApplicationRef reference;
    std::optional<Platform::Keychain::Bytes> data;
    std::optional<std::string> dataString;

    // Throws OVSecurityException.
    static OVSecurityTrustedApplication make(Platform::Keychain::TrustedApplicationRef appRef,
                                             SourcePosition position = {});
    // No path: the calling application. Nothing when the keychain gives no object.
    static std::optional<OVSecurityTrustedApplication> make(const std::optional<std::string>& appPath,
                                                            SourcePosition position = {});

    // The reference's text form and dataString ("Unknown" without one), joined by ": ".
    std::string description() const;
};

struct OVSecurityACL {
    Platform::Keychain::ACLRef reference;
    std::uint16_t promptSelector = 0;
    std::string aclDescription;
    std::vector<OVSecurityTrustedApplication> applicationList;
    std::vector<std::string> authorizations;

    static OVSecurityACL make(Platform::Keychain::ACLRef acl, SourcePosition position = {});
};

struct OVSecurityAccess {
    Platform::Keychain::AccessRef reference;
    std::vector<OVSecurityACL> aclsList;

    // The access object of an existing item; nothing when it has none.
    static std::optional<OVSecurityAccess> make(const Platform::Keychain::KeychainItemRef& itemRef,
                                                SourcePosition position = {});
    // A new access object trusting exactly these applications; nothing for an empty list.
    static std::optional<OVSecurityAccess> make(const std::vector<OVSecurityTrustedApplication>& trustedApplications,
                                                const std::string& keychainItemDescriptor, SourcePosition position = {});
};

struct OVSecurityKeychainItem {
    Platform::Keychain::KeychainItemRef reference;
    std::optional<OVSecurityAccess> access;

    // One item found by the query (one match, a reference, no authentication UI).
    static OVSecurityKeychainItem make(const Platform::Keychain::Dictionary& baseQuery, SourcePosition position = {});
};

// The calling application (no path), then the plug-in path of every installed protocol but IKEv2.
std::vector<std::optional<std::string>> appAndExtensionPaths();

} // namespace OVSecurity
