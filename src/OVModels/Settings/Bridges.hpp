#pragma once
// The bridges of every stored form (boolean, integer, real, string, date, data, dictionary,
// raw value, raw-value list, JSON, JSON set, UUID string, UUID list). Which one a value type
// uses is decided in StorableValue.hpp.

#include "OVModels/Defaults/DefaultsUUIDBridge.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/ValueBridge.hpp"

#include "Support/Coding/Coding.hpp"

#include <cmath>
#include <concepts>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace OVModels {

namespace SettingsDetail {

template <typename T>
Platform::PropertyListData jsonData(const T& value)
{
    const std::string text = Support::Coding::encode(value);
    return Platform::PropertyListData(text.begin(), text.end());
}

template <typename T>
T fromJSONData(const Platform::PropertyListData& data)
{
    return Support::Coding::decode<T>(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// An integer of type I from a stored integer, or from a real that is exactly integral and fits.
template <typename I>
std::optional<I> exactInteger(const Platform::PropertyListValue& stored)
{
    if (const auto* value = stored.asInteger()) {
        if constexpr (std::is_signed_v<I>) {
            if (*value < std::numeric_limits<I>::min() || *value > std::numeric_limits<I>::max()) {
                return std::nullopt;
            }
        } else {
            if (*value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<I>::max()) {
                return std::nullopt;
            }
        }
        return static_cast<I>(*value);
    }
    if (const auto* value = stored.asReal()) {
        if (std::isfinite(*value) && std::trunc(*value) == *value && std::fabs(*value) < 9007199254740992.0) {
            return exactInteger<I>(Platform::PropertyListValue(static_cast<std::int64_t>(*value)));
        }
    }
    return std::nullopt;
}

// A raw value of type R as the raw-value form keeps it: text as text, a number as a number
// (an integer raw value must be exactly integral; booleans are no raw values).
template <typename R>
std::optional<R> rawValueOf(const Platform::PropertyListValue& stored)
{
    if constexpr (std::same_as<R, std::string>) {
        if (const auto* text = stored.asString()) {
            return *text;
        }
        return std::nullopt;
    } else if constexpr (std::same_as<R, double>) {
        if (const auto* value = stored.asReal()) {
            return *value;
        }
        if (const auto* value = stored.asInteger()) {
            return static_cast<double>(*value);
        }
        return std::nullopt;
    } else {
        return exactInteger<R>(stored);
    }
}

// One dictionary value of the declared type, no conversions (an integer counts as a real).
template <typename V>
std::optional<V> dictionaryValueOf(const Platform::PropertyListValue& stored)
{
    if constexpr (std::same_as<V, Platform::PropertyListValue>) {
        return stored;
    } else if constexpr (std::same_as<V, bool>) {
        return stored.asBool() ? std::optional<V>(*stored.asBool()) : std::nullopt;
    } else if constexpr (std::same_as<V, double>) {
        return rawValueOf<double>(stored);
    } else if constexpr (std::same_as<V, std::string>) {
        return rawValueOf<std::string>(stored);
    } else if constexpr (std::same_as<V, Platform::Date>) {
        return stored.asDate() ? std::optional<V>(*stored.asDate()) : std::nullopt;
    } else if constexpr (std::same_as<V, Platform::PropertyListData>) {
        return stored.asData() ? std::optional<V>(*stored.asData()) : std::nullopt;
    } else {
        static_assert(std::integral<V>);
        if (!stored.asInteger()) {
            return std::nullopt;
        }
        return exactInteger<V>(stored);
    }
}

template <typename V>
concept DictionaryValue = std::same_as<V, Platform::PropertyListValue> || std::same_as<V, bool>
                          || std::same_as<V, double> || std::same_as<V, std::string> || std::same_as<V, Platform::Date>
                          || std::same_as<V, Platform::PropertyListData> || Support::Coding::CodedInteger<V>;

// JSON stands in for data as Base64 text.
template <typename E>
using JSONElement = std::conditional_t<std::is_same_v<E, Platform::PropertyListData>, Support::Coding::Data, E>;

template <typename E>
JSONElement<E> toJSONElement(const E& value)
{
    if constexpr (std::is_same_v<E, Platform::PropertyListData>) {
        return Support::Coding::Data{value};
    } else {
        return value;
    }
}

template <typename E>
E fromJSONElement(JSONElement<E>&& value)
{
    if constexpr (std::is_same_v<E, Platform::PropertyListData>) {
        return std::move(value.bytes);
    } else {
        return std::move(value);
    }
}

} // namespace SettingsDetail

// ---- Built-in property-list forms ---------------------------------------------------------------

class BoolBridge final : public ValueBridge<bool> {
public:
    Platform::PropertyListValue serialize(const bool& value) const override { return value; }
    std::optional<bool> deserialize(const Platform::PropertyListValue& object) const override
    {
        return StoredForms::boolean(object);
    }
};

template <Support::Coding::CodedInteger I>
class IntegerBridge final : public ValueBridge<I> {
public:
    // std::out_of_range for an unsigned value above INT64_MAX.
    Platform::PropertyListValue serialize(const I& value) const override { return value; }
    std::optional<I> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto value = StoredForms::integer(object);
        if (!value) {
            return std::nullopt;
        }
        return SettingsDetail::exactInteger<I>(Platform::PropertyListValue(*value));
    }
};

class RealBridge final : public ValueBridge<double> {
public:
    Platform::PropertyListValue serialize(const double& value) const override { return value; }
    std::optional<double> deserialize(const Platform::PropertyListValue& object) const override
    {
        return StoredForms::real(object);
    }
};

class StringBridge final : public ValueBridge<std::string> {
public:
    Platform::PropertyListValue serialize(const std::string& value) const override { return value; }
    std::optional<std::string> deserialize(const Platform::PropertyListValue& object) const override
    {
        return StoredForms::string(object);
    }
};

class DateBridge final : public ValueBridge<Platform::Date> {
public:
    Platform::PropertyListValue serialize(const Platform::Date& value) const override { return value; }
    std::optional<Platform::Date> deserialize(const Platform::PropertyListValue& object) const override
    {
        return object.asDate() ? std::optional(*object.asDate()) : std::nullopt;
    }
};

class DataBridge final : public ValueBridge<Platform::PropertyListData> {
public:
    Platform::PropertyListValue serialize(const Platform::PropertyListData& value) const override { return value; }
    std::optional<Platform::PropertyListData> deserialize(const Platform::PropertyListValue& object) const override
    {
        return object.asData() ? std::optional(*object.asData()) : std::nullopt;
    }
};

// A dictionary whose values all have the declared type; one value of another type makes the
// whole read nothing.
template <SettingsDetail::DictionaryValue V>
class DictionaryBridge final : public ValueBridge<std::map<std::string, V>> {
public:
    using Dictionary = std::map<std::string, V>;

