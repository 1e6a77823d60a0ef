#pragma once
// An IP network as an address and a netmask, made from CIDR text or from both texts, with
// the prefix length of its netmask and the test whether another network lies inside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

class NetUtils {
public:
    // Text with a colon as IPv6, any other as IPv4 (inet_pton): 16 or 4 bytes in network order.
    static std::optional<std::vector<std::uint8_t>> parseIP(std::string_view string);
};

class NetInfo {
public:
    // No value when either text does not parse, or when the two are of different sizes.
    static std::optional<NetInfo> make(std::optional<std::string> name, std::string ip, std::string netmask);
    // "address/prefix"; a prefix above the address width means all ones, a negative one no value.
    static std::optional<NetInfo> fromCIDR(std::string_view text);

    const std::optional<std::string>& name() const noexcept { return name_; }
    const std::string& ip() const noexcept { return ip_; }
    const std::string& netmask() const noexcept { return netmask_; }
    const std::vector<std::uint8_t>& ipBinary() const noexcept { return ipBinary_; }
    const std::vector<std::uint8_t>& netmaskBinary() const noexcept { return netmaskBinary_; }
    const std::vector<std::uint8_t>& network() const noexcept { return network_; }
    bool isIPv4() const noexcept { return isIPv4_; }

    // The one bits of the netmask, contiguous or not.
    std::int64_t cidr() const noexcept;
    // Whether `other` lies within this network; never across address families.
    bool contains(const NetInfo& other) const noexcept;

private:
    NetInfo() = default;

    std::optional<std::string> name_;
    std::string ip_;
    std::string netmask_;
    std::vector<std::uint8_t> ipBinary_;
    std::vector<std::uint8_t> netmaskBinary_;
    std::vector<std::uint8_t> network_;
    bool isIPv4_ = true;
};

} // namespace OVModels
