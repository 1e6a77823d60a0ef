#pragma once
// The proxy's reply to a message it cannot read: {"messageDecodingError": {"_0": text}}.

#include "Support/Coding/Coding.hpp"

#include <stdexcept>
#include <string>

namespace TransparentProxyShared {

class ProxyError : public std::runtime_error {
public:
    static ProxyError messageDecodingError(std::string text) { return ProxyError(std::move(text)); }

    // The one case's value.
    const std::string& text() const noexcept { return text_; }
    std::string shortDescription() const { return "messageDecodingError"; }
    std::string localizedDescription() const { return "ProxyError.messageDecodingError: " + text_; }

    friend bool operator==(const ProxyError& lhs, const ProxyError& rhs) { return lhs.text_ == rhs.text_; }

private:
    explicit ProxyError(std::string text)
        : std::runtime_error("ProxyError.messageDecodingError: " + text), text_(std::move(text))
    {
    }

    std::string text_;
};

} // namespace TransparentProxyShared

template <>
struct Support::Coding::Coding<TransparentProxyShared::ProxyError> {
    // typeMismatch "Invalid number of keys found, expected one." without "messageDecodingError".
    static TransparentProxyShared::ProxyError decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const TransparentProxyShared::ProxyError& error);
};
