#pragma once
// Keyed coding in the secure-coding style: every object is stored with the name of its class,
// and a reader names the one class it accepts for a key. KeyedArchiver writes, KeyedUnarchiver
// reads (Platform/Foundation/KeyedArchiver.hpp); a coder is used by one thread at a time.
//
// What may be archived is said by SecureCoding<T>: the class name and the conversion to and
// from a property-list value. This header defines it for bool, std::int64_t, double,
// std::string, Date, data, PropertyListDictionary and std::vector of any of these (and of
// other archivable types); other layers specialise it for their own types.

#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Platform {

// Bytes that are not an archive of ours, or an archive of the wrong shape.
class KeyedArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that must be there is missing or has another type. Names the key.
class KeyedDecodingError : public std::runtime_error {
public:
    KeyedDecodingError(std::string key, const std::string& problem);
    const std::string& key() const noexcept { return key_; }

private:
    std::string key_;
};

// Encoding on an unarchiver or decoding on an archiver.
class CoderMisuseError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One archived object: its class and its value.
struct ArchivedObject {
    std::string className;
    PropertyListValue value;
    friend bool operator==(const ArchivedObject&, const ArchivedObject&) = default;
};

namespace ArchiveClass {
inline constexpr std::string_view number = "NSNumber";
inline constexpr std::string_view string = "NSString";
inline constexpr std::string_view date = "NSDate";
inline constexpr std::string_view data = "NSData";
inline constexpr std::string_view dictionary = "NSDictionary";
inline constexpr std::string_view array = "NSArray";
} // namespace ArchiveClass

// static constexpr std::string_view className;
// static PropertyListValue encode(const T&);
// static std::optional<T> decode(const PropertyListValue&);   nothing for a value of another kind
template <typename T>
struct SecureCoding;

template <typename T>
concept SecurelyCodable = requires(const T& value, const PropertyListValue& stored) {
    { SecureCoding<T>::className } -> std::convertible_to<std::string_view>;
    { SecureCoding<T>::encode(value) } -> std::convertible_to<PropertyListValue>;
    { SecureCoding<T>::decode(stored) } -> std::same_as<std::optional<T>>;
};

namespace CoderDetail {
template <typename T, auto Accessor, std::string_view const& Name>
struct PlainCoding {
    static constexpr std::string_view className = Name;
    static PropertyListValue encode(const T& value) { return PropertyListValue(value); }
    static std::optional<T> decode(const PropertyListValue& stored)
    {
        if (const auto* value = (stored.*Accessor)()) {
            return *value;
        }
        return std::nullopt;
    }
};
} // namespace CoderDetail

// Booleans, integers and reals are all numbers, as on the platform; each decodes only from
// its own kind (an integer 1 is not true).
template <>
struct SecureCoding<bool> : CoderDetail::PlainCoding<bool, &PropertyListValue::asBool, ArchiveClass::number> {};
template <>
struct SecureCoding<std::int64_t>
    : CoderDetail::PlainCoding<std::int64_t, &PropertyListValue::asInteger, ArchiveClass::number> {};
template <>
struct SecureCoding<double> : CoderDetail::PlainCoding<double, &PropertyListValue::asReal, ArchiveClass::number> {};
template <>
struct SecureCoding<std::string>
    : CoderDetail::PlainCoding<std::string, &PropertyListValue::asString, ArchiveClass::string> {};
template <>
struct SecureCoding<Date> : CoderDetail::PlainCoding<Date, &PropertyListValue::asDate, ArchiveClass::date> {};
template <>
struct SecureCoding<PropertyListData>
    : CoderDetail::PlainCoding<PropertyListData, &PropertyListValue::asData, ArchiveClass::data> {};
template <>
struct SecureCoding<PropertyListDictionary>
    : CoderDetail::PlainCoding<PropertyListDictionary, &PropertyListValue::asDictionary, ArchiveClass::dictionary> {};

