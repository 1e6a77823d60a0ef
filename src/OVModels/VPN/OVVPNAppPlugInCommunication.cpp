/*
 * Implements the JSON forms of the messages exchanged with a tunnel plug-in, and the error that
 * wraps a failed exchange. Requests and replies share their key names: a null under a statistics
 * key stands for the request, an object for the figures. Decoders test the keys in a fixed order
 * and stop at the first one present. The remaining records map field by field, with optional
 * references left out when absent.
 */
#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"

#include <ostream>
#include <stdexcept>

namespace OVModels {

namespace OVVPNAppPlugInCommunication {

namespace {

// Rethrowing is how the text is reached, since an exception_ptr gives no direct access to its
// object. The pointer must not be null, which the constructor checks before calling. what() is
// copied into the returned string while the exception is still alive.
std::string descriptionOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Covers thrown values that do not derive from std::exception, such as an int.
        return "Unknown error";
    }
}

} // namespace

Error::Error(Kind kind, std::exception_ptr underlying) : kind_(kind), underlying_(std::move(underlying))
{
    // An underlying error passed along with this kind is dropped, so undelyingError() can tell the
    // empty reply by its null pointer.
    if (kind_ == Kind::responseFromPlugInIsEmpty) {
        underlying_ = nullptr;
        description_ = "Response from plugin is empty";
    } else if (!underlying_) {
        throw std::invalid_argument("OVVPNAppPlugInCommunication::Error needs an underlying error");
    } else {
        // Worked out once and stored, so that what() can return a pointer into the member without
        // throwing.
        description_ = descriptionOf(underlying_);
    }
}

std::exception_ptr Error::undelyingError() const
{
    // For the empty reply the caller gets a copy of this error, which stays valid after the
    // original is gone.
    return underlying_ ? underlying_ : std::make_exception_ptr(*this);
}

std::string Error::localizedDescription() const { return description_; }

} // namespace OVVPNAppPlugInCommunication

// The parameter is unnamed, so none of its fields can reach the stream. GoogleTest finds the
// overload through the record's namespace, so it has to stay in OVModels.
void PrintTo(const PasswordRefRequest&, std::ostream* out) { *out << "PasswordRefRequest(<redacted>)"; }
void PrintTo(const WebContentBlockerAccountRefRequest&, std::ostream* out)
{
    *out << "WebContentBlockerAccountRefRequest(<redacted>)";
}

} // namespace OVModels

namespace Support::Coding {

using namespace OVModels;
using namespace OVModels::OVVPNAppPlugInCommunication;

namespace {

// These three keys are shared by the encoders and decoders of both message types; a changed
// spelling breaks exchange with a peer that uses the old one.
constexpr std::string_view interfaceKey = "interfaceStatistic";
constexpr std::string_view transportKey = "transportStatistic";
constexpr std::string_view badDataKey = "badMessageData";

// Builds the error and leaves the throw to the caller. The type name ends the message, which tells
// a failed request from a failed reply.
DecodingError noKnownKeys(const KeyedDecodingContainer& object, std::string_view typeName)
{
    CodingPath path = object.codingPath();
    // The coding path names every key that was looked for.
    for (auto key : {interfaceKey, transportKey, badDataKey}) {
        path = path.appending(std::string(key));
    }
    return DecodingError::dataCorrupted(path, "Data doesn't contain any known keys to decode. " + std::string(typeName));
}

} // namespace

InterfaceStatistic Coding<InterfaceStatistic>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // Braced initialisation follows the order of the struct's members and reads left to right.
    // Both are the same integer type, so swapped keys would compile.
    return {object.decode<std::int64_t>("bytesSent"), object.decode<std::int64_t>("bytesReceived")};
}
void Coding<InterfaceStatistic>::encode(Encoder& encoder, const InterfaceStatistic& value)
{
    auto object = encoder.container();
    object.encode("bytesSent", value.bytesSent);
    object.encode("bytesReceived", value.bytesReceived);
}

TransportStatistic Coding<TransportStatistic>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // Four integers of one type, matched by position: bytes sent and received, then packets sent
    // and received.
    return {object.decode<std::int64_t>("bytesSent"), object.decode<std::int64_t>("bytesReceived"),
            object.decode<std::int64_t>("packetsSent"), object.decode<std::int64_t>("packetsReceived")};
}
void Coding<TransportStatistic>::encode(Encoder& encoder, const TransportStatistic& value)
{
    auto object = encoder.container();
    object.encode("bytesSent", value.bytesSent);
    object.encode("bytesReceived", value.bytesReceived);
    object.encode("packetsSent", value.packetsSent);
    object.encode("packetsReceived", value.packetsReceived);
}

MessageToPlugIn Coding<MessageToPlugIn>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // Presence alone decides, so the interface key wins when both are there.
    if (object.contains(interfaceKey)) {
        return MessageToPlugIn::interfaceStatistic;
    }
    if (object.contains(transportKey)) {
        return MessageToPlugIn::transportStatistic;
    }
    throw noKnownKeys(object, "MessageToPlugIn");
}
void Coding<MessageToPlugIn>::encode(Encoder& encoder, const MessageToPlugIn& value)
{
    auto object = encoder.container();
    // The key carries the whole message and its value is null; anything but interfaceStatistic is
    // written under the transport key.
    object.encodeNil(value == MessageToPlugIn::interfaceStatistic ? interfaceKey : transportKey);
}

