#pragma once
// The value bridges of the settings store: how a value of one type is kept in a suite.
//
// Every bridge here is a Platform::DefaultsBridge with two more operations: serialize (the
// stored form of a value, without writing it, so a read-modify-write can run inside
// UserDefaults::update) and convert (the read rule applied to a stored value). Reading never
// fails: a value that does not convert is nothing. save never throws: a value that cannot be
// encoded or written is logged through the core logger and the stored value stays.

#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Platform/UserDefaults/DefaultsBridge.hpp"
#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace OVModels {

namespace SettingsDetail {

// The suite operations the bridges use, each catching and logging what the suite throws; true
// when the suite took the change.
bool removeKey(const std::string& key, Platform::UserDefaults& userDefaults) noexcept;
bool storeValue(const std::string& key, Platform::PropertyListValue value, Platform::UserDefaults& userDefaults) noexcept;
std::optional<Platform::PropertyListValue> readObject(const std::string& key, Platform::UserDefaults& userDefaults) noexcept;

// Logs "Failure encoding encodable of type <typeName>: <reason>" at error level.
void logEncodingFailure(const std::string& typeName, const std::exception& error) noexcept;
// Logs "Failure decoding data of type <typeName>: <reason>" at error level.
void logDecodingFailure(const std::string& typeName, const std::exception& error) noexcept;

} // namespace SettingsDetail

template <typename T>
class ValueBridge : public Platform::DefaultsBridge<T> {
public:
    // The stored form of the value. Throws (a coding error, std::out_of_range) when the value
    // has none; save() and in-place changes turn that into a logged failure.
    virtual Platform::PropertyListValue serialize(const T& value) const = 0;

    // The read rule of get() applied to a stored value; by default the same as deserialize().
    virtual std::optional<T> convert(const Platform::PropertyListValue& stored) const
    {
        return this->deserialize(stored);
    }

    // Called when serialize() threw.
    virtual void reportEncodingFailure(const std::exception& error) const
    {
        SettingsDetail::logEncodingFailure(SettingsTypeName<T>::name(), error);
    }

    void save(const std::string& key, const std::optional<T>& value, Platform::UserDefaults& userDefaults) const override
    {
        store(key, value, userDefaults);
    }

    // save() for callers that must know: true when the value (or its removal) was stored; a
    // failure is logged as save() logs it and the stored value stays.
    bool store(const std::string& key, const std::optional<T>& value, Platform::UserDefaults& userDefaults) const
    {
        if (!value) {
            return SettingsDetail::removeKey(key, userDefaults);
        }
        std::optional<Platform::PropertyListValue> stored;
        try {
            stored.emplace(serialize(*value));
        } catch (const std::exception& error) {
            reportEncodingFailure(error);
            return false;
        }
        return SettingsDetail::storeValue(key, std::move(*stored), userDefaults);
    }

    std::optional<T> get(const std::string& key, Platform::UserDefaults& userDefaults) const override
    {
        const auto stored = SettingsDetail::readObject(key, userDefaults);
        return stored ? convert(*stored) : std::nullopt;
    }
};

// The read rules of the built-in forms (see BuiltInBridges.hpp).
namespace StoredForms {
// A number's truth value (non-zero is true); "true", "t", "yes", "y", "1" and "false", "f",
// "no", "n", "0" in any case.
std::optional<bool> boolean(const Platform::PropertyListValue& stored);
// A number's integer value (a real truncated toward zero when it fits); a text of an optional
// sign and decimal digits.
std::optional<std::int64_t> integer(const Platform::PropertyListValue& stored);
// A number's value; a text that parses whole as a floating-point number (no white space).
std::optional<double> real(const Platform::PropertyListValue& stored);
// A text; a number's decimal text (a boolean as "1" or "0").
std::optional<std::string> string(const Platform::PropertyListValue& stored);
} // namespace StoredForms

} // namespace OVModels
