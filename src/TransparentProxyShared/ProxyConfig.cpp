/*
 * Finds the numeric IPv4 address of a configured interface, and converts the configuration, the
 * message and the error to and from keyed containers. The lookup asks a source function for the
 * interface list on each call and keeps nothing between calls, so it follows address changes.
 * Messages and errors share one shape, an object keyed by the case name whose value sits under
 * "_0". Reading goes through caseContainer and writing through encodeEnumCase, and a message's
 * configuration is coded as the nested value.
 */
#include "TransparentProxyShared/ProxyConfig.hpp"
#include "TransparentProxyShared/ProxyError.hpp"
#include "TransparentProxyShared/ProxyMessage.hpp"

#include "Platform/Text/Utf8.hpp"
#include "Support/Coding/EnumCase.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace TransparentProxyShared {

bool isInterfaceName(std::string_view name)
{
    if (name.empty() || name.size() >= IFNAMSIZ) {
        return false;
    }
    // The kernel's own rule (dev_valid_name), with every kind of white space.
    return name != "." && name != ".." && std::none_of(name.begin(), name.end(), [](char c) {
        // Comparing with literals keeps the test independent of the locale and well defined for
        // bytes above 0x7F, which isspace may not be given as negative char values.
        return c == '\0' || c == '/' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::vector<InterfaceAddress> out;
    // An entry stands for one address, so an interface with several addresses appears several
    // times under the same name.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress address;
        if (entry->ifa_name != nullptr) {
            address.name = std::string(entry->ifa_name);
        }
        // An interface without an address is kept in the list with address unset, so callers have
        // to test for it.
        if (entry->ifa_addr != nullptr) {
            // Linux socket addresses carry no length byte: the family gives it.
            std::size_t length = sizeof(sockaddr);
            if (entry->ifa_addr->sa_family == AF_INET) {
                length = sizeof(sockaddr_in);
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                length = sizeof(sockaddr_in6);
            }
            // Families other than the two above are cut to the size of a plain sockaddr, which
            // still holds the family that callers test.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ifa_addr);
            address.address = std::vector<std::uint8_t>(bytes, bytes + length);
        }
        out.push_back(std::move(address));
    }
    // Names and addresses were copied into out above, so nothing returned points into the list
    // freed here.
    freeifaddrs(list);
    return out;
}

std::optional<std::string> ProxyConfig::bindIPv4() const { return bindIPv4(systemInterfaceAddresses); }

std::optional<std::string> ProxyConfig::bindIPv4(const InterfaceAddressSource& source) const
{
    const auto addresses = source();
    if (!addresses) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const InterfaceAddress& entry : *addresses) {
        // Without a whole family field, the test below would be reading zero filler.
        if (!entry.name || !entry.address || entry.address->size() < sizeof(sa_family_t)) {
            continue;
        }
        // The byte vector need not be aligned for a socket address, so it is copied into zeroed
        // storage; bytes missing from a short entry then read as zero.
        sockaddr_storage storage{};
        const std::size_t length = std::min(entry.address->size(), sizeof(storage));
        std::memcpy(&storage, entry.address->data(), length);
        // A name that is not valid UTF-8 is passed over even when its bytes equal bindInterface.
        if (storage.ss_family != AF_INET || !Platform::Utf8::isValid(*entry.name) || *entry.name != bindInterface) {
            continue;
        }
        char host[NI_MAXHOST] = {};
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length), host, sizeof(host),
                        nullptr, 0, NI_NUMERICHOST)
                != 0
            || host[0] == '\0') {
            // Binding to an empty text would fail later and obscurely; this entry is no answer.
            continue;
        }
        found = Platform::Utf8::repaired(std::string_view(host, strnlen(host, sizeof(host))));
    }
    return found;
}

namespace {

constexpr const char* keyCountMessage = "Invalid number of keys found, expected one.";

} // namespace

} // namespace TransparentProxyShared

namespace Support::Coding {

using TransparentProxyShared::ProxyConfig;
using TransparentProxyShared::ProxyError;
using TransparentProxyShared::ProxyMessage;

ProxyConfig Coding<ProxyConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    ProxyConfig config;
    // The key strings have to match those in encode, or a written configuration would not read
    // back.
    config.bypassHostnames = container.decode<std::vector<std::string>>("bypassHostnames");
    config.bypassApps = container.decode<std::vector<std::string>>("bypassApps");
    config.bindInterface = container.decode<std::string>("bindInterface");
    config.isVpnConnected = container.decode<bool>("isVpnConnected");
    return config;
}

void Coding<ProxyConfig>::encode(Encoder& encoder, const ProxyConfig& config)
{
    auto container = encoder.container();
    container.encode("bypassHostnames", config.bypassHostnames);
    container.encode("bypassApps", config.bypassApps);
    container.encode("bindInterface", config.bindInterface);
    container.encode("isVpnConnected", config.isVpnConnected);
}

namespace {

// The payload container of a one-case enumeration; members other than the case are not counted.
KeyedDecodingContainer caseContainer(const Decoder& decoder, std::string_view caseName)
{
    const auto container = decoder.container();
    if (!container.contains(caseName)) {
        // The error carries the path of the enclosing value, since there is no case key to descend
        // into.
        throw DecodingError::typeMismatch(decoder.codingPath(), TransparentProxyShared::keyCountMessage);
    }
    return container.nestedContainer(caseName);
}

} // namespace

ProxyMessage Coding<ProxyMessage>::decode(const Decoder& decoder)
{
    return ProxyMessage::proxyConfigUpdate(caseContainer(decoder, "proxyConfigUpdate").decode<ProxyConfig>("_0"));
}

void Coding<ProxyMessage>::encode(Encoder& encoder, const ProxyMessage& message)
{
    // The lambda holds message by reference, so it has to run before this function returns.
    encodeEnumCase(encoder, "proxyConfigUpdate", [&message](Encoder& payload) {
        payload.container().encode("_0", message.config);
    });
}

ProxyError Coding<ProxyError>::decode(const Decoder& decoder)
{
    return ProxyError::messageDecodingError(caseContainer(decoder, "messageDecodingError").decode<std::string>("_0"));
}

void Coding<ProxyError>::encode(Encoder& encoder, const ProxyError& error)
{
    encodeEnumCase(encoder, "messageDecodingError", [&error](Encoder& payload) {
        // This writes text() and not what(), because what() already has the
        // "ProxyError.messageDecodingError: " prefix and decoding would add it a second time.
        payload.container().encode("_0", error.text());
    });
}

} // namespace Support::Coding