// The stored form of any archived object: {"$class": name, "$value": value}.
PropertyListValue toStoredForm(const ArchivedObject& object);
// KeyedArchiveError when `stored` is not of that form.
ArchivedObject fromStoredForm(const PropertyListValue& stored);

// Arrays hold archived objects, each with its own class, so an element of another class is
// seen as such.
template <SecurelyCodable Element>
struct SecureCoding<std::vector<Element>> {
    static constexpr std::string_view className = ArchiveClass::array;
    static PropertyListValue encode(const std::vector<Element>& values)
    {
        PropertyListArray stored;
        stored.reserve(values.size());
        for (const auto& value : values) {
            stored.push_back(toStoredForm(
                ArchivedObject{std::string(SecureCoding<Element>::className), SecureCoding<Element>::encode(value)}));
        }
        return stored;
    }
    // Nothing unless every element is an Element.
    static std::optional<std::vector<Element>> decode(const PropertyListValue& stored)
    {
        const auto* array = stored.asArray();
        if (!array) {
            return std::nullopt;
        }
        std::vector<Element> result;
        result.reserve(array->size());
        for (const auto& item : *array) {
            const auto object = fromStoredForm(item);
            if (object.className != SecureCoding<Element>::className) {
                return std::nullopt;
            }
            auto element = SecureCoding<Element>::decode(object.value);
            if (!element) {
                return std::nullopt;
            }
            result.push_back(std::move(*element));
        }
        return result;
    }
};

// The archivable form of a value; integers of every width become numbers, character strings
// become strings.
template <typename T>
ArchivedObject archivedObject(const T& value)
{
    if constexpr (std::integral<T> && !std::same_as<T, bool>) {
        return ArchivedObject{std::string(ArchiveClass::number), PropertyListValue(value)};
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return ArchivedObject{std::string(ArchiveClass::string), PropertyListValue(std::string_view(value))};
    } else {
        static_assert(SecurelyCodable<T>, "no SecureCoding specialisation for this type");
        return ArchivedObject{std::string(SecureCoding<T>::className), SecureCoding<T>::encode(value)};
    }
}

class Coder {
public:
    virtual ~Coder() = default;

    // Archivers only (CoderMisuseError otherwise). Nothing stores no object: the key is then
    // absent, and an earlier value under it is dropped.
    void encodeObject(const std::optional<ArchivedObject>& object, const std::string& key);
    void encodeInteger(std::int64_t value, const std::string& key);
    void encodeBool(bool value, const std::string& key);

    // Unarchivers only (CoderMisuseError otherwise).
    bool containsValue(const std::string& key) const;
    // The object under the key when it is of the allowed class; nothing when the key is absent
    // or holds another class.
    std::optional<ArchivedObject> decodeObject(std::string_view allowedClass, const std::string& key) const;
    // KeyedDecodingError when the key is absent or holds no integer (or no Boolean).
    std::int64_t decodeInteger(const std::string& key) const;
    bool decodeBool(const std::string& key) const;

    // Typed forms over SecureCoding<T>.
    template <typename T>
    void encode(const std::optional<T>& value, const std::string& key)
    {
        encodeObject(value ? std::optional<ArchivedObject>(archivedObject(*value)) : std::nullopt, key);
    }
    template <SecurelyCodable T>
    std::optional<T> decode(const std::string& key) const
    {
        const auto object = decodeObject(SecureCoding<T>::className, key);
        return object ? SecureCoding<T>::decode(object->value) : std::nullopt;
    }

    bool isArchiving() const noexcept { return archiving_; }

protected:
    Coder(bool archiving, PropertyListDictionary objects) : archiving_(archiving), objects_(std::move(objects)) {}
    // Key to stored form.
    const PropertyListDictionary& objects() const noexcept { return objects_; }

private:
    void requireArchiving(const char* operation) const;
    void requireUnarchiving(const char* operation) const;

    bool archiving_;
    PropertyListDictionary objects_;
};

} // namespace Platform