    Platform::PropertyListValue serialize(const Dictionary& value) const override
    {
        Platform::PropertyListDictionary stored;
        for (const auto& [key, entry] : value) {
            stored.emplace(key, Platform::PropertyListValue(entry));
        }
        return stored;
    }
    std::optional<Dictionary> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto* stored = object.asDictionary();
        if (!stored) {
            return std::nullopt;
        }
        Dictionary result;
        for (const auto& [key, entry] : *stored) {
            auto value = SettingsDetail::dictionaryValueOf<V>(entry);
            if (!value) {
                return std::nullopt;
            }
            result.emplace(key, std::move(*value));
        }
        return result;
    }
};

// ---- Raw values -----------------------------------------------------------------------------------

template <RawRepresentable E>
class RawValueBridge final : public ValueBridge<E> {
public:
    using RawValue = typename RawRepresentation<E>::RawValue;

    Platform::PropertyListValue serialize(const E& value) const override
    {
        return Platform::PropertyListValue(RawRepresentation<E>::rawValue(value));
    }
    std::optional<E> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto raw = SettingsDetail::rawValueOf<RawValue>(object);
        return raw ? RawRepresentation<E>::fromRawValue(*raw) : std::nullopt;
    }
};

// An array of raw values. An entry of another type makes the whole read nothing; entries that
// name no case are dropped.
template <RawRepresentable E>
class RawValueArrayBridge final : public ValueBridge<std::vector<E>> {
public:
    using RawValue = typename RawRepresentation<E>::RawValue;

    Platform::PropertyListValue serialize(const std::vector<E>& values) const override
    {
        Platform::PropertyListArray stored;
        stored.reserve(values.size());
        for (const auto& value : values) {
            stored.emplace_back(RawRepresentation<E>::rawValue(value));
        }
        return stored;
    }
    std::optional<std::vector<E>> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto* stored = object.asArray();
        if (!stored) {
            return std::nullopt;
        }
        std::vector<E> result;
        for (const auto& entry : *stored) {
            const auto raw = SettingsDetail::rawValueOf<RawValue>(entry);
            if (!raw) {
                return std::nullopt;
            }
            if (auto value = RawRepresentation<E>::fromRawValue(*raw)) {
                result.push_back(std::move(*value));
            }
        }
        return result;
    }
};