ResponseFromPlugIn Coding<ResponseFromPlugIn>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    if (object.contains(interfaceKey)) {
        // Null means the plug-in returned the request as unsupported. {"interfaceStatistic": null}
        // gives the request, while {"interfaceStatistic": {"bytesSent": 10, "bytesReceived": 20}}
        // gives the figures 10 and 20. The null test has to come before the object is decoded.
        if (object.decodeNil(interfaceKey)) {
            return MessageToPlugIn::interfaceStatistic;
        }
        return object.decode<InterfaceStatistic>(interfaceKey);
    }
    if (object.contains(transportKey)) {
        if (object.decodeNil(transportKey)) {
            return MessageToPlugIn::transportStatistic;
        }
        // Once this key is present the reply is settled here, and the bad-data key is not looked
        // at.
        return object.decode<TransportStatistic>(transportKey);
    }
    if (object.contains(badDataKey)) {
        return BadMessageData{object.decode<Data>(badDataKey)};
    }
    throw noKnownKeys(object, "ResponseFromPlugIn");
}
void Coding<ResponseFromPlugIn>::encode(Encoder& encoder, const ResponseFromPlugIn& value)
{
    // A returned request uses the request's own encoding, which writes the null that the decoder
    // looks for. It returns before a second container is opened.
    if (const auto* request = std::get_if<MessageToPlugIn>(&value)) {
        Coding<MessageToPlugIn>::encode(encoder, *request);
        return;
    }
    auto object = encoder.container();
    if (const auto* s = std::get_if<InterfaceStatistic>(&value)) {
        object.encode(interfaceKey, *s);
    } else if (const auto* t = std::get_if<TransportStatistic>(&value)) {
        object.encode(transportKey, *t);
    } else {
        // The three other alternatives were ruled out above, so a variant holding a value holds
        // BadMessageData here.
        object.encode(badDataKey, std::get<BadMessageData>(value).data);
    }
}

PasswordRefRequest Coding<PasswordRefRequest>::decode(const Decoder& decoder)
{
    // The password is required, unlike the reference in the reply.
    return {decoder.container().decode<std::string>("password")};
}
void Coding<PasswordRefRequest>::encode(Encoder& encoder, const PasswordRefRequest& value)
{
    encoder.container().encode("password", value.password);
}

PasswordRefResponse Coding<PasswordRefResponse>::decode(const Decoder& decoder)
{
    // An absent key gives an empty optional rather than an error, so a reply without a reference
    // can still be read.
    return {decoder.container().decodeIfPresent<Data>("passwordRef")};
}
void Coding<PasswordRefResponse>::encode(Encoder& encoder, const PasswordRefResponse& value)
{
    encoder.container().encodeIfPresent("passwordRef", value.passwordRef);
}

WebContentBlockerAccountRefRequest Coding<WebContentBlockerAccountRefRequest>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // Two strings matched by position; swapping them would compile and exchange name and password.
    return {object.decode<std::string>("username"), object.decode<std::string>("password")};
}
void Coding<WebContentBlockerAccountRefRequest>::encode(Encoder& encoder, const WebContentBlockerAccountRefRequest& value)
{
    auto object = encoder.container();
    object.encode("username", value.username);
    object.encode("password", value.password);
}

WebContentBlockerAccountRefResponse Coding<WebContentBlockerAccountRefResponse>::decode(const Decoder& decoder)
{
    return {decoder.container().decodeIfPresent<Data>("accountRef")};
}
void Coding<WebContentBlockerAccountRefResponse>::encode(Encoder& encoder,
                                                         const WebContentBlockerAccountRefResponse& value)
{
    // Without a reference the key is omitted, which the decoder reads back as an empty optional.
    encoder.container().encodeIfPresent("accountRef", value.accountRef);
}

PauseVpnSettings Coding<PauseVpnSettings>::decode(const Decoder& decoder)
{
    // Unsigned, and 0 has a meaning of its own: shouldResume() is then true. A value of 300 asks
    // for a pause of five minutes.
    return {decoder.container().decode<std::uint64_t>("pauseTimeInSeconds")};
}
void Coding<PauseVpnSettings>::encode(Encoder& encoder, const PauseVpnSettings& value)
{
    encoder.container().encode("pauseTimeInSeconds", value.pauseTimeInSeconds);
}

PostQuantumSecuritySessionState Coding<PostQuantumSecuritySessionState>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // The timestamp travels as a bare number; the record does not say its unit or starting point.
    return {object.decode<bool>("isPQSActive"), object.decode<double>("timestamp")};
}
void Coding<PostQuantumSecuritySessionState>::encode(Encoder& encoder, const PostQuantumSecuritySessionState& value)
{
    auto object = encoder.container();
    object.encode("isPQSActive", value.isPQSActive);
    object.encode("timestamp", value.timestamp);
}

} // namespace Support::Coding
