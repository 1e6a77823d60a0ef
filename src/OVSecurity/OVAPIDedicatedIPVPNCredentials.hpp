#pragma once
// A dedicated-IP tunnel account: the facade keeps `password` under the key `userName`.
// Its printable form never shows the password.

#include <string>

namespace OVSecurity {

struct OVAPIDedicatedIPVPNCredentials {
    std::string userName;
    std::string password;

    std::string description() const { return "OVAPIDedicatedIPVPNCredentials(userName: \"" + userName + "\", password: ***)"; }
    friend bool operator==(const OVAPIDedicatedIPVPNCredentials&, const OVAPIDedicatedIPVPNCredentials&) = default;
};

} // namespace OVSecurity
