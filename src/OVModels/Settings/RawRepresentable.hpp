#pragma once
// Enumerations with raw values. A type takes part by specialising RawRepresentation:
//
//   template <>
//   struct OVModels::RawRepresentation<Theme> {
//       using RawValue = std::int64_t;              // std::string, an integer type or double
//       static RawValue rawValue(const Theme& value);
//       static std::optional<Theme> fromRawValue(const RawValue& raw);   // nothing: no case
//   };
//
// The settings store keeps such a type by its raw value, also when it is JSON-codable too.

#include "OVModels/Enums/SharedEnumerations.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace OVModels {

template <typename T>
struct RawRepresentation;

template <typename T>
concept RawRepresentable = requires(const T& value, const typename RawRepresentation<T>::RawValue& raw) {
    { RawRepresentation<T>::rawValue(value) } -> std::convertible_to<typename RawRepresentation<T>::RawValue>;
    { RawRepresentation<T>::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
} && (std::same_as<typename RawRepresentation<T>::RawValue, std::string>
      || std::same_as<typename RawRepresentation<T>::RawValue, double>
      || (std::integral<typename RawRepresentation<T>::RawValue>
          && !std::same_as<typename RawRepresentation<T>::RawValue, bool>));

template <>
struct RawRepresentation<AppAppearanceTheme> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const AppAppearanceTheme& theme) { return OVModels::rawValue(theme); }
    static std::optional<AppAppearanceTheme> fromRawValue(const RawValue& raw)
    {
        return appAppearanceThemeFromRawValue(raw);
    }
};

} // namespace OVModels
