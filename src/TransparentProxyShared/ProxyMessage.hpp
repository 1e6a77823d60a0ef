#pragma once
// A message from the application to the running proxy: {"proxyConfigUpdate": {"_0": config}}.
// Members other than the case name are ignored when reading.

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Support/Coding/Coding.hpp"

namespace TransparentProxyShared {

struct ProxyMessage {
    static ProxyMessage proxyConfigUpdate(ProxyConfig config) { return ProxyMessage{std::move(config)}; }

    // The one case's value.
    ProxyConfig config;

    friend bool operator==(const ProxyMessage&, const ProxyMessage&) = default;
};

} // namespace TransparentProxyShared

template <>
struct Support::Coding::Coding<TransparentProxyShared::ProxyMessage> {
    // typeMismatch "Invalid number of keys found, expected one." without "proxyConfigUpdate".
    static TransparentProxyShared::ProxyMessage decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const TransparentProxyShared::ProxyMessage& message);
};
