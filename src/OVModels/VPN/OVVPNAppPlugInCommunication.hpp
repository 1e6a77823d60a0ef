#pragma once
// What the application and a tunnel plug-in exchange beside the tunnel configuration: the
// statistics request and reply, the requests that hand a secret to the side that keeps it in the
// keychain and the references it returns, the pause setting and a post-quantum state sample.
// The request records keep their password as plain text because JSON is their transport; they
// have no printable form, and test output shows "<redacted>".

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

namespace OVModels {

namespace OVVPNAppPlugInCommunication {

struct InterfaceStatistic {
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    friend bool operator==(const InterfaceStatistic&, const InterfaceStatistic&) = default;
};

struct TransportStatistic {
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t packetsSent = 0;
    std::int64_t packetsReceived = 0;
    friend bool operator==(const TransportStatistic&, const TransportStatistic&) = default;
};

enum class MessageToPlugIn { interfaceStatistic, transportStatistic };

// The plug-in cannot use the message; the bytes it received.
struct BadMessageData {
    Support::Coding::Data data;
    friend bool operator==(const BadMessageData&, const BadMessageData&) = default;
};

// interfaceStatistic, transportStatistic, unsupportedRequest (the request), badMessageData.
using ResponseFromPlugIn = std::variant<InterfaceStatistic, TransportStatistic, MessageToPlugIn, BadMessageData>;

// A failed step of an exchange; all but responseFromPlugInIsEmpty carry the underlying error.
class Error : public std::exception {
public:
    enum class Kind {
        messageFromTheAppCouldNotBeEncoded,
        failedToSendMessageToPlugIn,
        messageFromTheAppCouldNotBeDecoded,
        responseFromPlugInCouldNotBeEncoded,
        responseFromPlugInCouldNotBeDecoded,
        responseFromPlugInIsEmpty,
    };

    // A null underlying error is refused (std::invalid_argument) except for the empty reply.
    Error(Kind kind, std::exception_ptr underlying);
    static Error responseFromPlugInIsEmpty() { return Error(Kind::responseFromPlugInIsEmpty, nullptr); }

    Kind kind() const noexcept { return kind_; }
    // The carried error; for the empty reply, this error itself.
    std::exception_ptr undelyingError() const;
    std::string localizedDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::exception_ptr underlying_;
    std::string description_;
};

} // namespace OVVPNAppPlugInCommunication

struct PasswordRefRequest {
    std::string password;
};
void PrintTo(const PasswordRefRequest& request, std::ostream* out);

struct PasswordRefResponse {
    std::optional<Support::Coding::Data> passwordRef;
    friend bool operator==(const PasswordRefResponse&, const PasswordRefResponse&) = default;
};

struct WebContentBlockerAccountRefRequest {
    std::string username;
    std::string password;
};
void PrintTo(const WebContentBlockerAccountRefRequest& request, std::ostream* out);

struct WebContentBlockerAccountRefResponse {
    std::optional<Support::Coding::Data> accountRef;
    friend bool operator==(const WebContentBlockerAccountRefResponse&, const WebContentBlockerAccountRefResponse&) = default;
};

struct PauseVpnSettings {
    std::uint64_t pauseTimeInSeconds = 0;
    bool shouldResume() const noexcept { return pauseTimeInSeconds == 0; }
    friend bool operator==(const PauseVpnSettings&, const PauseVpnSettings&) = default;
};

struct PostQuantumSecuritySessionState {
    bool isPQSActive = false;
    double timestamp = 0;
    friend bool operator==(const PostQuantumSecuritySessionState&, const PostQuantumSecuritySessionState&) = default;
};

} // namespace OVModels

namespace Support::Coding {

#define OVMODELS_PLUGIN_CODING(Type)                                                                                   \
    template <>                                                                                                        \
    struct Coding<Type> {                                                                                              \
        static Type decode(const Decoder& decoder);                                                                    \
        static void encode(Encoder& encoder, const Type& value);                                                       \
    };
OVMODELS_PLUGIN_CODING(OVModels::OVVPNAppPlugInCommunication::InterfaceStatistic)
OVMODELS_PLUGIN_CODING(OVModels::OVVPNAppPlugInCommunication::TransportStatistic)
// {"interfaceStatistic": null}; reading takes the first known key, whatever its value.
OVMODELS_PLUGIN_CODING(OVModels::OVVPNAppPlugInCommunication::MessageToPlugIn)
OVMODELS_PLUGIN_CODING(OVModels::OVVPNAppPlugInCommunication::ResponseFromPlugIn)
OVMODELS_PLUGIN_CODING(OVModels::PasswordRefRequest)
OVMODELS_PLUGIN_CODING(OVModels::PasswordRefResponse)
OVMODELS_PLUGIN_CODING(OVModels::WebContentBlockerAccountRefRequest)
OVMODELS_PLUGIN_CODING(OVModels::WebContentBlockerAccountRefResponse)
OVMODELS_PLUGIN_CODING(OVModels::PauseVpnSettings)
OVMODELS_PLUGIN_CODING(OVModels::PostQuantumSecuritySessionState)
#undef OVMODELS_PLUGIN_CODING

} // namespace Support::Coding
