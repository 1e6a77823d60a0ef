#pragma once
// What the main application tells the DNS-proxy provider that runs the web content blocker:
// the account to work with, or the bit set of categories to block. The JSON is the keyed form
// of KeyedCase.hpp with the payload under "_0", and is the whole message body. The credentials
// appear in no printable form; decoding errors name keys and types, never values.

#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <variant>

namespace OVModels {

class DNSProxyTunnelProviderMessage {
public:
    enum class Case { saveCredentials, updateWebContentBlockerCategories };

    static DNSProxyTunnelProviderMessage saveCredentials(WebContentBlockerAccountRefRequest credentials)
    {
        return DNSProxyTunnelProviderMessage(std::move(credentials));
    }
    static DNSProxyTunnelProviderMessage updateWebContentBlockerCategories(std::int64_t categories)
    {
        return DNSProxyTunnelProviderMessage(categories);
    }

    Case kind() const noexcept
    {
        return std::holds_alternative<std::int64_t>(payload_) ? Case::updateWebContentBlockerCategories
                                                              : Case::saveCredentials;
    }
    // The payload of saveCredentials; nothing for the other case.
    const WebContentBlockerAccountRefRequest* credentials() const noexcept
    {
        return std::get_if<WebContentBlockerAccountRefRequest>(&payload_);
    }
    // The payload of updateWebContentBlockerCategories; nothing for the other case.
    std::optional<std::int64_t> categories() const noexcept
    {
        if (const auto* bits = std::get_if<std::int64_t>(&payload_)) {
            return *bits;
        }
        return std::nullopt;
    }

private:
    explicit DNSProxyTunnelProviderMessage(std::variant<WebContentBlockerAccountRefRequest, std::int64_t> payload)
        : payload_(std::move(payload))
    {
    }
    std::variant<WebContentBlockerAccountRefRequest, std::int64_t> payload_;
};

// The case and, for categories, the bits; never the credentials.
void PrintTo(const DNSProxyTunnelProviderMessage& message, std::ostream* out);

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::DNSProxyTunnelProviderMessage> {
    static OVModels::DNSProxyTunnelProviderMessage decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::DNSProxyTunnelProviderMessage& message);
};
