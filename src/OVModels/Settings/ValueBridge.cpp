/*
 * Wraps reads, writes and removals on a settings suite so that a std::exception becomes a log
 * entry and a failure result, and converts stored values of one form into another.
 * ValueBridge::store() ends in removeKey() or storeValue(), ValueBridge::get() starts with
 * readObject(), and TypedKey::change() reports through the two loggers at the end. The StoredForms
 * functions keep no state and log nothing: they test the stored value's form case by case and give
 * nothing when no case converts it.
 */
#include "OVModels/Settings/ValueBridge.hpp"

#include "OVModels/Settings/OVLoggerCore.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cxxabi.h>
#include <memory>
#include <string_view>
#include <system_error>

namespace OVModels {

namespace SettingsDetail {

namespace {

// Logging must never make a settings accessor fail.
template <typename Message>
void logError(const Message& message, const char* function) noexcept
{
    // The message is a callable that builds its text only when invoked, so an exception thrown
    // while the text is put together inside error() is swallowed here too.
    try {
        coreLogger()->error(message, 0, __builtin_FILE(), function);
    } catch (...) {
    }
}

} // namespace

bool removeKey(const std::string& key, Platform::UserDefaults& userDefaults) noexcept
{
    try {
        userDefaults.remove(key);
        return true;
    } catch (const std::exception& error) {
        logError([&] { return "Failure removing " + key + ": " + error.what(); }, "save(key:value:userDefaults:)");
        return false;
    }
}

// The false result travels through ValueBridge::store() to TypedKey::write(), which is how a
// caller learns that the value was not stored.
bool storeValue(const std::string& key, Platform::PropertyListValue value, Platform::UserDefaults& userDefaults) noexcept
{
    try {
        userDefaults.set(key, std::move(value));
        return true;
    } catch (const std::exception& error) {
        logError([&] { return "Failure writing " + key + ": " + error.what(); }, "save(key:value:userDefaults:)");
        return false;
    }
}

// A failed read looks the same to the caller as a missing key, so TypedKey::read() then gives its
// default.
std::optional<Platform::PropertyListValue> readObject(const std::string& key, Platform::UserDefaults& userDefaults) noexcept
{
    try {
        return userDefaults.object(key);
    } catch (const std::exception& error) {
        logError([&] { return "Failure reading " + key + ": " + error.what(); }, "get(key:userDefaults:)");
        return std::nullopt;
    }
}

void logEncodingFailure(const std::string& typeName, const std::exception& error) noexcept
{
    logError([&] { return "Failure encoding encodable of type " + typeName + ": " + error.what(); },
             "save(key:value:userDefaults:)");
}

void logDecodingFailure(const std::string& typeName, const std::exception& error) noexcept
{
    logError([&] { return "Failure decoding data of type " + typeName + ": " + error.what(); }, "deserialize(_:)");
}


} // namespace SettingsDetail

namespace StoredForms {

namespace {

// Changes ASCII letters only and ignores the C locale. Bytes of multi-byte UTF-8 characters stay
// as they are, and the unsigned char parameter keeps them from becoming negative numbers.
std::string lowercased(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return result;
}

std::optional<std::int64_t> integerFromReal(double value)
{
    // -2^63 is exact in a double; 2^63 is the first value that no longer fits.
    constexpr double limit = 9223372036854775808.0;
    // NaN must be stopped here, because both comparisons of the range test below are false for it.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // The range is tested before the cast because converting a double that does not fit is
    // undefined behaviour. 2.9 gives 2, -2.9 gives -2, and 9223372036854775808.0 gives nothing.
    const double truncated = std::trunc(value);
    if (truncated < -limit || truncated >= limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

} // namespace

std::optional<bool> boolean(const Platform::PropertyListValue& stored)
{
    if (const auto* value = stored.asBool()) {
        return *value;
    }
    if (const auto* value = stored.asInteger()) {
        return *value != 0;
    }
    if (const auto* value = stored.asReal()) {
        return *value != 0.0;
    }
    if (const auto* text = stored.asString()) {
        static constexpr std::array<std::string_view, 5> trueWords{"true", "t", "yes", "y", "1"};
        static constexpr std::array<std::string_view, 5> falseWords{"false", "f", "no", "n", "0"};
        // The whole text has to match a word: "YES" is true, but " yes" gives nothing. So does the
        // text "2", although the integer 2 is true.
        const auto word = lowercased(*text);
        if (std::find(trueWords.begin(), trueWords.end(), word) != trueWords.end()) {
            return true;
        }
        if (std::find(falseWords.begin(), falseWords.end(), word) != falseWords.end()) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Platform::PropertyListValue& stored)
{
    if (const auto* value = stored.asInteger()) {
        return *value;
    }
    if (const auto* value = stored.asBool()) {
        return *value ? 1 : 0;
    }
    if (const auto* value = stored.asReal()) {
        return integerFromReal(*value);
    }
    if (const auto* text = stored.asString()) {
        std::string_view digits(*text);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            // std::from_chars accepts a leading minus but no plus, so the sign is taken off here
            // and only a minus is put back: "+7" is parsed as "7". With one sign removed, the
            // digit test turns away "-" and "+-5".
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        // Parse with the sign so INT64_MIN fits.
        std::string signedDigits;
        if (negative) {
            signedDigits.push_back('-');
        }
        signedDigits.append(digits);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
        // Text made only of digits can still overflow: "9223372036854775808" gives nothing, while
        // "-9223372036854775808" is read.
        if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<double> real(const Platform::PropertyListValue& stored)
{
    if (const auto* value = stored.asReal()) {
        return *value;
    }
    if (const auto* value = stored.asInteger()) {
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(*value);
    }
    if (const auto* value = stored.asBool()) {
        return *value ? 1.0 : 0.0;
    }
    if (const auto* text = stored.asString()) {
        std::string_view number(*text);
        if (!number.empty() && number.front() == '+') {
            number.remove_prefix(1);
            // Without this test "+-5" would lose its plus and be read as -5.
            if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
                return std::nullopt;
            }
        }
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The end check refuses trailing characters, so "1.5x" gives nothing instead of 1.5.
        // "1e400" is out of range and gives nothing as well.
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> string(const Platform::PropertyListValue& stored)
{
    if (const auto* text = stored.asString()) {
        return *text;
    }
    if (const auto* value = stored.asInteger()) {
        return std::to_string(*value);
    }
    if (const auto* value = stored.asBool()) {
        return std::string(*value ? "1" : "0");
    }
    if (const auto* value = stored.asReal()) {
        std::array<char, 64> buffer{};
        // Writes the shortest text that reads back as the same double, whatever the C locale: 0.1
        // gives "0.1" and 1.0 gives "1". No terminating NUL is written, so the string is built up
        // to the end pointer.
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value);
        if (error != std::errc()) {
            return std::nullopt;
        }
        return std::string(buffer.data(), end);
    }
    return std::nullopt;
}

} // namespace StoredForms

} // namespace OVModels


namespace OVModels::SettingsDetail {

void logKeptUnconvertibleValue(const std::string& key) noexcept
{
    logError([&] { return "Kept the unreadable value of " + key + "; the change was not stored"; }, "change");
}

// Receives what escapes UserDefaults::update(). Exceptions from the caller's own function do not
// come here, since TypedKey::change() captures them inside the update and rethrows them
// afterwards.
void logChangeFailure(const std::string& key, const std::exception& error) noexcept
{
    logError([&] { return "Failure changing " + key + ": " + error.what(); }, "change");
}

} // namespace OVModels::SettingsDetail
