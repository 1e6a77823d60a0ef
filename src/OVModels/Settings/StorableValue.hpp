#pragma once
// Which bridge a value type uses. StorableValue<T> names the bridge of a single value and the
// bridge of a list of values; bridgeFor<T>() picks the one a setting of type T uses:
//   bool, integers, double, std::string, Platform::Date      property-list values
//   Platform::PropertyListData (bytes)                        data
//   std::map<std::string, V> (V a property-list type)         dictionary
//   a RawRepresentable type (also when JSON-codable)          raw value / raw-value list
//   Support::UUID                                             UUID string / UUID list
//   any other JSON-codable type                               JSON / JSON list
//   std::vector<E>                                            E's list bridge (JSON unless above)
//   std::set<E>, std::unordered_set<E>                        JSON set
// Platform::DefaultsSerializable<T> is specialised for the same types.

#include "OVModels/Settings/Bridges.hpp"

#include <memory>
#include <set>
#include <type_traits>
#include <unordered_set>

namespace OVModels {

template <typename T>
struct StorableValue;

namespace SettingsDetail {

template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <typename T>
struct IsSet : std::false_type {};
template <typename E, typename C, typename A>
struct IsSet<std::set<E, C, A>> : std::true_type {};
template <typename E, typename H, typename Q, typename A>
struct IsSet<std::unordered_set<E, H, Q, A>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename E>
struct IsOptional<std::optional<E>> : std::true_type {};

// Types with a form of their own, never stored as JSON.
template <typename T>
concept HasNativeForm = std::same_as<T, bool> || Support::Coding::CodedInteger<T> || std::same_as<T, double>
                        || std::same_as<T, std::string> || std::same_as<T, Platform::Date>
                        || std::same_as<T, Support::UUID> || IsStringMap<T>::value || IsSet<T>::value
                        || IsVector<T>::value || IsOptional<T>::value || RawRepresentable<T>;

template <typename T>
concept StoredAsJSON = JSONCodable<T> && !HasNativeForm<T>;

} // namespace SettingsDetail

#define OVMODELS_STORABLE_VALUE(Type, Single, List)                                                                    \
    template <>                                                                                                        \
    struct StorableValue<Type> {                                                                                       \
        static std::unique_ptr<ValueBridge<Type>> singleValueBridge() { return std::make_unique<Single>(); }           \
        static std::unique_ptr<ValueBridge<std::vector<Type>>> arrayBridge() { return std::make_unique<List>(); }      \
    };

OVMODELS_STORABLE_VALUE(bool, BoolBridge, JSONArrayBridge<bool>)
OVMODELS_STORABLE_VALUE(double, RealBridge, JSONArrayBridge<double>)
OVMODELS_STORABLE_VALUE(std::string, StringBridge, JSONArrayBridge<std::string>)
OVMODELS_STORABLE_VALUE(Platform::Date, DateBridge, JSONArrayBridge<Platform::Date>)
OVMODELS_STORABLE_VALUE(Platform::PropertyListData, DataBridge, JSONArrayBridge<Platform::PropertyListData>)
OVMODELS_STORABLE_VALUE(Support::UUID, UUIDStringBridge, UUIDListBridge)

#undef OVMODELS_STORABLE_VALUE

template <Support::Coding::CodedInteger I>
struct StorableValue<I> {
    static std::unique_ptr<ValueBridge<I>> singleValueBridge() { return std::make_unique<IntegerBridge<I>>(); }
    static std::unique_ptr<ValueBridge<std::vector<I>>> arrayBridge() { return std::make_unique<JSONArrayBridge<I>>(); }
};

template <SettingsDetail::DictionaryValue V>
struct StorableValue<std::map<std::string, V>> {
    static std::unique_ptr<ValueBridge<std::map<std::string, V>>> singleValueBridge()
    {
        return std::make_unique<DictionaryBridge<V>>();
    }
};

// Raw values win over JSON when a type has both.
template <RawRepresentable E>
struct StorableValue<E> {
    static std::unique_ptr<ValueBridge<E>> singleValueBridge() { return std::make_unique<RawValueBridge<E>>(); }
    static std::unique_ptr<ValueBridge<std::vector<E>>> arrayBridge()
    {
        return std::make_unique<RawValueArrayBridge<E>>();
    }
};

template <SettingsDetail::StoredAsJSON T>
struct StorableValue<T> {
    static std::unique_ptr<ValueBridge<T>> singleValueBridge() { return std::make_unique<JSONBridge<T>>(); }
    static std::unique_ptr<ValueBridge<std::vector<T>>> arrayBridge() { return std::make_unique<JSONArrayBridge<T>>(); }
};

// The bridge of a setting whose value type is T (not optional).
template <typename T>
std::unique_ptr<ValueBridge<T>> bridgeFor()
{
    if constexpr (std::is_same_v<T, Platform::PropertyListData>) {
        return StorableValue<T>::singleValueBridge();
    } else if constexpr (SettingsDetail::IsVector<T>::value) {
        return StorableValue<typename T::value_type>::arrayBridge();
    } else if constexpr (SettingsDetail::IsSet<T>::value) {
        return std::make_unique<DefaultsSetBridge<T>>();
    } else {
        return StorableValue<T>::singleValueBridge();
    }
}

} // namespace OVModels

// The platform's bridge registry, for the same types (identifiers have theirs already).
template <typename T>
    requires(OVModels::RawRepresentable<T> || OVModels::SettingsDetail::StoredAsJSON<T>)
struct Platform::DefaultsSerializable<T> {
    static std::unique_ptr<DefaultsBridge<T>> bridge() { return OVModels::StorableValue<T>::singleValueBridge(); }
    static std::unique_ptr<DefaultsBridge<std::vector<T>>> arrayBridge()
    {
        return OVModels::StorableValue<T>::arrayBridge();
    }
};
