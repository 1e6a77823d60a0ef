#pragma once
// An IPv4 address as the socket structures hold it (network byte order), with its text and
// DNS-record byte forms.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TransparentProxyShared {

class IPv4 {
public:
    explicit IPv4(in_addr address) noexcept : address(address) {}
    // The integer holds the first octet in its most significant byte: 0x7F000001 is 127.0.0.1.
    explicit IPv4(std::uint32_t hostOrder) noexcept;

    // Only the dotted four-part form.
    static std::optional<IPv4> fromPresentation(std::string_view text);
    // Exactly 4 bytes, in network order.
    static std::optional<IPv4> fromNetworkBytes(std::span<const std::uint8_t> bytes) noexcept;

    std::optional<std::string> presentationString() const;
    // presentationString, or "Invalid IPv4 address".
    std::string presentation() const;
    std::vector<std::uint8_t> bytes() const;
    std::string debugDescription() const { return presentation(); }

    friend bool operator==(const IPv4& lhs, const IPv4& rhs) noexcept { return lhs.address.s_addr == rhs.address.s_addr; }

    in_addr address;
};

} // namespace TransparentProxyShared

template <>
struct std::hash<TransparentProxyShared::IPv4> {
    std::size_t operator()(const TransparentProxyShared::IPv4& ip) const noexcept
    {
        return std::hash<std::uint32_t>{}(ip.address.s_addr);
    }
};
