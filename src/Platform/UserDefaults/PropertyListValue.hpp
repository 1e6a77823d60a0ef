#pragma once
// A property-list value: exactly one of boolean, integer, real, text, date, data, array or
// dictionary. The type-tagged JSON form keeps the kinds apart where plain JSON would merge
// them (true vs 1 vs 1.0, a date vs a number, data vs text):
//   {"t":"bool","v":true}   {"t":"int","v":5}      {"t":"real","v":1.0}   {"t":"string","v":"x"}
//   {"t":"date","v":6.3e8}  {"t":"data","v":"AAE="} {"t":"array","v":[...]} {"t":"dict","v":{...}}
// JSON has no NaN or infinity, so non-finite reals and dates are written as the texts "nan",
// "inf" and "-inf".

#include "Platform/Foundation/Date.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Platform {

// Dates are the platform's Date.
using PropertyListDate = Date;

using PropertyListData = std::vector<std::uint8_t>;

class PropertyListValue;
using PropertyListArray = std::vector<PropertyListValue>;
using PropertyListDictionary = std::map<std::string, PropertyListValue>;

enum class PropertyListType { boolean, integer, real, string, date, data, array, dictionary };

// "bool", "int", "real", "string", "date", "data", "array", "dict": the tags of the JSON form.
std::string_view propertyListTypeName(PropertyListType type) noexcept;

// A tagged value (or suite file) whose shape is wrong; the message names the JSON path.
class PropertyListDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PropertyListValue {
public:
    // Nesting deeper than this is refused both ways, so nothing we write can fail to read back.
    static constexpr int maxDepth = 256;

    PropertyListValue(bool value) : storage_(value) {}
    // Any integer type but bool and the character types; std::out_of_range above INT64_MAX.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t>
                 && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
    PropertyListValue(T value) : storage_(checkedInteger(value))
    {
    }
    PropertyListValue(double value) : storage_(value) {}
    PropertyListValue(float value) : storage_(static_cast<double>(value)) {}
    PropertyListValue(std::string value) : storage_(std::move(value)) {}
    PropertyListValue(std::string_view value) : storage_(std::string(value)) {}
    // Without this a string literal would become a bool.
    PropertyListValue(const char* value) : storage_(std::string(value)) {}
    PropertyListValue(PropertyListDate value) : storage_(value) {}
    PropertyListValue(PropertyListData value) : storage_(std::move(value)) {}
    PropertyListValue(PropertyListArray value) : storage_(std::move(value)) {}
    PropertyListValue(PropertyListDictionary value) : storage_(std::move(value)) {}

    PropertyListType type() const noexcept { return static_cast<PropertyListType>(storage_.index()); }

    // Each accessor points at the held value when it has that type, and is null otherwise
    // (no conversions: an integer is not a real, a bool is not an integer). The pointer lives
    // as long as this value is neither destroyed nor assigned to.
    const bool* asBool() const noexcept { return std::get_if<bool>(&storage_); }
    const std::int64_t* asInteger() const noexcept { return std::get_if<std::int64_t>(&storage_); }
    const double* asReal() const noexcept { return std::get_if<double>(&storage_); }
    const std::string* asString() const noexcept { return std::get_if<std::string>(&storage_); }
    const PropertyListDate* asDate() const noexcept { return std::get_if<PropertyListDate>(&storage_); }
    const PropertyListData* asData() const noexcept { return std::get_if<PropertyListData>(&storage_); }
    const PropertyListArray* asArray() const noexcept { return std::get_if<PropertyListArray>(&storage_); }
    const PropertyListDictionary* asDictionary() const noexcept
    {
        return std::get_if<PropertyListDictionary>(&storage_);
    }

    // Same type and same value, element by element; a NaN real equals a NaN real.
    friend bool operator==(const PropertyListValue& a, const PropertyListValue& b) noexcept;

    // The tagged JSON form. std::invalid_argument when nested deeper than maxDepth.
    nlohmann::json toTaggedJson() const;
    // PropertyListDecodingError for anything but a well-formed tagged value: an unknown tag,
    // a missing or extra member, a payload of the wrong JSON type, an integer out of range,
    // data that is not base64, nesting deeper than maxDepth.
    static PropertyListValue fromTaggedJson(const nlohmann::json& json);

    // A short printable form for messages and test output (data as its byte count).
    std::string description() const;

private:
    template <typename T>
    static std::int64_t checkedInteger(T value)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(INT64_MAX)) {
                throw std::out_of_range("PropertyListValue: " + std::to_string(value)
                                        + " does not fit a 64-bit signed integer");
            }
        }
        return static_cast<std::int64_t>(value);
    }

    std::variant<bool, std::int64_t, double, std::string, PropertyListDate, PropertyListData, PropertyListArray,
                 PropertyListDictionary>
        storage_;
};

// For GoogleTest and logging.
void PrintTo(const PropertyListValue& value, std::ostream* out);

} // namespace Platform
