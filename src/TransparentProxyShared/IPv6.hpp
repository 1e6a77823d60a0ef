#pragma once
// An IPv6 address (16 bytes in network order) with its text and DNS-record byte forms. Equality
// and hashing go through the canonical text, so they always agree.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TransparentProxyShared {

class IPv6 {
public:
    explicit IPv6(in6_addr address) noexcept : address(address) {}

    static std::optional<IPv6> fromPresentation(std::string_view text);
    // Exactly 16 bytes, in network order.
    static std::optional<IPv6> fromNetworkBytes(std::span<const std::uint8_t> bytes) noexcept;

    std::optional<std::string> presentationString() const;
    // presentationString, or "Invalid IPv6 address".
    std::string presentation() const;
    std::vector<std::uint8_t> bytes() const;
    std::string debugDescription() const { return presentation(); }

    friend bool operator==(const IPv6& lhs, const IPv6& rhs) { return lhs.presentation() == rhs.presentation(); }

    in6_addr address;
};

} // namespace TransparentProxyShared

template <>
struct std::hash<TransparentProxyShared::IPv6> {
    std::size_t operator()(const TransparentProxyShared::IPv6& ip) const
    {
        return std::hash<std::string>{}(ip.presentation());
    }
};
