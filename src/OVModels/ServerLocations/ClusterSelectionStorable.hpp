#pragma once
// The stored form of a location-list selection and its two optimal entries; the settings store
// and other records keep it, so its JSON form is a persisted format. The live selection
// (ClusterSelection.hpp) names these ClusterListModel::ClusterSelection::Storable and
// ::OptimalType; apart from it so that settings can name them without the location values.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OVModels {

enum class ClusterSelectionOptimalType { optimalLocation, neigbourCountry };

// "optimalLocation", "neigbourCountry" (spelled so in stored values).
std::string rawValue(ClusterSelectionOptimalType type);
// Exact match; nothing otherwise.
std::optional<ClusterSelectionOptimalType> clusterSelectionOptimalTypeFromRawValue(std::string_view rawValue);
// "Fastest location" / the neighbouring country's text of the string tables.
std::string localizedTitle(ClusterSelectionOptimalType type);
// optimalLocation, neigbourCountry.
const std::vector<ClusterSelectionOptimalType>& clusterSelectionOptimalTypeAllCases();
// Declaration order.
inline bool operator<(ClusterSelectionOptimalType a, ClusterSelectionOptimalType b) noexcept
{
    return static_cast<int>(a) < static_cast<int>(b);
}

class ClusterSelectionStorable {
public:
    enum class Case { country, cluster, optimal, region };

    static ClusterSelectionStorable country(std::string code) { return ClusterSelectionStorable(CountryCode{std::move(code)}); }
    static ClusterSelectionStorable cluster(const Support::UUID& id) { return ClusterSelectionStorable(id); }
    static ClusterSelectionStorable optimal(ClusterSelectionOptimalType type) { return ClusterSelectionStorable(type); }
    static ClusterSelectionStorable region(std::string code) { return ClusterSelectionStorable(RegionCode{std::move(code)}); }

    Case kind() const noexcept { return static_cast<Case>(value_.index()); }
    // The country or region code; nothing for the other cases.
    std::optional<std::string> code() const;
    std::optional<Support::UUID> clusterId() const;
    std::optional<ClusterSelectionOptimalType> optimalType() const;

    friend bool operator==(const ClusterSelectionStorable&, const ClusterSelectionStorable&) = default;

private:
    struct CountryCode {
        std::string code;
        friend bool operator==(const CountryCode&, const CountryCode&) = default;
    };
    struct RegionCode {
        std::string code;
        friend bool operator==(const RegionCode&, const RegionCode&) = default;
    };
    using Value = std::variant<CountryCode, Support::UUID, ClusterSelectionOptimalType, RegionCode>;

    explicit ClusterSelectionStorable(Value value) : value_(std::move(value)) {}

    Value value_;
};

template <>
struct RawRepresentation<ClusterSelectionOptimalType> {
    using RawValue = std::string;
    static RawValue rawValue(const ClusterSelectionOptimalType& type) { return OVModels::rawValue(type); }
    static std::optional<ClusterSelectionOptimalType> fromRawValue(const RawValue& raw)
    {
        return clusterSelectionOptimalTypeFromRawValue(raw);
    }
};

template <>
struct SettingsTypeName<ClusterSelectionOptimalType> {
    static std::string name() { return "OptimalType"; }
};
template <>
struct SettingsTypeName<ClusterSelectionStorable> {
    static std::string name() { return "Storable"; }
};

} // namespace OVModels

template <>
struct std::hash<OVModels::ClusterSelectionOptimalType> {
    // By raw value.
    std::size_t operator()(OVModels::ClusterSelectionOptimalType type) const noexcept;
};

template <>
struct Support::Coding::Coding<OVModels::ClusterSelectionOptimalType>
    : OVModels::RawValueCoding<OVModels::ClusterSelectionOptimalType, OVModels::RawTextInMessage::quoted> {};

// Written as one key naming the case: {"country": code}, {"cluster": "<UUID>"}, {"optimal": raw
// value}, {"region": code}. Read: an object's keys in the order country, optimal, cluster,
// region, the first that decodes; else the older bare forms: a UUID text (cluster),
// "optimalLocation" or "neigbourCountry" (optimal), a text of exactly two user-perceived
// characters (country, upper-cased). Anything else is dataCorrupted "Can't decode value" at the
// path country.cluster.optimal.region.
template <>
struct Support::Coding::Coding<OVModels::ClusterSelectionStorable> {
    static OVModels::ClusterSelectionStorable decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::ClusterSelectionStorable& value);
};
