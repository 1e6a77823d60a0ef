/*
 * Converts a tunnel profile's stored entries into a protocol, layer, port and options, and back.
 * Both profile kinds go through read, which first brings them to one dictionary and then fills
 * gaps from the protocol's defaults, while readOptions parses the comma-separated options text.
 * Entries that do not read count as missing instead of raising an error. In the other direction,
 * defaultProviderConfiguration and Options::rawValue write the same keys and the same order of
 * parts that the reading side expects, so the two sides have to change together.
 */
#include "OVModels/VPN/OVVPNProviderConfiguration.hpp"

#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include <cmath>
#include <vector>

namespace OVModels {

namespace {

using Platform::PropertyListDictionary;
using Platform::PropertyListValue;
using Platform::NetworkExtension::NEVPNManager;
using Platform::NetworkExtension::NEVPNProtocol;
using Platform::NetworkExtension::NEVPNStatus;

// Splits at commas and drops empty pieces, so "a,,b," gives "a" and "b". The pieces are views into
// the caller's text, which must outlive them.
std::vector<std::string_view> nonEmptyComponents(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

// A decimal integer from 0 to 255, digits only.
std::optional<std::uint8_t> readByte(std::string_view text)
{
    // Without this check an empty text would read as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit stops long input early: the value never passes 2559, so it
        // cannot wrap. "256" fails at its last digit, while "007" reads as 7.
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

// The result points into the dictionary, so it is usable only while that dictionary lives and
// keeps the entry.
const PropertyListValue* entry(const PropertyListDictionary& dictionary, std::string_view key)
{
    const auto it = dictionary.find(std::string(key));
    return it == dictionary.end() ? nullptr : &it->second;
}

// The flag of "pelko_port_isObfuscated": a boolean, or an integer read as nonzero.
std::optional<bool> readFlag(const PropertyListValue* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (const bool* flag = value->asBool()) {
        return *flag;
    }
    if (const std::int64_t* number = value->asInteger()) {
        return *number != 0;
    }
    // Nothing is distinct from false here: it lets the caller fall back to the default port's
    // flag.
    return std::nullopt;
}

// An integer or integral real from 0 to 65535; anything else counts as missing.
std::optional<std::uint16_t> readPortNumber(const PropertyListValue* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (const std::int64_t* number = value->asInteger()) {
        if (*number >= 0 && *number <= 65535) {
            return static_cast<std::uint16_t>(*number);
        }
        return std::nullopt;
    }
    if (const double* real = value->asReal()) {
        // The range is checked before the cast, which would be undefined for a real too large for
        // the type. 443.0 gives 443, and 443.5 counts as missing.
        if (std::isfinite(*real) && std::floor(*real) == *real && *real >= 0 && *real <= 65535) {
            return static_cast<std::uint16_t>(*real);
        }
    }
    return std::nullopt;
}

OVVPNProviderConfiguration::Options readOptions(std::string_view text, const NEVPNManager* vpnManager)
{
    std::optional<Support::UUID> serverID;
    // The identifier is taken by position, as the 36 characters of a UUID's text form, not from
    // the comma pieces. Shorter texts such as "none,1,0" have no identifier.
    if (text.size() >= 36) {
        serverID = Support::UUID::fromString(text.substr(0, 36));
    }
    auto parts = nonEmptyComponents(text);
    // With two or more pieces the first is the identifier's place and is skipped; a lone piece is
    // taken as the on-demand code. So "none,1,0" reads code 1 and flag 0, and "1" alone means on.
    // A lone UUID lands here as well, but its hyphens make readByte refuse it and the option stays
    // off.
    std::size_t next = parts.size() >= 2 ? 1 : 0;
    std::optional<std::string_view> code;
    if (next < parts.size()) {
        code = parts[next++];
    }
    auto option = OVVPNConnectOnDemandOption::off;
    bool forcedOff = false;
    // With no manager, no connection or the switch on, the text decides. A connected tunnel with
    // the switch off gives off even if the text holds 1; once disconnected, the same text gives
    // on.
    if (vpnManager && vpnManager->connection && !vpnManager->isOnDemandEnabled) {
        const NEVPNStatus status = vpnManager->connection->status();
        forcedOff = status == NEVPNStatus::connecting || status == NEVPNStatus::connected
                    || status == NEVPNStatus::reasserting;
    }
    if (!forcedOff && code) {
        if (const auto byte = readByte(*code)) {
            // An unlisted code such as 3 becomes off, while 255 is kept as custom.
            option = ovVPNConnectOnDemandOptionFromRawValue(*byte).value_or(OVVPNConnectOnDemandOption::off);
        }
    }
    bool veldana = false;
    // Any nonzero byte sets the flag; a missing or unreadable piece leaves it false. Further
    // pieces are ignored.
    if (next < parts.size()) {
        const auto byte = readByte(parts[next]);
        veldana = byte && *byte != 0;
    }
    return {serverID, option, veldana};
}

} // namespace

using Options = OVVPNProviderConfiguration::Options;

Options Options::fromRawValue(std::string_view rawValue) { return readOptions(rawValue, nullptr); }

Options Options::fromAny(const PropertyListValue* value, const NEVPNManager* vpnManager)
{
    // Points at the value's own text, which must stay alive during the call. An empty view yields
    // no identifier, off and false.
    const std::string* text = value ? value->asString() : nullptr;
    return readOptions(text ? std::string_view(*text) : std::string_view(), vpnManager);
}

Options Options::fromSettings(const OVVPNSettingsProtocol& settings, std::optional<Support::UUID> vpnServerID)
{
    // The on-demand option is on whatever the settings hold; only the flag is taken from them.
    return {vpnServerID, OVVPNConnectOnDemandOption::on, settings.isVeldanaOn()};
}

Options Options::fromSettings(const OVVPNSettingsProtocol& settings, const OVVPNServerProtocol* vpnServer)
{
    // The conditional yields an optional identifier, which selects the overload above rather than
    // this one. A null server gives options without an identifier.
    return fromSettings(settings, vpnServer ? vpnServer->identifier() : std::nullopt);
}

std::string Options::rawValue() const
{
    // "none" keeps the first place filled, because empty pieces are dropped on reading: ",1,0"
    // would take 0 as the code and lose the 1. The code is promoted to int, so it prints as
    // digits. Equality of options compares this text, so each field that should count must appear
    // in it.
    return (vpnServerID_ ? vpnServerID_->uuidString() : std::string("none")) + ","
           + std::to_string(OVModels::rawValue(connectOnDemandOption_)) + "," + (isVeldanaEnabled_ ? "1" : "0");
}

std::string Options::description() const
{
    return "Options(vpnServerID: " + (vpnServerID_ ? vpnServerID_->uuidString() : std::string("none"))
           + ", connectOnDemandOption: " + OVModels::description(connectOnDemandOption_)
           + ", isVeldanaEnabled: " + (isVeldanaEnabled_ ? "true" : "false") + ")";
}

OVVPNProviderConfiguration OVVPNProviderConfiguration::fromSettings(const OVVPNSettingsProtocol& settings,
                                                                    std::optional<Support::UUID> vpnServerID)
{
    return {settings.vpnProtocol(), settings.transportLayer(), settings.port(),
            Options::fromSettings(settings, vpnServerID)};
}

OVVPNProviderConfiguration OVVPNProviderConfiguration::fromSettings(const OVVPNSettingsProtocol& settings,
                                                                    const OVVPNServerProtocol* vpnServer)
{
    return {settings.vpnProtocol(), settings.transportLayer(), settings.port(),
            Options::fromSettings(settings, vpnServer)};
}

OVVPNProviderConfiguration OVVPNProviderConfiguration::fromSettings(const OVVPNProviderConfiguration* previous,
                                                                    const OVVPNSettingsProtocol& settings,
                                                                    const OVVPNServerProtocol* vpnServer)
{
    // Without a new server the previous identifier is carried over, while protocol, layer, port
    // and flag come from the settings. A server that is given but has no identifier does not fall
    // back to the previous one.
    if (!vpnServer && previous) {
        return {settings.vpnProtocol(), settings.transportLayer(), settings.port(),
                Options(previous->options().vpnServerID(), OVVPNConnectOnDemandOption::on, settings.isVeldanaOn())};
    }
    return fromSettings(settings, vpnServer);
}

OVVPNProviderConfiguration OVVPNProviderConfiguration::fromVPNManager(const NEVPNManager& vpnManager)
{
    // Passing the manager along lets its live state override the stored on-demand code.
    return read(vpnManager.protocolConfiguration.get(), &vpnManager);
}

OVVPNProviderConfiguration OVVPNProviderConfiguration::fromProtocolConfiguration(const NEVPNProtocol* protocolConfiguration)
{
    return read(protocolConfiguration, nullptr);
}

// A null configuration, or one of another kind, fails both casts and leaves the dictionary empty:
// protocol, layer and port are then absent, and the options those of an empty text.
OVVPNProviderConfiguration OVVPNProviderConfiguration::read(const NEVPNProtocol* protocolConfiguration,
                                                            const NEVPNManager* vpnManager)
{
    using Platform::NetworkExtension::NETunnelProviderProtocol;
    using Platform::NetworkExtension::NEVPNProtocolIPSec;

    PropertyListDictionary dictionary;
    std::optional<Options> options;
    if (const auto* tunnel = dynamic_cast<const NETunnelProviderProtocol*>(protocolConfiguration)) {
        dictionary = tunnel->providerConfiguration.value_or(PropertyListDictionary{});
    } else if (const auto* ipsec = dynamic_cast<const NEVPNProtocolIPSec*>(protocolConfiguration)) {
        // An IPsec profile carries just the options text, so its fixed choices are entered here
        // and the lookups below serve both kinds. With no port entry, the port becomes ike's
        // default, 4500 plain.
        dictionary.emplace(std::string(VpnSettingsKey::vpnProtocol), rawValue(OVVPNProtocol::ike));
        dictionary.emplace(std::string(VpnSettingsKey::transportLayer), "udp");
        const std::optional<PropertyListValue> identifier =
            ipsec->localIdentifier ? std::optional<PropertyListValue>(*ipsec->localIdentifier) : std::nullopt;
        options = Options::fromAny(identifier ? &*identifier : nullptr, vpnManager);
    }
    // After this step the options are set on every path, which the dereference in the return
    // statement relies on.
    if (!options) {
        options = Options::fromAny(entry(dictionary, VpnSettingsKey::options), vpnManager);
    }

    std::optional<OVVPNProtocol> vpnProtocol;
    if (const auto* value = entry(dictionary, VpnSettingsKey::vpnProtocol); value && value->asString()) {
        vpnProtocol = ovVPNProtocolFromRawValue(*value->asString());
    }
    std::optional<OVVPNTransportLayer> transportLayer;
    if (const auto* value = entry(dictionary, VpnSettingsKey::transportLayer); value && value->asString()) {
        transportLayer = ovVPNTransportLayerFromRawValue(*value->asString());
    }
    // Must precede the port default, which dereferences the layer whenever the protocol is known.
    // With an unknown protocol the layer stays as read, possibly absent.
    if (!transportLayer && vpnProtocol) {
        transportLayer = OVVPNTransportLayer::udp;
    }
    std::optional<OVVPNTransportLayerPort> fallbackPort;
    if (vpnProtocol) {
        fallbackPort = defaultPort(*transportLayer, *vpnProtocol);
    }
    const bool obfuscated = readFlag(entry(dictionary, VpnSettingsKey::isPortObfuscated))
                                .value_or(fallbackPort ? fallbackPort->isObfuscated : false);
    std::optional<OVVPNTransportLayerPort> port;
    if (const auto number = readPortNumber(entry(dictionary, VpnSettingsKey::port))) {
        port = OVVPNTransportLayerPort(*number, obfuscated);
    } else if (fallbackPort) {
        // The default supplies the number alone, so a stored flag still counts: OpenVPN over tcp
        // with flag false and no port gives 7443 plain.
        port = OVVPNTransportLayerPort(fallbackPort->port, obfuscated);
    }
    return {vpnProtocol, transportLayer, port, *options};
}

// Absent fields get no entry. Reading back is therefore not always equal: a known protocol without
// a layer or port returns with udp and its default port.
PropertyListDictionary OVVPNProviderConfiguration::defaultProviderConfiguration() const
{
    PropertyListDictionary dictionary;
    if (vpnProtocol_) {
        dictionary.emplace(std::string(VpnSettingsKey::vpnProtocol), rawValue(*vpnProtocol_));
    }
    if (transportLayer_) {
        dictionary.emplace(std::string(VpnSettingsKey::transportLayer), rawValue(*transportLayer_));
    }
    if (port_) {
        // Widened to the 64-bit integer that readPortNumber looks for first.
        dictionary.emplace(std::string(VpnSettingsKey::port), static_cast<std::int64_t>(port_->port));
        dictionary.emplace(std::string(VpnSettingsKey::isPortObfuscated), port_->isObfuscated);
    }
    // Written in every case; options with nothing set give "none,0,0".
    dictionary.emplace(std::string(VpnSettingsKey::options), options_.rawValue());
    return dictionary;
}

std::string OVVPNProviderConfiguration::description() const
{
    return "OVVPNProviderConfiguration(vpnProtocol: " + (vpnProtocol_ ? rawValue(*vpnProtocol_) : std::string("none"))
           + ", transportLayer: " + (transportLayer_ ? rawValue(*transportLayer_) : std::string("none"))
           + ", port: " + (port_ ? port_->description() : std::string("none"))
           + ", options: " + options_.description() + ")";
}

} // namespace OVModels
