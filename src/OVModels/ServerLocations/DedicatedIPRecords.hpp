#pragma once
// The backend's dedicated-IP records (decoded only), the feature's errors and the summary of one
// token. No printable form shows a token.

#include "OVModels/ServerLocations/OVAPICluster.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <optional>
#include <string>

namespace OVModels {

struct OVAPIDedicatedIPState {
    bool showExtend = false;
    bool claimed = false;
    std::optional<Support::UUID> userId;
    Platform::Date validTill;
};

struct OVAPIDedicatedIPToken {
    std::string token;
    OVAPIClusterRef cluster; // the reserved location
    std::optional<Support::UUID> userId;
    Platform::Date validTill;

    // OVAPIDedicatedIPToken(token: ***, cluster: "<UUID>")
    std::string description() const;
};

// The dedicated server's tunnel account; the keychain keeps `password` under the account
// `userName`. Its printable form never shows the password.
struct OVAPIDedicatedIPVPNCredentials {
    std::string userName;
    std::string password;

    // OVAPIDedicatedIPVPNCredentials(userName: "...", password: ***)
    std::string description() const;
    friend bool operator==(const OVAPIDedicatedIPVPNCredentials&, const OVAPIDedicatedIPVPNCredentials&) = default;
};

struct OVAPIDedicatedIpPublicKey {
    std::optional<Platform::Date> expiresAt;
    std::optional<std::string> pubKey;
    std::optional<std::string> token;

    // OVAPIDedicatedIpPublicKey(expiresAt: present, pubKey: present, token: ***)
    std::string description() const;
};

enum class DedicatedIPErrors { invalidToken, noInternetConnection };

struct DedicatedIPTokenModel {
    std::string token;
    std::optional<std::string> dedicatedServerIp;
    std::optional<std::string> countryCode;
    bool isRemovable = false;

    // DedicatedIPTokenModel(token: ***, dedicatedServerIp: "...", countryCode: "...", isRemovable: false)
    std::string description() const;
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::OVAPIDedicatedIPState> {
    static OVModels::OVAPIDedicatedIPState decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIDedicatedIPToken> {
    static OVModels::OVAPIDedicatedIPToken decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIDedicatedIPVPNCredentials> {
    static OVModels::OVAPIDedicatedIPVPNCredentials decode(const Decoder& decoder);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIDedicatedIpPublicKey> {
    static OVModels::OVAPIDedicatedIpPublicKey decode(const Decoder& decoder);
};
