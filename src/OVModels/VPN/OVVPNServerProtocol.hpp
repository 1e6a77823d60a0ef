#pragma once
// What every description of a VPN server offers: an identifier, the tunnel address and the
// authenticating server's address, each readable and writable; a text form and an equality
// by identifier.

#include "Support/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace OVModels {

class OVVPNServerProtocol {
public:
    virtual ~OVVPNServerProtocol() = default;

    virtual std::optional<Support::UUID> identifier() const = 0;
    virtual void setIdentifier(std::optional<Support::UUID> identifier) = 0;
    virtual std::optional<std::string> tunnelAddress() const = 0;
    virtual void setTunnelAddress(std::optional<std::string> address) = 0;
    virtual std::optional<std::string> authenticatingServerAddress() const = 0;
    virtual void setAuthenticatingServerAddress(std::optional<std::string> address) = 0;

    // The adopter's unqualified type name, which starts its description.
    virtual std::string_view typeName() const = 0;

    // "<Type>(tunnelAddress: "...", authenticatingServerAddress: "...")", an absent address
    // written as the bare text empty.
    std::string description() const;

    // By identifier alone: both absent is equal, one absent is not.
    bool isEqual(const OVVPNServerProtocol* other) const;
    // Any value that is no server is not equal.
    template <class T>
        requires(!std::is_base_of_v<OVVPNServerProtocol, T>)
    bool isEqual(const T*) const
    {
        return false;
    }
};

} // namespace OVModels
