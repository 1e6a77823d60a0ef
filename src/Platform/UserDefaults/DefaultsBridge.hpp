#pragma once
// How the typed user-defaults store keeps values of one type in a suite: a bridge saves,
// reads and converts values of that type. A type takes part in the store by specialising
// DefaultsSerializable with
//   static std::unique_ptr<DefaultsBridge<T>> bridge();                   single values
//   static std::unique_ptr<DefaultsBridge<std::vector<T>>> arrayBridge(); lists
// The primary template is left undefined, so using a type without bridges does not compile.

#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <optional>
#include <string>

namespace Platform {

template <typename T>
class DefaultsBridge {
public:
    virtual ~DefaultsBridge() = default;

    // No value removes the key.
    virtual void save(const std::string& key, const std::optional<T>& value, UserDefaults& userDefaults) const = 0;
    // Nothing when the key is absent or its value is not a T.
    virtual std::optional<T> get(const std::string& key, UserDefaults& userDefaults) const = 0;
    // A T from a stored or registered value; nothing when it is none.
    virtual std::optional<T> deserialize(const PropertyListValue& object) const = 0;
};

template <typename T>
struct DefaultsSerializable;

} // namespace Platform
