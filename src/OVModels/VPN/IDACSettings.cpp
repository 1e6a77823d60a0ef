/*
 * Turns unit texts into typed units and back, and builds the exit host name for multihop units.
 * Stored text passes through fromRawValue, which tries the eight fixed names before treating the
 * text as multihop. Host-name checks wait until exitLocationHostname is asked, so a unit can hold
 * text that yields no host. The codings at the end write units as their raw text and also accept
 * the older boolean setting.
 */
#include "OVModels/VPN/IDACSettings.hpp"

#include "OVModels/Constants/BuildSettings.hpp"

#include <array>
#include <stdexcept>

namespace OVModels {

namespace {

using Kind = IDACSdnUnit::Kind;

// Indexed by Kind, so the order must match the enum's first eight values; dynamicMultihop has no
// entry.
constexpr std::array<std::string_view, 8> fixedRawValues = {
    "location-rotator",    "country-rotator",    "region-rotator",    "global-rotator",
    "location-randomizer", "country-randomizer", "region-randomizer", "global-randomizer",
};

// Compares ASCII ranges directly, so the result does not depend on the locale and bytes above 127
// are refused.
bool isLabelCharacter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated labels of 1 to 63 letters, digits and inner hyphens.
bool isHostLabels(std::string_view text) noexcept
{
    if (text.empty()) {
        return false;
    }
    // Walks label by label. For "a.b" the dot is at 1, "a" passes, start becomes 2, and "b" ends
    // the walk with true.
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty label covers a leading dot, a doubled dot and a trailing one: "a." leaves start
        // at 2, where substr gives an empty view.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            if (!isLabelCharacter(c)) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

} // namespace

IDACSdnUnit::IDACSdnUnit(Kind kind) : kind_(kind)
{
    // Its value 8 would index past the eight fixed names, so it has to be refused before the
    // lookup.
    if (kind == Kind::dynamicMultihop) {
        throw std::invalid_argument("IDACSdnUnit: dynamicMultihop needs its unit text");
    }
    raw_ = std::string(fixedRawValues[static_cast<std::size_t>(kind)]);
}

std::optional<IDACSdnUnit> IDACSdnUnit::fromRawValue(std::string_view rawValue)
{
    if (rawValue.empty()) {
        return std::nullopt;
    }
    // Fixed names go first; otherwise "country-rotator" would come back as a multihop unit.
    for (std::size_t i = 0; i < fixedRawValues.size(); ++i) {
        if (rawValue == fixedRawValues[i]) {
            return IDACSdnUnit(static_cast<Kind>(i));
        }
    }
    return dynamicMultihop(std::string(rawValue));
}

IDACSdnUnit IDACSdnUnit::dynamicMultihop(std::string sdnUnit) { return IDACSdnUnit(Kind::dynamicMultihop, std::move(sdnUnit)); }

// Both range tests rely on the enum order: four rotators, then four randomizers, then
// dynamicMultihop.
bool IDACSdnUnit::isRotator() const noexcept { return kind_ <= Kind::globalRotator; }
bool IDACSdnUnit::isRandomizer() const noexcept { return kind_ >= Kind::locationRandomizer && kind_ <= Kind::globalRandomizer; }

std::optional<std::string> exitHostname(std::string_view sdnUnit, std::string_view domainSuffix)
{
    std::string name = std::string(sdnUnit) + std::string(domainSuffix);
    // The text is checked alone as well as joined, because a suffix that does not begin with a dot
    // could hide a bad ending such as "a-". The joined check also catches a last label that the
    // suffix makes longer than 63.
    if (!isHostLabels(sdnUnit) || name.size() > 253 || !isHostLabels(std::string_view(name))) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> IDACSdnUnit::exitLocationHostname() const
{
    if (!isMultihop()) {
        return std::nullopt;
    }
    return exitHostname(raw_, BuildSettings::exitHostDomainSuffix);
}

bool isRotator(const std::optional<IDACSdnUnit>& unit) noexcept { return unit && unit->isRotator(); }
bool isRandomizer(const std::optional<IDACSdnUnit>& unit) noexcept { return unit && unit->isRandomizer(); }
bool isRotatorOrRandomizer(const std::optional<IDACSdnUnit>& unit) noexcept { return unit && unit->isRotatorOrRandomizer(); }
bool isMultihop(const std::optional<IDACSdnUnit>& unit) noexcept { return unit && unit->isMultihop(); }

std::string IDACSettings::debugDescription() const
{
    // The multihop unit wins when both are set. The reference is to a member of this object, so
    // nothing is copied.
    const auto& effective = effectiveSdnUnit();
    return "EffectiveUnit: " + (effective ? effective->rawValue() : std::string("nil"))
           + ", rotatorUnit: " + (dynamicIpUnit ? dynamicIpUnit->rawValue() : std::string("OFF"))
           + ", multihopUnit: " + (multihopUnit ? multihopUnit->rawValue() : std::string("OFF"));
}

} // namespace OVModels

namespace Support::Coding {

OVModels::IDACSdnUnit Coding<OVModels::IDACSdnUnit>::decode(const Decoder& decoder)
{
    const auto text = Coding<std::string>::decode(decoder);
    if (auto unit = OVModels::IDACSdnUnit::fromRawValue(text)) {
        return *unit;
    }
    // fromRawValue gives nothing only for the empty text, so this is the single text that fails
    // here.
    throw DecodingError::dataCorrupted(decoder.codingPath(), "Cannot initialize IDACSdnUnit from an empty String");
}

void Coding<OVModels::IDACSdnUnit>::encode(Encoder& encoder, const OVModels::IDACSdnUnit& unit)
{
    // The kind is not written. A multihop unit carrying a fixed name therefore reads back as the
    // fixed kind, and still compares equal.
    Coding<std::string>::encode(encoder, unit.rawValue());
}

OVModels::IDACSettings Coding<OVModels::IDACSettings>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    OVModels::IDACSettings settings(object.decodeIfPresent<OVModels::IDACSdnUnit>("dynamicIpUnit"),
                                    object.decodeIfPresent<OVModels::IDACSdnUnit>("multihopUnit"));
    // The old flag is looked up last, so a stored unit takes precedence over it. {"rotateIP":
    // true} alone becomes location-rotator; false or an absent flag leaves both units empty.
    if (!settings.dynamicIpUnit && !settings.multihopUnit && object.decodeIfPresent<bool>("rotateIP").value_or(false)) {
        settings.dynamicIpUnit = OVModels::IDACSdnUnit(OVModels::IDACSdnUnit::Kind::locationRotator);
    }
    return settings;
}

void Coding<OVModels::IDACSettings>::encode(Encoder& encoder, const OVModels::IDACSettings& settings)
{
    auto object = encoder.container();
    // The old flag is not written back: settings read from it are saved as "dynamicIpUnit":
    // "location-rotator".
    object.encodeIfPresent("dynamicIpUnit", settings.dynamicIpUnit);
    object.encodeIfPresent("multihopUnit", settings.multihopUnit);
}

} // namespace Support::Coding
