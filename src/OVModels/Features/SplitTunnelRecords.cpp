/*
 * Converts the split-tunnel and Wi-Fi records to and from their stored form. The lookups from raw
 * text or number give nothing for a value they don't know, so the caller decides what an unknown
 * one means. The structs are read and written field by field, with the same key on both sides.
 * AppMetadata nests its SigningId, whose coding leaves the keyed form to KeyedCase and translates
 * between name and case by position in one shared array.
 */
#include "OVModels/Features/SplitTunnelRecords.hpp"

#include "OVModels/Coding/KeyedCase.hpp"

#include "Localizations/L10n.hpp"

namespace OVModels {

namespace SplitTunnelDetail {
// Position is meaning here: decode casts the found index to a SigningId::Case and encode indexes
// by kind(), so "noId" must stand at 1 because Case::noId is 1. Reordering the enum or this array
// alone would give stored identities another case.
constexpr std::array<std::string_view, 3> signingIdNames{"identified", "noId", "undefinedYet"};
} // namespace SplitTunnelDetail

std::string rawValue(TrelvaneBypassableType type)
{
    return type == TrelvaneBypassableType::app ? "app" : "domain";
}

std::optional<TrelvaneBypassableType> trelvaneBypassableTypeFromRawValue(std::string_view rawValue)
{
    if (rawValue == "domain") {
        return TrelvaneBypassableType::domain;
    }
    if (rawValue == "app") {
        return TrelvaneBypassableType::app;
    }
    return std::nullopt;
}

std::optional<WiFiNetworkConnectionType> wiFiNetworkConnectionTypeFromRawValue(std::int64_t raw) noexcept
{
    // The check has to precede the cast, which would turn any number into the enum without
    // complaint: 2 gives ignore, while 3 and -1 give nothing.
    if (raw >= 0 && raw <= 2) {
        return static_cast<WiFiNetworkConnectionType>(raw);
    }
    return std::nullopt;
}

std::string title(WiFiNetworkConnectionType type)
{
    switch (type) {
    case WiFiNetworkConnectionType::autoConnect: return L10n::Settings::wifiNetworksAlwaysConnectType();
    case WiFiNetworkConnectionType::disconnect: return L10n::Settings::wifiNetworksTerminateConnectionType();
    case WiFiNetworkConnectionType::ignore: return L10n::Settings::wifiNetworksIgnoreType();
    }
    return {};
}

} // namespace OVModels

using OVModels::AppMetadata;
using OVModels::WiFiNetwork;

AppMetadata::SigningId Support::Coding::Coding<AppMetadata::SigningId>::decode(const Decoder& decoder)
{
    const auto found = OVModels::KeyedCase::decode(decoder, OVModels::SplitTunnelDetail::signingIdNames);
    switch (static_cast<AppMetadata::SigningId::Case>(found.index)) {
    case AppMetadata::SigningId::Case::identified:
        // The payload is read for this case alone; the other two carry none.
        return AppMetadata::SigningId::identified(found.payload.decode<std::string>("_0"));
    case AppMetadata::SigningId::Case::noId: return AppMetadata::SigningId::noId();
    case AppMetadata::SigningId::Case::undefinedYet: break;
    }
    return AppMetadata::SigningId::undefinedYet();
}

void Support::Coding::Coding<AppMetadata::SigningId>::encode(Encoder& encoder, const AppMetadata::SigningId& signingId)
{
    // at() throws if a case has been added to the enum without a name in the array, where plain
    // indexing would read past its end.
    const auto name = OVModels::SplitTunnelDetail::signingIdNames.at(static_cast<std::size_t>(signingId.kind()));
    // The test is whether an identifier exists, not whether it has text: an identified case with
    // an empty identifier still gets its payload written.
    if (const auto identifier = signingId.identifier()) {
        OVModels::KeyedCase::encode(encoder, name, *identifier);
    } else {
        OVModels::KeyedCase::encode(encoder, name);
    }
}

AppMetadata Support::Coding::Coding<AppMetadata>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto name = container.decode<std::string>("name");
    auto path = container.decode<std::string>("path");
    auto signingId = container.decode<AppMetadata::SigningId>("signingId");
    return AppMetadata{std::move(name), std::move(path), std::move(signingId)};
}

void Support::Coding::Coding<AppMetadata>::encode(Encoder& encoder, const AppMetadata& app)
{
    auto container = encoder.container();
    container.encode("name", app.name);
    container.encode("path", app.path);
    container.encode("signingId", app.signingId);
}

WiFiNetwork Support::Coding::Coding<WiFiNetwork>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto name = container.decode<std::string>("name");
    const auto type = container.decode<OVModels::WiFiNetworkConnectionType>("type");
    return WiFiNetwork{std::move(name), type};
}

void Support::Coding::Coding<WiFiNetwork>::encode(Encoder& encoder, const WiFiNetwork& network)
{
    auto container = encoder.container();
    container.encode("name", network.name);
    container.encode("type", network.type);
}
