/*
 * Turns address and netmask texts into bytes and tests whether one network lies in another. The
 * CIDR path writes its prefix out as netmask text and hands it to make, so both ways in share the
 * same parsing and size check. The stored network is the address ANDed with the mask, and contains
 * compares those bytes.
 */
#include "OVModels/Probes/NetInfo.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>

namespace OVModels {

std::optional<std::vector<std::uint8_t>> NetUtils::parseIP(std::string_view string)
{
    // inet_pton needs a terminated text; an embedded NUL would cut it short, so refuse it.
    if (string.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string text(string);
    if (text.find(':') != std::string::npos) {
        std::vector<std::uint8_t> bytes(16);
        if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
            return std::nullopt;
        }
        return bytes;
    }
    std::vector<std::uint8_t> bytes(4);
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<NetInfo> NetInfo::make(std::optional<std::string> name, std::string ip, std::string netmask)
{
    auto ipBinary = NetUtils::parseIP(ip);
    if (!ipBinary) {
        return std::nullopt;
    }
    auto netmaskBinary = NetUtils::parseIP(netmask);
    if (!netmaskBinary || netmaskBinary->size() != ipBinary->size()) {
        return std::nullopt;
    }
    NetInfo info;
    // The same colon test as in parseIP, so the flag agrees with the byte length.
    info.isIPv4_ = ip.find(':') == std::string::npos;
    info.network_.resize(ipBinary->size());
    for (std::size_t i = 0; i < ipBinary->size(); ++i) {
        info.network_[i] = static_cast<std::uint8_t>((*ipBinary)[i] & (*netmaskBinary)[i]);
    }
    // The moves come last because the steps above still read these values.
    info.ipBinary_ = std::move(*ipBinary);
    info.netmaskBinary_ = std::move(*netmaskBinary);
    info.name_ = std::move(name);
    info.ip_ = std::move(ip);
    info.netmask_ = std::move(netmask);
    return info;
}

std::optional<NetInfo> NetInfo::fromCIDR(std::string_view text)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto address = text.substr(0, slash);
    auto digits = text.substr(slash + 1);
    if (!digits.empty() && digits.front() == '+') {
        // from_chars takes no plus sign, so one is dropped here. A minus after it is refused, or
        // "+-0" would pass as prefix 0.
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t prefix = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The end check refuses trailing text such as "24x". A number too large for 64 bits fails
    // through ec and is not clamped.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (prefix < 0) {
        return std::nullopt;
    }
    const bool v6 = address.find(':') != std::string_view::npos;
    const std::int64_t width = v6 ? 128 : 32;
    // Clamped before anything is built: a huge prefix means all ones, not a huge text.
    const auto ones = static_cast<int>(prefix < width ? prefix : width);
    const int pieceBits = v6 ? 16 : 8;
    std::string netmask;
    for (int piece = 0; piece < width / pieceBits; ++piece) {
        // The one bits that fall in this piece. For an IPv4 /20 they are 8, 8, 4 and 0, and four
        // bits give 15 << 4 = 240, so the text is 255.255.240.0.
        const int inPiece = std::max(0, std::min(pieceBits, ones - piece * pieceBits));
        const unsigned value = inPiece == 0 ? 0u : (((1u << inPiece) - 1u) << (pieceBits - inPiece));
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, v6 ? "%x" : "%u", value);
        if (piece > 0) {
            netmask += v6 ? ':' : '.';
        }
        netmask += buffer;
    }
    return make(std::nullopt, std::string(address), std::move(netmask));
}

std::int64_t NetInfo::cidr() const noexcept
{
    std::int64_t count = 0;
    for (auto b : netmaskBinary_) {
        count += std::popcount(b);
    }
    return count;
}

bool NetInfo::contains(const NetInfo& other) const noexcept
{
    if (other.isIPv4_ != isIPv4_ || other.network_.size() != network_.size()) {
        return false;
    }
    const auto bits = cidr();
    if (other.cidr() < bits) {
        return false;
    }
    for (std::int64_t i = 0; i < bits; ++i) {
        const auto byte = static_cast<std::size_t>(i / 8);
        const int shift = 7 - static_cast<int>(i % 8);
        if (((network_[byte] >> shift) & 1) != ((other.network_[byte] >> shift) & 1)) {
            return false;
        }
    }
    return true;
}

} // namespace OVModels
