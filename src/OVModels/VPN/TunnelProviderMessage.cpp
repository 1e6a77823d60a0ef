/*
 * Builds provider messages and converts them to and from keyed objects. A case's position in the
 * enumeration is its index in caseNames, and both directions rest on that: encode writes the name
 * as the key, decode finds the name and casts its index back to a case. The constructor and the
 * factories set case and payload together, so encode and PrintTo can go by which payload is
 * present without looking at the case.
 */
#include "OVModels/VPN/TunnelProviderMessage.hpp"

#include <array>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace OVModels {

namespace {

using Case = TunnelProviderMessage::Case;

// The order must be that of TunnelProviderMessage::Case, from getAuthStatus at 0 to
// saveWebContentBlockerCredentials at 11. The compiler does not check this, and two swapped names
// would send one case under the other's name. A new case needs an entry at its own position and a
// larger array size.
constexpr std::array<std::string_view, 12> caseNames = {
    "getAuthStatus",          "getServerIp",          "getTransferredData",
    "getCurrentConfig",       "getVpnSessionInfo",    "completeVpnSessionInfo",
    "disablePQSCallback",     "enableWebContentBlocker", "disableWebContentBlocker",
    "currentNetworkTrustStatusChanged", "updateWebContentBlockerCategories", "saveWebContentBlockerCredentials",
};

// Lets the public constructor refuse these cases. A new case with an integer needs adding here, a
// factory and a label in decode.
bool carriesInteger(Case kind) noexcept
{
    return kind == Case::enableWebContentBlocker || kind == Case::updateWebContentBlockerCategories;
}

} // namespace

// The kind must be a declared enumerator, as the index is not checked against the array.
std::string_view caseName(TunnelProviderMessage::Case kind) noexcept { return caseNames[static_cast<std::size_t>(kind)]; }

TunnelProviderMessage::TunnelProviderMessage(Case kind) : kind_(kind)
{
    // Stops a payload case from being made without its payload; the static factories are the way
    // to make those.
    if (carriesInteger(kind) || kind == Case::saveWebContentBlockerCredentials) {
        throw std::invalid_argument("TunnelProviderMessage: " + std::string(caseName(kind)) + " carries a payload");
    }
}

TunnelProviderMessage TunnelProviderMessage::enableWebContentBlocker(std::int64_t value)
{
    // Uses the private default constructor, because the public one would throw for this kind. The
    // starting kind getAuthStatus is replaced on the next line, before the message leaves the
    // factory.
    TunnelProviderMessage message;
    message.kind_ = Case::enableWebContentBlocker;
    message.integer_ = value;
    return message;
}

TunnelProviderMessage TunnelProviderMessage::updateWebContentBlockerCategories(std::int64_t value)
{
    TunnelProviderMessage message;
    message.kind_ = Case::updateWebContentBlockerCategories;
    message.integer_ = value;
    return message;
}

TunnelProviderMessage TunnelProviderMessage::saveWebContentBlockerCredentials(WebContentBlockerAccountRefRequest request)
{
    TunnelProviderMessage message;
    message.kind_ = Case::saveWebContentBlockerCredentials;
    message.credentials_ = std::move(request);
    return message;
}

void PrintTo(const TunnelProviderMessage& message, std::ostream* out)
{
    *out << caseName(message.kind());
    if (message.integerPayload()) {
        *out << '(' << *message.integerPayload() << ')';
    } else if (message.credentials()) {
        *out << "(<redacted>)";
    }
}

// The argument is ignored because the enumeration has one value; a second response would need a
// real mapping here and in the reverse function.
std::string rawValue(TunnelProviderMessageResponse) { return "authFail"; }

std::optional<TunnelProviderMessageResponse> tunnelProviderMessageResponseFromRawValue(std::string_view rawValue)
{
    if (rawValue == "authFail") {
        return TunnelProviderMessageResponse::authFail;
    }
    return std::nullopt;
}

} // namespace OVModels

namespace Support::Coding {

using OVModels::TunnelProviderMessage;

TunnelProviderMessage Coding<TunnelProviderMessage>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // Members that name no case are skipped and not counted.
    std::vector<std::pair<std::string, std::size_t>> known;
    for (const auto& key : object.allKeys()) {
        for (std::size_t i = 0; i < OVModels::caseNames.size(); ++i) {
            if (key == OVModels::caseNames[i]) {
                // The position is kept with the name because it becomes the case value below.
                known.emplace_back(key, i);
            }
        }
    }
    // An object with getServerIp and an unknown member passes, as one known name is left. An empty
    // object fails with a count of 0, and one with both getServerIp and getAuthStatus fails with
    // 2.
    if (known.size() != 1) {
        throw DecodingError::typeMismatch(object.codingPath(), "Invalid number of keys found, expected one.");
    }
    const auto& [key, index] = known.front();
    // Holds because the names are in enumeration order: "getServerIp" is found at index 1, the
    // value of Case::getServerIp.
    const auto kind = static_cast<TunnelProviderMessage::Case>(index);
    // Opened for the cases without payload too, matching the empty object that encode writes for
    // them.
    const auto payload = object.nestedContainer(key);
    switch (kind) {
    case TunnelProviderMessage::Case::enableWebContentBlocker:
        return TunnelProviderMessage::enableWebContentBlocker(payload.decode<std::int64_t>("_0"));
    case TunnelProviderMessage::Case::updateWebContentBlockerCategories:
        return TunnelProviderMessage::updateWebContentBlockerCategories(payload.decode<std::int64_t>("_0"));
    case TunnelProviderMessage::Case::saveWebContentBlockerCredentials:
        return TunnelProviderMessage::saveWebContentBlockerCredentials(
            payload.decode<OVModels::WebContentBlockerAccountRefRequest>("_0"));
    // Payload cases must not get here: the constructor would throw std::invalid_argument where
    // callers of decode expect a DecodingError.
    default: return TunnelProviderMessage(kind);
    }
}

void Coding<TunnelProviderMessage>::encode(Encoder& encoder, const TunnelProviderMessage& message)
{
    auto object = encoder.container();
    // Opened before the payload is tested, so a case without one still gets its key, with an empty
    // object.
    auto payload = object.nestedContainer(OVModels::caseName(message.kind()));
    if (message.integerPayload()) {
        payload.encode("_0", *message.integerPayload());
    } else if (message.credentials()) {
        payload.encode("_0", *message.credentials());
    }
}

OVModels::TunnelProviderMessageResponse Coding<OVModels::TunnelProviderMessageResponse>::decode(const Decoder& decoder)
{
    const auto text = Coding<std::string>::decode(decoder);
    if (auto response = OVModels::tunnelProviderMessageResponseFromRawValue(text)) {
        return *response;
    }
    // The input was a string but names no response, so the error concerns the value and not its
    // type.
    throw DecodingError::dataCorrupted(decoder.codingPath(), "Cannot initialize TunnelProviderMessageResponse from invalid String value");
}

void Coding<OVModels::TunnelProviderMessageResponse>::encode(Encoder& encoder,
                                                            const OVModels::TunnelProviderMessageResponse& response)
{
    Coding<std::string>::encode(encoder, OVModels::rawValue(response));
}

} // namespace Support::Coding
