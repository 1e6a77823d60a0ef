/*
 * Converts IPv4 and IPv6 addresses between text, raw bytes and the system's address structures by
 * means of inet_pton and inet_ntop. Input that does not parse or has the wrong length gives an
 * empty optional, not an exception. Addresses are held in network byte order, so raw bytes are
 * copied in and out without swapping.
 */
#include "TransparentProxyShared/IPv4.hpp"
#include "TransparentProxyShared/IPv6.hpp"

#include "Platform/Text/Utf8.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace TransparentProxyShared {

namespace {

std::optional<std::string> toText(int family, const void* address, std::size_t bufferSize)
{
    // Large enough for either family; `bufferSize` must not exceed it.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(family, address, buffer, static_cast<socklen_t>(bufferSize)) == nullptr) {
        return std::nullopt;
    }
    return Platform::Utf8::repaired(std::string_view(buffer, strnlen(buffer, bufferSize)));
}

} // namespace

// For example, 0x7F000001 is stored as the bytes 127, 0, 0, 1.
IPv4::IPv4(std::uint32_t hostOrder) noexcept : address{htonl(hostOrder)} {}

std::optional<IPv4> IPv4::fromPresentation(std::string_view text)
{
    // inet_pton needs a terminated string; an embedded zero must not cut the text short.
    const std::string terminated(text);
    if (terminated.size() != std::strlen(terminated.c_str())) {
        return std::nullopt;
    }
    in_addr address{};
    // Only 1 means success; malformed text gives 0 and an unsupported family -1.
    if (inet_pton(AF_INET, terminated.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return IPv4(address);
}

std::optional<IPv4> IPv4::fromNetworkBytes(std::span<const std::uint8_t> bytes) noexcept
{
    if (bytes.size() != 4) {
        return std::nullopt;
    }
    in_addr address{};
    std::memcpy(&address.s_addr, bytes.data(), 4);
    return IPv4(address);
}

std::optional<std::string> IPv4::presentationString() const { return toText(AF_INET, &address, INET_ADDRSTRLEN); }

std::string IPv4::presentation() const { return presentationString().value_or("Invalid IPv4 address"); }

std::vector<std::uint8_t> IPv4::bytes() const
{
    std::vector<std::uint8_t> out(4);
    std::memcpy(out.data(), &address.s_addr, 4);
    return out;
}

std::optional<IPv6> IPv6::fromPresentation(std::string_view text)
{
    const std::string terminated(text);
    if (terminated.size() != std::strlen(terminated.c_str())) {
        return std::nullopt;
    }
    in6_addr address{};
    if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return IPv6(address);
}

std::optional<IPv6> IPv6::fromNetworkBytes(std::span<const std::uint8_t> bytes) noexcept
{
    // Checked first, because the copy below reads exactly 16 bytes.
    if (bytes.size() != 16) {
        return std::nullopt;
    }
    in6_addr address{};
    std::memcpy(address.s6_addr, bytes.data(), 16);
    return IPv6(address);
}

std::optional<std::string> IPv6::presentationString() const { return toText(AF_INET6, &address, INET6_ADDRSTRLEN); }

std::string IPv6::presentation() const { return presentationString().value_or("Invalid IPv6 address"); }

// The two pointers are taken as the range of the 16 address bytes, not as two elements.
std::vector<std::uint8_t> IPv6::bytes() const { return {address.s6_addr, address.s6_addr + 16}; }

} // namespace TransparentProxyShared
