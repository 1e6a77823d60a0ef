#pragma once
// A setting: a key name, a value type and a default. TypedKey<T> is a plain key (reads always
// give a T); TypedKey<std::optional<T>> an optional key (reads give the default, which may be
// nothing, when the suite holds no usable value; writing nothing removes the key).
//
//   const TypedKey<std::int64_t> hostIndex{"api_currentHostIndex", 0};
//   hostIndex.read(suite);                         // 0 when missing or unconvertible
//   hostIndex.write(3, suite);
//   hostIndex.change(suite, [](auto& v) { ++v; });  // one atomic read-modify-write
//
// No accessor throws (change() passes on only what the caller's function throws): failures to
// write are logged through the core logger and leave the stored value as it was.

#include "OVModels/Settings/StorableValue.hpp"

#include <exception>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>

namespace OVModels {

namespace SettingsDetail {
// Logs that an in-place change left an unconvertible stored value alone.
void logKeptUnconvertibleValue(const std::string& key) noexcept;
// Logs that an in-place change could not be committed.
void logChangeFailure(const std::string& key, const std::exception& error) noexcept;
} // namespace SettingsDetail

template <typename T>
class TypedKey {
    using Traits = SettingsDetail::IsOptional<T>;

    template <typename U>
    struct Wrapped {
        using type = U;
    };
    template <typename U>
    struct Wrapped<std::optional<U>> {
        using type = U;
    };

public:
    // The type the bridge stores: T itself, or the wrapped type of an optional key.
    using Value = typename Wrapped<T>::type;
    static constexpr bool isOptional = Traits::value;

    TypedKey(std::string keyName, T defaultValue) : keyName_(std::move(keyName)), defaultValue_(std::move(defaultValue))
    {
    }
    // An optional key without a default.
    explicit TypedKey(std::string keyName)
        requires(Traits::value)
        : keyName_(std::move(keyName))
    {
    }

    const std::string& keyName() const noexcept { return keyName_; }
    const T& defaultValue() const noexcept { return defaultValue_; }

    // The stored value, else the default. The default is never written.
    T read(Platform::UserDefaults& userDefaults) const
    {
        if (auto value = bridgeFor<Value>()->get(keyName_, userDefaults)) {
            return T(std::move(*value));
        }
        return defaultValue_;
    }

    // Writes the value's stored form (an optional key given nothing is removed). True when it
    // was stored; callers that go on only with a stored value look at it.
    bool write(const T& value, Platform::UserDefaults& userDefaults) const
    {
        const auto bridge = bridgeFor<Value>();
        if constexpr (isOptional) {
            return bridge->store(keyName_, value, userDefaults);
        } else {
            return bridge->store(keyName_, std::optional<Value>(value), userDefaults);
        }
    }

    // In-place change: reads the value (or the default), lets `change` modify it and writes the
    // whole result back, all under the suite's lock, so concurrent changes from other threads
    // and processes are never lost. The result is written back also when `change` throws; the
    // exception then propagates. A stored value that does not convert is left alone and
    // nothing is written (the change would otherwise replace data this version cannot read).
    // True when the result was stored.
    template <typename Change>
    bool change(Platform::UserDefaults& userDefaults, Change&& change) const
    {
        const auto bridge = bridgeFor<Value>();
        bool stored = false;
        bool unconvertible = false;
        std::exception_ptr changeFailure;
        std::optional<std::string> encodingFailure;
        try {
            userDefaults.update(keyName_, [&](std::optional<Platform::PropertyListValue> current)
                                              -> std::optional<Platform::PropertyListValue> {
                stored = false;
                unconvertible = false;
                changeFailure = nullptr;
                encodingFailure.reset();
                T value = defaultValue_;
                if (current) {
                    auto converted = bridge->convert(*current);
                    if (!converted) {
                        unconvertible = true;
                        return current;
                    }
                    value = T(std::move(*converted));
                }
                try {
                    change(value);
                } catch (...) {
                    changeFailure = std::current_exception();
                }
                if constexpr (isOptional) {
                    if (!value) {
                        stored = true;
                        return std::nullopt;
                    }
                }
                try {
                    if constexpr (isOptional) {
                        auto result = bridge->serialize(*value);
                        stored = true;
                        return result;
                    } else {
                        auto result = bridge->serialize(value);
                        stored = true;
                        return result;
                    }
                } catch (const std::exception& error) {
                    encodingFailure = error.what();
                    return current;
                }
            });
        } catch (const std::exception& error) {
            stored = false;
            SettingsDetail::logChangeFailure(keyName_, error);
        }
        if (unconvertible) {
            SettingsDetail::logKeptUnconvertibleValue(keyName_);
        }
        if (encodingFailure) {
            bridge->reportEncodingFailure(std::runtime_error(*encodingFailure));
        }
        if (changeFailure) {
            std::rethrow_exception(changeFailure);
        }
        return stored;
    }

private:
    std::string keyName_;
    T defaultValue_{};
};

} // namespace OVModels
