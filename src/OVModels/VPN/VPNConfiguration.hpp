/*
 * Gives four protocol records one common interface. VPNConfiguration declares the accessors,
 * VPNConfigurationFields implements them once by casting itself to the concrete record, and the
 * records hold the data in public fields. Access through the base and direct access to a field
 * therefore see the same value. Details such as a port or a private key are reached through the
 * concrete type alone.
 */
#pragma once
// The values from which the application sets up the system's VPN profile of one connection, one
// record a protocol. Passwords, private keys and keychain references are SecretText; the records
// cannot be coded, compared or described, and test output shows only their type.
//
// Copies share one VPNSettings object; each record made by its constructor gets a new one.

#include "OVModels/ServerLocations/OVCluster.hpp"
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"
#include "OVModels/VPN/SecretText.hpp"
#include "OVModels/VPN/VPNServerData.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace OVModels {

// Getters that return references point into the record, so such a reference must not outlive it
// and shows the new value after a setter runs.
class VPNConfiguration {
public:
    // Deleting a record through this base must run the record's own destructor, which destroys its
    // SecretText fields and so wipes them.
    virtual ~VPNConfiguration() = default;
    virtual const std::optional<std::string>& getName() const = 0;
    virtual void setName(std::optional<std::string> name) = 0;
    virtual const std::string& getServerAddress() const = 0;
    virtual void setServerAddress(std::string address) = 0;
    virtual const std::optional<OVClusterType>& getServerType() const = 0;
    virtual void setServerType(std::optional<OVClusterType> type) = 0;
    virtual const std::string& getUsername() const = 0;
    virtual void setUsername(std::string username) = 0;
    virtual const SecretText& getPassword() const = 0;
    virtual void setPassword(SecretText password) = 0;
    virtual bool getIsCustomConfig() const = 0;
    virtual void setIsCustomConfig(bool isCustomConfig) = 0;
};

// The six shared properties read and written through the record's own fields.
template <class Record>
class VPNConfigurationFields : public VPNConfiguration {
public:
    // Record must have fields named name, serverAddress, serverType, username, password and
    // isCustomConfig that are accessible here. Renaming one in a record breaks the build, not the
    // behaviour at run time.
    const std::optional<std::string>& getName() const override { return self().name; }
    void setName(std::optional<std::string> value) override { self().name = std::move(value); }
    const std::string& getServerAddress() const override { return self().serverAddress; }
    void setServerAddress(std::string value) override { self().serverAddress = std::move(value); }
    const std::optional<OVClusterType>& getServerType() const override { return self().serverType; }
    void setServerType(std::optional<OVClusterType> value) override { self().serverType = value; }
    const std::string& getUsername() const override { return self().username; }
    void setUsername(std::string value) override { self().username = std::move(value); }
    const SecretText& getPassword() const override { return self().password; }
    // The move assignment wipes the old password, copies the new bytes and then wipes the
    // parameter. A caller that passes a copy still holds its own secret.
    void setPassword(SecretText value) override { self().password = std::move(value); }
    bool getIsCustomConfig() const override { return self().isCustomConfig; }
    void setIsCustomConfig(bool value) override { self().isCustomConfig = value; }

private:
    // Valid only if Record is the very class that derives from this one, as in IkeConfig :
    // VPNConfigurationFields<IkeConfig>. Naming another record as the argument would compile, but
    // the cast would be undefined behaviour.
    Record& self() { return static_cast<Record&>(*this); }
    const Record& self() const { return static_cast<const Record&>(*this); }
};

// The one record without a port or a bundleIdentifier.
struct IkeConfig final : VPNConfigurationFields<IkeConfig> {
    IkeConfig(std::string username, SecretText password, std::optional<std::string> remoteIdentifier,
              std::string serverAddress, std::optional<OVClusterType> serverType);

