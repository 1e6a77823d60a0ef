#pragma once
// The location list's model and its sort option, which the settings store keeps.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

class ClusterListModel {
public:
    enum class SortField { alphabetically, byLoad };
    enum class SortDirection { ascending, descending };

    struct SortOption {
        SortField field = SortField::byLoad;
        SortDirection direction = SortDirection::ascending;

        // A default-constructed option is the settings default (byLoad, ascending); the named
        // default is alphabetically, ascending.
        static const SortOption default_;
        static const SortOption byLoadAscending;

        constexpr SortOption settingSortField(SortField newField) const noexcept { return {newField, direction}; }
        constexpr SortOption settingDirection(SortDirection newDirection) const noexcept { return {field, newDirection}; }

        friend bool operator==(const SortOption&, const SortOption&) = default;
    };
};

inline constexpr ClusterListModel::SortOption ClusterListModel::SortOption::default_{
    ClusterListModel::SortField::alphabetically, ClusterListModel::SortDirection::ascending};
inline constexpr ClusterListModel::SortOption ClusterListModel::SortOption::byLoadAscending{
    ClusterListModel::SortField::byLoad, ClusterListModel::SortDirection::ascending};

// "alphabetically", "byLoad".
inline std::string rawValue(ClusterListModel::SortField field)
{
    return field == ClusterListModel::SortField::alphabetically ? "alphabetically" : "byLoad";
}

inline std::optional<ClusterListModel::SortField> sortFieldFromRawValue(std::string_view rawValue)
{
    if (rawValue == "alphabetically") {
        return ClusterListModel::SortField::alphabetically;
    }
    if (rawValue == "byLoad") {
        return ClusterListModel::SortField::byLoad;
    }
    return std::nullopt;
}

// "ascending", "descending".
inline std::string rawValue(ClusterListModel::SortDirection direction)
{
    return direction == ClusterListModel::SortDirection::ascending ? "ascending" : "descending";
}

inline std::optional<ClusterListModel::SortDirection> sortDirectionFromRawValue(std::string_view rawValue)
{
    if (rawValue == "ascending") {
        return ClusterListModel::SortDirection::ascending;
    }
    if (rawValue == "descending") {
        return ClusterListModel::SortDirection::descending;
    }
    return std::nullopt;
}

template <>
struct RawRepresentation<ClusterListModel::SortField> {
    using RawValue = std::string;
    static RawValue rawValue(const ClusterListModel::SortField& field) { return OVModels::rawValue(field); }
    static std::optional<ClusterListModel::SortField> fromRawValue(const RawValue& raw)
    {
        return sortFieldFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<ClusterListModel::SortDirection> {
    using RawValue = std::string;
    static RawValue rawValue(const ClusterListModel::SortDirection& direction) { return OVModels::rawValue(direction); }
    static std::optional<ClusterListModel::SortDirection> fromRawValue(const RawValue& raw)
    {
        return sortDirectionFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::ClusterListModel::SortField>
    : OVModels::RawValueCoding<OVModels::ClusterListModel::SortField> {};

template <>
struct Support::Coding::Coding<OVModels::ClusterListModel::SortDirection>
    : OVModels::RawValueCoding<OVModels::ClusterListModel::SortDirection> {};

// {"field": raw text, "direction": raw text}.
template <>
struct Support::Coding::Coding<OVModels::ClusterListModel::SortOption> {
    static OVModels::ClusterListModel::SortOption decode(const Decoder& decoder)
    {
        const auto container = decoder.container();
        return {container.decode<OVModels::ClusterListModel::SortField>("field"),
                container.decode<OVModels::ClusterListModel::SortDirection>("direction")};
    }
    static void encode(Encoder& encoder, const OVModels::ClusterListModel::SortOption& option)
    {
        auto container = encoder.container();
        container.encode("field", option.field);
        container.encode("direction", option.direction);
    }
};
