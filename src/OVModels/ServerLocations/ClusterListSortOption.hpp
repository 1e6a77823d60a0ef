/*
 * Pairs a sort field with a direction and carries the pair to text and back. The rawValue
 * overloads give each enumerator its text and the two FromRawValue functions parse that text,
 * returning nothing when it is unknown. RawRepresentation exposes both directions to generic code,
 * and the coding specializations at the end build on them, so an option is written as two named
 * texts. The functions must therefore stay exact inverses: a text changed on one side only would
 * no longer read back.
 */
#pragma once
// The location list's sort option, which the settings store keeps; the list model names these
// types ClusterListModel::SortField, SortDirection and SortOption. Apart from the model so that
// the orderings and the selection can name it without the model's header.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

// The texts below stand for these enumerators, not their numeric values. A new enumerator needs
// its own branch in rawValue, whose conditional would otherwise give it the text "byLoad", and a
// matching branch in sortFieldFromRawValue.
enum class ClusterListSortField { alphabetically, byLoad };
enum class ClusterListSortDirection { ascending, descending };

struct ClusterListSortOption {
    using SortField = ClusterListSortField;
    using SortDirection = ClusterListSortDirection;

    // These initializers make ClusterListSortOption{} equal to byLoadAscending, not to default_,
    // so the two ways of asking for a default sort differently.
    SortField field = SortField::byLoad;
    SortDirection direction = SortDirection::ascending;

    // A default-constructed option is the settings default (byLoad, ascending); the named
    // default is alphabetically, ascending.
    static const ClusterListSortOption default_;
    // Only declared here because the class is still incomplete at this point; the constexpr
    // definitions follow the class.
    static const ClusterListSortOption byLoadAscending;

    // Returns a changed copy and leaves this option alone:
    // byLoadAscending.settingSortField(alphabetically) gives {alphabetically, ascending}, which
    // equals default_. The braces fill the members in declaration order, field before direction.
    constexpr ClusterListSortOption settingSortField(SortField newField) const noexcept { return {newField, direction}; }
    constexpr ClusterListSortOption settingDirection(SortDirection newDirection) const noexcept { return {field, newDirection}; }

    friend bool operator==(const ClusterListSortOption&, const ClusterListSortOption&) = default;
};

inline constexpr ClusterListSortOption ClusterListSortOption::default_{ClusterListSortField::alphabetically,
                                                                      ClusterListSortDirection::ascending};
inline constexpr ClusterListSortOption ClusterListSortOption::byLoadAscending{ClusterListSortField::byLoad,
                                                                              ClusterListSortDirection::ascending};

// "alphabetically", "byLoad".
inline std::string rawValue(ClusterListSortField field)
{
    return field == ClusterListSortField::alphabetically ? "alphabetically" : "byLoad";
}

// The match is exact, case included: "byLoad" gives byLoad, while "byload" or an empty text gives
// nothing instead of a default.
inline std::optional<ClusterListSortField> sortFieldFromRawValue(std::string_view rawValue)
{
    if (rawValue == "alphabetically") {
        return ClusterListSortField::alphabetically;
    }
    if (rawValue == "byLoad") {
        return ClusterListSortField::byLoad;
    }
    return std::nullopt;
}

// "ascending", "descending".
inline std::string rawValue(ClusterListSortDirection direction)
{
    return direction == ClusterListSortDirection::ascending ? "ascending" : "descending";
}

inline std::optional<ClusterListSortDirection> sortDirectionFromRawValue(std::string_view rawValue)
{
    if (rawValue == "ascending") {
        return ClusterListSortDirection::ascending;
    }
    if (rawValue == "descending") {
        return ClusterListSortDirection::descending;
    }
    return std::nullopt;
}

template <>
struct RawRepresentation<ClusterListSortField> {
    using RawValue = std::string;
    // The OVModels:: qualifier is needed: inside this struct a plain rawValue would find this
    // static member first and call itself without end.
    static RawValue rawValue(const ClusterListSortField& field) { return OVModels::rawValue(field); }
    static std::optional<ClusterListSortField> fromRawValue(const RawValue& raw) { return sortFieldFromRawValue(raw); }
};

template <>
struct RawRepresentation<ClusterListSortDirection> {
    using RawValue = std::string;
    static RawValue rawValue(const ClusterListSortDirection& direction) { return OVModels::rawValue(direction); }
    static std::optional<ClusterListSortDirection> fromRawValue(const RawValue& raw)
    {
        return sortDirectionFromRawValue(raw);
    }
};

// Messages and log lines name the types as the list model does.
template <>
struct SettingsTypeName<ClusterListSortField> {
    static std::string name() { return "SortField"; }
};
template <>
struct SettingsTypeName<ClusterListSortDirection> {
    static std::string name() { return "SortDirection"; }
};
template <>
struct SettingsTypeName<ClusterListSortOption> {
    static std::string name() { return "SortOption"; }
};

} // namespace OVModels

// Placed after OVModels is closed because a template may only be specialized from a namespace that
// encloses it, which OVModels does not do for Support::Coding.
template <>
struct Support::Coding::Coding<OVModels::ClusterListSortField> : OVModels::RawValueCoding<OVModels::ClusterListSortField> {};

template <>
struct Support::Coding::Coding<OVModels::ClusterListSortDirection>
    : OVModels::RawValueCoding<OVModels::ClusterListSortDirection> {};

// {"field": raw text, "direction": raw text}.
template <>
struct Support::Coding::Coding<OVModels::ClusterListSortOption> {
    static OVModels::ClusterListSortOption decode(const Decoder& decoder)
    {
        const auto container = decoder.container();
        // Braced initialization runs left to right, so "field" is decoded before "direction", and
        // the order must match the members. The member defaults play no part here, as both values
        // are given explicitly.
        return {container.decode<OVModels::ClusterListSortField>("field"),
                container.decode<OVModels::ClusterListSortDirection>("direction")};
    }
    static void encode(Encoder& encoder, const OVModels::ClusterListSortOption& option)
    {
        // The keys must stay the same as those in decode. For default_ this writes
        // "alphabetically" under "field" and "ascending" under "direction".
        auto container = encoder.container();
        container.encode("field", option.field);
        container.encode("direction", option.direction);
    }
};