    std::optional<std::string> name;
    std::string username;
    SecretText password;
    std::string serverAddress;
    std::optional<OVClusterType> serverType;
    std::optional<std::string> remoteIdentifier;
    // Absent after construction and separate from password: setPassword does not touch it.
    std::optional<SecretText> passwordPersistentRef;
    // To detach a copied record, assign it a new VPNSettings object; until then a change made
    // through either record shows in both.
    std::shared_ptr<VPNSettings> vpnSettings = std::make_shared<VPNSettings>();
    bool isCustomConfig = false;
};

struct OpenVPNConfig final : VPNConfigurationFields<OpenVPNConfig> {
    OpenVPNConfig(std::string username, SecretText password, std::string serverAddress,
                  std::optional<OVClusterType> serverType, TransportProtocol transportProtocol, std::uint16_t port,
                  bool isObfuscated, std::string bundleIdentifier, std::optional<std::int64_t> mtu);

    std::optional<std::string> name;
    std::string serverAddress;
    std::optional<OVClusterType> serverType;
    std::string username;
    SecretText password;
    std::optional<SecretText> passwordPersistentRef;
    std::string bundleIdentifier;
    std::optional<std::string> remoteIdentifier;
    TransportProtocol transportProtocol;
    std::uint16_t port;
    bool isObfuscated;
    std::shared_ptr<VPNSettings> vpnSettings = std::make_shared<VPNSettings>();
    bool isCustomConfig = false;
    // Absent means no value was given, which is distinct from a stored 0.
    std::optional<std::int64_t> mtu;
};

// Takes its name through the constructor, unlike the other records, and has no
// passwordPersistentRef.
struct WGConfig final : VPNConfigurationFields<WGConfig> {
    WGConfig(std::optional<std::string> name, std::string serverAddress, std::optional<OVClusterType> serverType,
             std::int64_t port, std::string serverPubKey, std::string peer2PubKey, std::string username,
             SecretText password, SecretText privateKey, std::string bundleIdentifier);

    // The real user id of the creating process.
    std::uint32_t uid() const noexcept { return uid_; }

    std::optional<std::string> name;
    std::string serverAddress;
    std::optional<OVClusterType> serverType;
    // 64 bits wide, whereas the OpenVPNConfig and VelqorConfig ports have 16. Check the range
    // before narrowing: 65537 would turn into 1.
    std::int64_t port;
    std::string serverPubKey;
    std::string peer2PubKey;
    std::string username;
    SecretText password;
    SecretText privateKey;
    std::string bundleIdentifier;
    std::optional<std::string> remoteIdentifier;
    std::shared_ptr<VPNSettings> vpnSettings = std::make_shared<VPNSettings>();
    bool isCustomConfig = false;

private:
    // Private with just a getter, so it cannot be assigned from outside on its own; a copied
    // record carries over the value of its source.
    std::uint32_t uid_;
};

struct VelqorConfig final : VPNConfigurationFields<VelqorConfig> {
    VelqorConfig(std::string username, SecretText password, std::string serverAddress,
                 std::optional<std::string> serverIPAddress, std::optional<OVClusterType> serverType, std::uint16_t port,
                 std::string bundleIdentifier);

    std::optional<std::string> name;
    std::string serverAddress;
    // Independent of serverAddress: setServerAddress leaves it unchanged, so code that switches
    // the server has to update both.
    std::optional<std::string> serverIPAddress;
    std::optional<OVClusterType> serverType;
    std::string username;
    SecretText password;
    std::optional<SecretText> passwordPersistentRef;
    std::string bundleIdentifier;
    std::optional<std::string> remoteIdentifier;
    std::uint16_t port;
    std::shared_ptr<VPNSettings> vpnSettings = std::make_shared<VPNSettings>();
    bool isCustomConfig = false;
};

// GoogleTest finds these by argument-dependent lookup, so they must stay in the records'
// namespace. A record seen as a VPNConfiguration reference matches none of them.
void PrintTo(const IkeConfig& config, std::ostream* out);
void PrintTo(const OpenVPNConfig& config, std::ostream* out);
void PrintTo(const WGConfig& config, std::ostream* out);
void PrintTo(const VelqorConfig& config, std::ostream* out);

} // namespace OVModels
