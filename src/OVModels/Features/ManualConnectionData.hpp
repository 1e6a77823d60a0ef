/*
 * Keeps the settings of one VPN connection as private values behind virtual getters and setters,
 * so a subclass can change how each is stored or reported. The Coding specialization at the end
 * uses the same public interface and needs no access to the fields.
 */
#pragma once
// A VPN connection the user configured by hand. It names the keychain items that hold the
// user name and password; it never holds either itself.

#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <string>

namespace OVModels {

class ManualConnectionData {
public:
    // The title starts empty.
    ManualConnectionData(std::string userNameKeychainKey, std::string passwordKeychainKey, std::string address,
                         ManualConnectionProtocol manualConnectionProtocol, std::int64_t port);
    // Virtual, so a subclass object can be deleted through a base pointer. Declaring it suppresses
    // the implicit moves, and declaring moves deletes the implicit copies, which is why all four
    // are spelled out below.
    virtual ~ManualConnectionData() = default;
    // Copying a subclass object into a plain ManualConnectionData takes the private fields
    // directly and bypasses overridden getters.
    ManualConnectionData(const ManualConnectionData&) = default;
    ManualConnectionData& operator=(const ManualConnectionData&) = default;
    ManualConnectionData(ManualConnectionData&&) = default;
    ManualConnectionData& operator=(ManualConnectionData&&) = default;

    // The text getters return references, so an override must refer to a string that outlives the
    // call, not to a temporary. A caller that needs the old text after a setter runs must copy it
    // first.
    virtual const std::string& title() const { return title_; }
    virtual void setTitle(std::string title) { title_ = std::move(title); }
    virtual const std::string& userNameKeychainKey() const { return userNameKeychainKey_; }
    virtual void setUserNameKeychainKey(std::string key) { userNameKeychainKey_ = std::move(key); }
    virtual const std::string& passwordKeychainKey() const { return passwordKeychainKey_; }
    virtual void setPasswordKeychainKey(std::string key) { passwordKeychainKey_ = std::move(key); }
    virtual std::int64_t port() const { return port_; }
    virtual void setPort(std::int64_t port) { port_ = port; }
    virtual const std::string& address() const { return address_; }
    virtual void setAddress(std::string address) { address_ = std::move(address); }
    virtual ManualConnectionProtocol manualConnectionProtocol() const { return manualConnectionProtocol_; }
    virtual void setManualConnectionProtocol(ManualConnectionProtocol value) { manualConnectionProtocol_ = value; }

private:
    std::string title_;
    std::string userNameKeychainKey_;
    std::string passwordKeychainKey_;
    // Neither the port nor the protocol has a default value, so a new constructor must set both.
    std::int64_t port_;
    std::string address_;
    ManualConnectionProtocol manualConnectionProtocol_;
};

} // namespace OVModels

// All six keys, each required, written in property order.
template <>
struct Support::Coding::Coding<OVModels::ManualConnectionData> {
    static OVModels::ManualConnectionData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::ManualConnectionData& data);
};