// ---- JSON ---------------------------------------------------------------------------------------

template <typename T>
concept JSONCodable = Support::Coding::Decodable<T> && Support::Coding::Encodable<T>;

// Data holding the JSON encoding of the value. Data that does not decode is nothing (silently:
// a reader of another version may meet it). An encoding failure is logged and writes nothing.
template <typename T>
    requires JSONCodable<T>
class JSONBridge final : public ValueBridge<T> {
public:
    Platform::PropertyListValue serialize(const T& value) const override { return SettingsDetail::jsonData(value); }
    std::optional<T> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto* data = object.asData();
        if (!data) {
            return std::nullopt;
        }
        try {
            return SettingsDetail::fromJSONData<T>(*data);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

// A list of a type without a property-list array form: data holding one JSON array (data
// elements as Base64 texts). Any failure decoding the array makes the whole read nothing.
template <typename E>
    requires JSONCodable<SettingsDetail::JSONElement<E>>
class JSONArrayBridge final : public ValueBridge<std::vector<E>> {
public:
    using Element = SettingsDetail::JSONElement<E>;

    Platform::PropertyListValue serialize(const std::vector<E>& values) const override
    {
        if constexpr (std::is_same_v<Element, E>) {
            return SettingsDetail::jsonData(values);
        } else {
            std::vector<Element> elements;
            elements.reserve(values.size());
            for (const auto& value : values) {
                elements.push_back(SettingsDetail::toJSONElement(value));
            }
            return SettingsDetail::jsonData(elements);
        }
    }
    std::optional<std::vector<E>> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto* data = object.asData();
        if (!data) {
            return std::nullopt;
        }
        try {
            auto elements = SettingsDetail::fromJSONData<std::vector<Element>>(*data);
            if constexpr (std::is_same_v<Element, E>) {
                return elements;
            } else {
                std::vector<E> values;
                values.reserve(elements.size());
                for (auto& element : elements) {
                    values.push_back(SettingsDetail::fromJSONElement<E>(std::move(element)));
                }
                return values;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

// A set (std::set or std::unordered_set) as data holding a JSON array of its elements, in the
// set's iteration order. Encoding and decoding failures are logged.
template <typename Set>
    requires JSONCodable<typename Set::value_type>
class DefaultsSetBridge final : public ValueBridge<Set> {
public:
    using Element = typename Set::value_type;

    Platform::PropertyListValue serialize(const Set& value) const override
    {
        return SettingsDetail::jsonData(std::vector<Element>(value.begin(), value.end()));
    }
    std::optional<Set> deserialize(const Platform::PropertyListValue& object) const override
    {
        const auto* data = object.asData();
        if (!data) {
            return std::nullopt;
        }
        try {
            auto elements = SettingsDetail::fromJSONData<std::vector<Element>>(*data);
            return Set(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
        } catch (const std::exception& error) {
            SettingsDetail::logDecodingFailure(SettingsTypeName<Set>::name(), error);
            return std::nullopt;
        }
    }
};

// ---- UUIDs: the stored forms of DefaultsUUIDBridge and DefaultsUUIDArrayBridge ------------------

class UUIDStringBridge final : public ValueBridge<Support::UUID> {
public:
    Platform::PropertyListValue serialize(const Support::UUID& value) const override { return value.uuidString(); }
    // get() reads a text only; an archived identifier is taken from change notifications alone.
    std::optional<Support::UUID> convert(const Platform::PropertyListValue& stored) const override
    {
        const auto* text = stored.asString();
        return text ? Support::UUID::fromString(*text) : std::nullopt;
    }
    std::optional<Support::UUID> deserialize(const Platform::PropertyListValue& object) const override
    {
        return DefaultsUUIDBridge().deserialize(object);
    }
};

class UUIDListBridge final : public ValueBridge<std::vector<Support::UUID>> {
public:
    Platform::PropertyListValue serialize(const std::vector<Support::UUID>& values) const override
    {
        std::string text;
        for (const auto& id : values) {
            if (!text.empty()) {
                text += ',';
            }
            text += id.uuidString();
        }
        return text;
    }
    std::optional<std::vector<Support::UUID>> deserialize(const Platform::PropertyListValue& object) const override
    {
        return DefaultsUUIDArrayBridge().deserialize(object);
    }
};

} // namespace OVModels
