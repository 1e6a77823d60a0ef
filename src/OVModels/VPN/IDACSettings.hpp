#pragma once
// How a connection's exit address changes: a rotator or randomizer unit, or a dynamic multihop
// unit named by its own text; and the pair of units the user chose.

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

class IDACSdnUnit {
public:
    enum class Kind {
        locationRotator,
        countryRotator,
        regionRotator,
        globalRotator,
        locationRandomizer,
        countryRandomizer,
        regionRandomizer,
        globalRandomizer,
        dynamicMultihop,
    };

    // One of the eight fixed units (std::invalid_argument for dynamicMultihop).
    explicit IDACSdnUnit(Kind kind);
    // Nothing for the empty text; a fixed unit for its raw value; dynamicMultihop otherwise.
    static std::optional<IDACSdnUnit> fromRawValue(std::string_view rawValue);
    // Carries `sdnUnit` as it is, even a fixed unit's raw value.
    static IDACSdnUnit dynamicMultihop(std::string sdnUnit);

    Kind kind() const noexcept { return kind_; }
    const std::string& rawValue() const noexcept { return raw_; }

    bool isRotator() const noexcept;
    bool isRandomizer() const noexcept;
    bool isRotatorOrRandomizer() const noexcept { return kind_ != Kind::dynamicMultihop; }
    bool isMultihop() const noexcept { return kind_ == Kind::dynamicMultihop; }

    // A multihop unit's text followed by the exit-host domain; nothing for a fixed unit, and
    // nothing unless the text is host-name labels and the whole name fits 253 bytes, so a
    // stray "/", "@" or ":" never makes a name that a URL reads as another host.
    std::optional<std::string> exitLocationHostname() const;

    // Equal raw values are equal units.
    friend bool operator==(const IDACSdnUnit& a, const IDACSdnUnit& b) noexcept { return a.raw_ == b.raw_; }

private:
    IDACSdnUnit(Kind kind, std::string raw) : kind_(kind), raw_(std::move(raw)) {}
    Kind kind_;
    std::string raw_;
};

// An absent unit is none of these.
bool isRotator(const std::optional<IDACSdnUnit>& unit) noexcept;
bool isRandomizer(const std::optional<IDACSdnUnit>& unit) noexcept;
bool isRotatorOrRandomizer(const std::optional<IDACSdnUnit>& unit) noexcept;
bool isMultihop(const std::optional<IDACSdnUnit>& unit) noexcept;

// The exit-host name of `sdnUnit` under `domainSuffix`, or nothing (see exitLocationHostname).
std::optional<std::string> exitHostname(std::string_view sdnUnit, std::string_view domainSuffix);

struct IDACSettings {
    std::optional<IDACSdnUnit> dynamicIpUnit;
    std::optional<IDACSdnUnit> multihopUnit;

    IDACSettings() = default;
    IDACSettings(std::optional<IDACSdnUnit> rotatorUnit, std::optional<IDACSdnUnit> multihopUnit)
        : dynamicIpUnit(std::move(rotatorUnit)), multihopUnit(std::move(multihopUnit))
    {
    }

    const std::optional<IDACSdnUnit>& effectiveSdnUnit() const noexcept
    {
        return multihopUnit ? multihopUnit : dynamicIpUnit;
    }
    // "EffectiveUnit: <unit|nil>, rotatorUnit: <unit|OFF>, multihopUnit: <unit|OFF>".
    std::string debugDescription() const;

    friend bool operator==(const IDACSettings&, const IDACSettings&) = default;
};

} // namespace OVModels

// The raw value as a bare string; the empty string is corrupt data.
template <>
struct Support::Coding::Coding<OVModels::IDACSdnUnit> {
    static OVModels::IDACSdnUnit decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::IDACSdnUnit& unit);
};

// {"dynamicIpUnit": ..., "multihopUnit": ...}, each only when present; the legacy flag
// "rotateIP" is read only when both are absent.
template <>
struct Support::Coding::Coding<OVModels::IDACSettings> {
    static OVModels::IDACSettings decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::IDACSettings& settings);
};
