#pragma once
// The session's delegate: where the client identity for mutual TLS comes from.

#include <optional>
#include <string>

namespace OrvantaApiSDK::HTTP {

// A PEM certificate (chain) and its PEM private key. Holds a secret: it has no printable form.
struct ClientIdentity {
    std::string certificatePEM;
    std::string privateKeyPEM;
};

class SessionDelegate {
public:
    virtual ~SessionDelegate() = default;
    // Asked once per request, on the session's queue, with the host it goes to. Nothing means
    // no client certificate is offered.
    virtual std::optional<ClientIdentity> clientIdentity(const std::string& host) const
    {
        (void)host;
        return std::nullopt;
    }
};

} // namespace OrvantaApiSDK::HTTP
