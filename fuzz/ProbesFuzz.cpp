// Datagrams: the reply check either answers or throws a PingError, and agrees with the header
// location. Text: CIDR and address parsing never crash, and a parsed network contains itself.
#include "OVModels/Probes/NetInfo.hpp"
#include "PelkoNetworking/ICMPUtils.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> datagram(data, size);
    const auto offset = PelkoNetworking::ICMPUtils::locateICMPHeader(datagram);
    if (offset && *offset + PelkoNetworking::ICMPUtils::echoMessageSize > size) {
        std::abort();
    }
    PelkoNetworking::Fingerprint fingerprint{};
    if (size >= 16) {
        std::copy_n(data + size - 16, 16, fingerprint.begin());
    }
    PelkoNetworking::SequenceSet ignored;
    ignored.insert(7);
    const PelkoNetworking::ICMPUtils icmp;
    try {
        const bool valid = icmp.checkReply(datagram, fingerprint, 0x1234, ignored, 3);
        if (valid && !offset) {
            std::abort();
        }
    } catch (const PelkoNetworking::PingError&) {
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto info = OVModels::NetInfo::fromCIDR(text)) {
        if (!info->contains(*info) || info->cidr() > static_cast<std::int64_t>(info->netmaskBinary().size()) * 8) {
            std::abort();
        }
    }
    (void)OVModels::NetUtils::parseIP(text);
    return 0;
}
