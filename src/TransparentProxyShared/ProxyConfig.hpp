#pragma once
// What the application tells the proxy to bypass and how; travels as JSON
// {"bypassHostnames": [...], "bypassApps": [...], "bindInterface": "en0", "isVpnConnected": true}.

#include "TransparentProxyShared/InterfaceAddresses.hpp"

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TransparentProxyShared {

// Whether `name` can name a network interface on Linux: 1 to 15 bytes (IFNAMSIZ less its
// terminator), none of them NUL, '/', ':' or white space, and not "." or "..".
bool isInterfaceName(std::string_view name);

struct ProxyConfig {
    std::vector<std::string> bypassHostnames;
    std::vector<std::string> bypassApps;
    std::string bindInterface;
    bool isVpnConnected = false;

    // The numeric IPv4 address of bindInterface, read afresh on every call: the last match in
    // the system's list, or none when the query fails or the interface has no IPv4 address.
    // An address that cannot be converted to text is skipped.
    std::optional<std::string> bindIPv4() const;
    std::optional<std::string> bindIPv4(const InterfaceAddressSource& source) const;

    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

} // namespace TransparentProxyShared

template <>
struct Support::Coding::Coding<TransparentProxyShared::ProxyConfig> {
    static TransparentProxyShared::ProxyConfig decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const TransparentProxyShared::ProxyConfig& config);
};
