#pragma once
// The system's interface addresses as plain values, behind a function type so that callers of
// bindIPv4 can be given a fixed list in tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TransparentProxyShared {

struct InterfaceAddress {
    // The interface name as the system gives it (bytes, not necessarily UTF-8); none when absent.
    std::optional<std::string> name;
    // The socket address bytes (family and length included); none when the entry has no address.
    std::optional<std::vector<std::uint8_t>> address;
};

// The list in the system's order, or none when the query fails.
using InterfaceAddressSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;

// getifaddrs.
std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses();

} // namespace TransparentProxyShared
