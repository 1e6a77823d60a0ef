/*
 * Builds a manual connection and maps it to and from a keyed container. Decoding reads the values
 * into locals, passes five to the constructor and sets the title afterwards; encoding asks the
 * object's virtual getters, so what a subclass reports is what gets written.
 */
#include "OVModels/Features/ManualConnectionData.hpp"

namespace OVModels {

// The three texts share one type, so swapped arguments still compile: the order is user name key,
// password key, address. The initializers follow the order in which the members are declared,
// which puts the port before the address, unlike the parameters.
ManualConnectionData::ManualConnectionData(std::string userNameKeychainKey, std::string passwordKeychainKey,
                                           std::string address, ManualConnectionProtocol manualConnectionProtocol,
                                           std::int64_t port)
    : userNameKeychainKey_(std::move(userNameKeychainKey)),
      passwordKeychainKey_(std::move(passwordKeychainKey)),
      port_(port),
      address_(std::move(address)),
      manualConnectionProtocol_(manualConnectionProtocol)
{
}

} // namespace OVModels

using OVModels::ManualConnectionData;

ManualConnectionData Support::Coding::Coding<ManualConnectionData>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto title = container.decode<std::string>("title");
    auto userNameKeychainKey = container.decode<std::string>("userNameKeychainKey");
    auto passwordKeychainKey = container.decode<std::string>("passwordKeychainKey");
    const auto port = container.decode<std::int64_t>("port");
    auto address = container.decode<std::string>("address");
    const auto manualConnectionProtocol = container.decode<OVModels::ManualConnectionProtocol>("manualConnectionProtocol");
    ManualConnectionData data(std::move(userNameKeychainKey), std::move(passwordKeychainKey), std::move(address),
                              manualConnectionProtocol, port);
    // The constructor takes no title, so without this call the decoded title would be lost.
    data.setTitle(std::move(title));
    return data;
}

// Takes the object by reference, which keeps a subclass's overrides in effect. Decoding gives back
// a plain ManualConnectionData, so other subclass state does not survive a round trip.
void Support::Coding::Coding<ManualConnectionData>::encode(Encoder& encoder, const ManualConnectionData& data)
{
    auto container = encoder.container();
    container.encode("title", data.title());
    container.encode("userNameKeychainKey", data.userNameKeychainKey());
    container.encode("passwordKeychainKey", data.passwordKeychainKey());
    container.encode("port", data.port());
    container.encode("address", data.address());
    container.encode("manualConnectionProtocol", data.manualConnectionProtocol());
}
